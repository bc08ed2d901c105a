/*
 * Reads and changes the table of estimate kinds. Functions without a database parameter open the
 * storage database for that one call and, when it cannot be opened, return early with an empty or
 * false result or no change. The overloads that take a connection use the caller's and leave it
 * open. All reading of whole rows goes through selectAll(), and VidSmetInfo parses each row.
 */
#include "estimates/vidsmetmgr.h"

#include "Utils/Sql/sqlmgr.h"
#include "databaseApi/api/ismetadb.h"
#include "databaseApi/database.h"
#include "logging.h"
#include "zimpath.h"

#include <QHash>
#include <QSqlRecord>
#include <QVariant>

namespace {

const char kNullDb[] = "db is null";

QString table()
{
    return QStringLiteral("vid_smets");
}

QSharedPointer<ISmetaDb> smetaDb(QSqlDatabase* db)
{
    return Database::instance()->getSmetaDb(db);
}

// The storage database opened for one call; the SqlMgr closes whatever is
// still open when the call ends.
class OwnConnection
{
public:
    OwnConnection()
        : m_db(m_connections.openDb(zimPath::getPath(zimPath::StorageDb), false))
    {
        // Logged here once, so the callers just return when db() is null.
        if (!m_db)
            LOG_ERR << DB_ERR << kNullDb;
    }

    QSqlDatabase* db() const { return m_db; }

    // Writers close explicitly, so that the file is released before they
    // return.
    void close()
    {
        if (m_db)
            m_connections.closeDb(m_db);
        // Makes a second close() do nothing and keeps db() from handing out a closed connection.
        m_db = nullptr;
    }

private:
    Q_DISABLE_COPY(OwnConnection)

    SqlMgr m_connections;
    // Has to stay below m_connections: members are initialised in order of declaration, and this
    // one is opened through that one.
    QSqlDatabase* m_db;
};

// A failed query and an empty table both give an empty list; only read tells them apart.
QList<QSqlRecord> selectAll(QSqlDatabase* db, const QString& sql, bool* read)
{
    QList<QSqlRecord> rows;
    *read = false;
    if (!db)
        LOG_ERR << DB_ERR << kNullDb;
    else
        *read = smetaDb(db)->selectRecords(sql, &rows);
    return rows;
}

} // namespace

namespace VidSmetMgr {

void addVidSmet(VidSmetInfo& kind)
{
    OwnConnection connection;
    if (!connection.db())
        return;
    const QSharedPointer<ISmetaDb> sql = smetaDb(connection.db());
    int maxOrd = 0;
    sql->selectInt(QStringLiteral("SELECT MAX(ord) FROM vid_smets"), &maxOrd);
    // Puts the new kind last in display order: with 7 as the largest ord it gets 8.
    kind.ord = maxOrd + 1;
    const QHash<QString, QVariant> values{{QStringLiteral("name"), kind.name},
                                          {QStringLiteral("duration"), kind.duration},
                                          {QStringLiteral("is_deleted"), kind.is_deleted ? 1 : 0},
                                          {QStringLiteral("ord"), kind.ord}};
    // The id must be asked for on the connection that did the insert, before it is closed. An id
    // of 0 tells the caller that the insert failed; without a connection kind is not touched at
    // all.
    kind.id = sql->insertHash(table(), values) ? sql->lastInsertId() : 0;
    connection.close();
}

bool updateVidSmet(const VidSmetInfo& kind)
{
    OwnConnection connection;
    if (!connection.db())
        return false;
    const QSharedPointer<ISmetaDb> sql = smetaDb(connection.db());
    // A row removed meanwhile (by a restore, say) takes no update, and the
    // UPDATE alone would not tell.
    int rows = 0;
    // The && chain stops at the first failure, so with no row of this id the count is 0, no UPDATE
    // runs and the result is false. Only name and duration are written; the stored order and
    // deleted mark stay.
    const bool stored = sql->selectInt(QStringLiteral("SELECT COUNT(*) FROM vid_smets WHERE id=%1").arg(kind.id), &rows)
                        && rows > 0
                        && sql->update(table(), {QStringLiteral("name"), QStringLiteral("duration")},
                                       {kind.name, kind.duration}, QStringLiteral("id=%1").arg(kind.id));
    connection.close();
    return stored;
}

void removeVidSmet(qint64 id)
{
    OwnConnection connection;
    if (!connection.db())
        return;
    // Takes the row out of the table rather than setting is_deleted.
    smetaDb(connection.db())->exec(QStringLiteral("DELETE FROM vid_smets WHERE id=%1").arg(id));
    connection.close();
}

QList<VidSmetInfo> getVidSmets(QSqlDatabase* db)
{
    bool read = false;
    // Kinds marked is_deleted are returned too, so a caller that wants them hidden must check the
    // mark.
    const QList<QSqlRecord> rows = selectAll(db, QStringLiteral("SELECT * FROM vid_smets ORDER BY ord"), &read);
    QList<VidSmetInfo> kinds;
    for (const QSqlRecord& row : rows) {
        VidSmetInfo kind;
        kind.fromSqlRecord(row);
        kinds.append(kind);
    }
    return kinds;
}

QList<VidSmetInfo> getVidSmets()
{
    OwnConnection connection;
    return connection.db() ? getVidSmets(connection.db()) : QList<VidSmetInfo>();
}

QMap<qint64, VidSmetInfo> getVidSmetsMap(QSqlDatabase* db, bool* ok)
{
    bool read = false;
    const QList<QSqlRecord> rows = selectAll(db, QStringLiteral("SELECT * FROM vid_smets"), &read);
    QMap<qint64, VidSmetInfo> kinds;
    for (const QSqlRecord& row : rows) {
        VidSmetInfo kind;
        kind.fromSqlRecord(row);
        kinds.insert(kind.id, kind);
    }
    // Lets a caller that passes ok tell an empty table from a failed read.
    if (ok)
        *ok = read;
    return kinds;
}

QMap<qint64, VidSmetInfo> getVidSmetsMap(bool* ok)
{
    OwnConnection connection;
    if (!connection.db()) {
        // The other overload is not reached on this path, so ok has to be set here.
        if (ok)
            *ok = false;
        return {};
    }
    return getVidSmetsMap(connection.db(), ok);
}

} // namespace VidSmetMgr
