/*
 * Keeps the links between users and roles, one row per link, and reads them back keyed by user id.
 * Adding and deleting either run at once on the shared query or go to the SQL command thread. The
 * read always runs at once, so it may not yet show links still waiting in that queue.
 */
#include "databaseApi/api/storageDb/table/userrolestable.h"

#include <QVariant>

#include "SQL/sqlcommand.h"
#include "SQL/sqlcommandthread.h"
#include "databaseApi/api/storageDb/iqueryapi.h"

UserRolesTable::UserRolesTable(const QSharedPointer<IDatabaseQuery>& query,
                               const QSharedPointer<IQueryApi>& queryApi)
    : DbApiBase(query, queryApi)
{
}

UserRolesTable::~UserRolesTable() = default;

QString UserRolesTable::tableName() const
{
    return QStringLiteral("user_roles");
}

bool UserRolesTable::addUserRoles(qint64 userId, int roleId, bool queued)
{
    QHash<QString, QVariant> values;
    values.insert(QStringLiteral("user_id"), userId);
    values.insert(QStringLiteral("role_id"), roleId);
    // When queued, true means only that the command was handed over; a later failure does not
    // reach this caller.
    if (queued) {
        SQLCommandThread::addCommand(new SqlInsertCommand(tableName(), values));
        return true;
    }
    return query->insertHash(tableName(), values) != -1;
}

bool UserRolesTable::getUserRoles(QHash<qint64, QSqlRecord>* rows)
{
    rows->clear();
    return query->selectRecordsByKey(QStringLiteral("SELECT * FROM %1").arg(tableName()),
                                     QStringLiteral("user_id"), rows);
}

bool UserRolesTable::deleteUserRoles(qint64 id, bool byRole, bool queued)
{
    // byRole decides what id means: with id 7 it removes role 7 from every user, otherwise every
    // role from user 7.
    const QString column = byRole ? QStringLiteral("role_id") : QStringLiteral("user_id");
    const QString sql = QStringLiteral("DELETE FROM %1 WHERE %2 = %3").arg(tableName(), column).arg(id);
    if (queued) {
        SQLCommandThread::addCommand(new SqlExecCommand(sql));
        return true;
    }
    return query->exec(sql);
}
