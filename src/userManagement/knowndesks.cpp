/*
 * Keeps the table known_desks, with one row per account and peer. read() works at once on the
 * caller's thread, while store() and forgetBefore() pack their statements into commands for the
 * SQL command thread, so a read straight after a store may miss it. Times are stored as UTC text,
 * on whose order both the filters and the sorting depend.
 */
#include "userManagement/knowndesks.h"

#include "SQL/queuedwrite.h"
#include "SQL/sqlcommand.h"
#include "Utils/Sql/sqlmgr.h"
#include "logging.h"
#include "zimpath.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace KnownDesks {

namespace {

const QString kRead = QStringLiteral("SELECT account, peer, last_login FROM known_desks WHERE last_login >= :since "
                                     "ORDER BY last_login DESC LIMIT :rows");
const QString kStore = QStringLiteral("INSERT OR REPLACE INTO known_desks (account, peer, last_login) "
                                      "VALUES (:account, :peer, :last_login)");
// With kept = 3 and five peers of an account, the inner query names the three latest and the other
// two rows go.
const QString kKeepNewest = QStringLiteral(
    "DELETE FROM known_desks WHERE account = :account AND peer NOT IN "
    "(SELECT peer FROM known_desks WHERE account = :account ORDER BY last_login DESC LIMIT :kept)");
const QString kForget = QStringLiteral("DELETE FROM known_desks WHERE last_login < :since");

// Text compares as time: one zone, one width.
QString stamp(const QDateTime& moment)
{
    return moment.toUTC().toString(Qt::ISODate);
}

// The text in what tells the log which statement failed, as the callers share this one error path.
bool exec(QSqlQuery& query, const char* what)
{
    if (query.exec())
        return true;
    LOG_ERR << DB_ERR << what << query.lastError().text();
    return false;
}

} // namespace

QList<Desk> read(const QDateTime& since, int maxRows, QSqlDatabase* db)
{
    SqlMgr connections;
    // connections is declared outside the if because the connection it opens is used until the
    // function ends.
    if (!db)
        db = connections.openDb(zimPath::getPath(zimPath::StorageDb), false);
    QList<Desk> desks;
    if (!db)
        return desks;
    QSqlQuery query(*db);
    query.prepare(kRead);
    query.bindValue(QStringLiteral(":since"), stamp(since));
    query.bindValue(QStringLiteral(":rows"), maxRows);
    if (!exec(query, "known desks not read:"))
        return desks;
    while (query.next()) {
        // The text carries its UTC mark, so it is parsed as the same moment that stamp() wrote.
        QDateTime lastLogin = QDateTime::fromString(query.value(2).toString(), Qt::ISODate);
        desks.append(Desk{query.value(0).toString(), query.value(1).toString(), lastLogin.toUTC()});
    }
    return desks;
}

void store(const Desk& desk, int perAccount)
{
    // desk is captured by value: the command runs after store() has returned.
    auto* write = new SqlWorkCommand([desk, perAccount](QSqlDatabase* db) {
        QSqlQuery query(*db);
        query.prepare(kStore);
        query.bindValue(QStringLiteral(":account"), desk.account);
        query.bindValue(QStringLiteral(":peer"), desk.peer);
        query.bindValue(QStringLiteral(":last_login"), stamp(desk.lastLogin));
        if (!exec(query, "known desk not stored:"))
            return false;
        // Runs after the insert, so the new desk takes part in the count and may push out the
        // oldest.
        query.prepare(kKeepNewest);
        query.bindValue(QStringLiteral(":account"), desk.account);
        query.bindValue(QStringLiteral(":kept"), perAccount);
        return exec(query, "known desks of an account not pruned:");
    });
    // The empty handler means that a failure shows in the log lines above and is not reported to
    // the caller.
    QueuedWrite::queue(write, QueuedWrite::FailureHandler());
}

void forgetBefore(const QDateTime& since)
{
    // since is copied too, so the limit is that of the call, however late the command runs.
    auto* write = new SqlWorkCommand([since](QSqlDatabase* db) {
        QSqlQuery query(*db);
        query.prepare(kForget);
        query.bindValue(QStringLiteral(":since"), stamp(since));
        return exec(query, "old known desks not removed:");
    });
    QueuedWrite::queue(write, QueuedWrite::FailureHandler());
}

} // namespace KnownDesks
