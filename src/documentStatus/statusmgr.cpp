/*
 * Turns requests about statuses, status groups, schemas and transitions into SQL on the storage
 * database and the rows back into records. A read builds its query text, selectRows runs it, and
 * recordsOf, byId or relationMapOf shape the rows for the caller. Writes of a single statement go
 * through onOwnConnection, while those that must succeed or fail as a whole go through
 * inTransaction and hand it a lambda whose result decides between commit and rollback. The row
 * helpers of the unnamed namespace begin no transaction themselves, so copyGeneralSchema can chain
 * several of them inside one.
 */
#include "documentStatus/statusmgr.h"

#include "Utils/Sql/sqlmgr.h"
#include "databaseApi/api/ismetadb.h"
#include "databaseApi/database.h"
#include "databaseApi/transactionguard.h"
#include "logging.h"
#include "utils.h"
#include "zimpath.h"

#include <QSqlRecord>
#include <QStringList>

namespace {

// Groups and statuses share the statuses table, so a query that wants one kind must filter by one
// of these two numbers.
const int kTypeStatus = StatusInfo::TypeStatus;
const int kTypeGroup = StatusInfo::TypeGroup;
// Has this meaning only in relationsSql and deleteRelations, which then leave out the WHERE
// clause. Everywhere else a schema id is compared literally, and -1 would match only rows stored
// with -1.
const qint64 kAllSchemas = -1;
// An ordinary id_schema value in the tables; copyGeneralSchema reads from it and refuses it as a
// target.
const qint64 kGeneralSchema = 0;
const char kNullDb[] = "db is null";

QString statusesTable()
{
    return QStringLiteral("statuses");
}

QString relationsTable()
{
    return QStringLiteral("status_relations");
}

// The columns a new status row is written with; is_active takes its
// default 1.
const QStringList& newStatusColumns()
{
    // Split once, on the first call. The order must match the value list in insertStatus position
    // by position: a column added or moved here needs the same change there.
    static const QStringList columns =
        QStringLiteral("id,name,period,receiver,remind_day_count,abilities,changer,ord,group_id,type,id_schema")
            .split(QLatin1Char(','));
    return columns;
}

const QStringList& relationColumns()
{
    // The order must match the values in insertRelations. replaceAllRelations names its own two
    // columns instead, so that the others take the table's defaults.
    static const QStringList columns = QStringLiteral("id_in,id_out,flags,id_schema").split(QLatin1Char(','));
    return columns;
}

QSharedPointer<ISmetaDb> apiOf(QSqlDatabase* db)
{
    return Database::instance()->getSmetaDb(db);
}

// A connection of the call's own to the storage database, closed with it;
// null when the file is missing or cannot be opened.
class OwnConnection
{
public:
    OwnConnection()
        : m_db(m_connections.openDb(zimPath::getPath(zimPath::StorageDb), false))
    {
    }

    QSqlDatabase* db() const { return m_db; }

private:
    Q_DISABLE_COPY(OwnConnection)

    SqlMgr m_connections;
    // Must stay declared after m_connections: members are initialised in declaration order, and
    // the constructor gets this pointer by calling m_connections.
    QSqlDatabase* m_db;
};

// Callers that do not care whether the read worked pass no pointer.
void setOk(bool* ok, bool value)
{
    if (ok)
        *ok = value;
}

// The rows of sql, or false (logged) without a connection or when the query
// fails; nullMessage is what a missing connection logs.
bool selectRows(QSqlDatabase* db, const QString& sql, QList<QSqlRecord>* rows, const char* nullMessage = kNullDb)
{
    // Returns before rows is touched, so the caller's list stays as it was.
    if (!db) {
        LOG_ERR << DB_ERR << nullMessage;
        return false;
    }
    return apiOf(db)->selectRecords(sql, rows);
}

// Each row read into its record, in the order read.
template<typename Record>
QList<Record> recordsOf(const QList<QSqlRecord>& rows)
{
    QList<Record> records;
    records.reserve(rows.size());
    for (const QSqlRecord& row : rows) {
        Record record;
        record.fromSqlRecord(row);
        records.append(record);
    }
    return records;
}

template<typename Record>
QMap<qint64, Record> byId(const QList<Record>& records)
{
    QMap<qint64, Record> map;
    // A later record with the same id replaces an earlier one. The map iterates by ascending id
    // whatever order the query gave, so an ORDER BY has no effect on a result that passes through
    // here.
    for (const Record& record : records)
        map.insert(record.id, record);
    return map;
}

QString statusesOfType(int type)
{
    return QStringLiteral("SELECT * FROM statuses WHERE type = %1").arg(type);
}

QString statusesByOrd()
{
    return QStringLiteral("SELECT * FROM statuses WHERE type = %1 ORDER BY ord").arg(kTypeStatus);
}

QString schemaStatusesSql(qint64 schemaId)
{
    // There is no filter on type, so groups come along with the statuses. copyGeneralSchema
    // depends on that: without the group rows it could not move the copied members to new groups.
    return QStringLiteral("SELECT * FROM statuses WHERE id_schema = %1 ORDER BY ord").arg(schemaId);
}

QString relationsSql(qint64 schemaId)
{
    QString sql = QStringLiteral("SELECT * FROM status_relations");
    // Schema 5 gives "... WHERE id_schema = 5", and -1 gives the whole table. 0 is not a wildcard:
    // it selects the general schema alone.
    if (schemaId != kAllSchemas)
        sql += QStringLiteral(" WHERE id_schema = %1").arg(schemaId);
    return sql;
}

QList<StatusInfo> statusesOf(QSqlDatabase* db, const QString& sql, bool* ok = nullptr)
{
    QList<QSqlRecord> rows;
    // A failed read and an empty table can both end as an empty list; only ok tells them apart.
    setOk(ok, selectRows(db, sql, &rows));
    return recordsOf<StatusInfo>(rows);
}

QList<StatusInfo> ownStatusesOf(const QString& sql)
{
    OwnConnection connection;
    return statusesOf(connection.db(), sql);
}

QMultiMap<qint64, qint64> relationMapOf(const QList<StatusRelationInfo>& relations)
{
    // One status usually leads to several others, hence the multimap: 1 -> 2 and then 1 -> 3 are
    // both kept under key 1, and values(1) lists 3 before 2. Flags and schema are dropped, and a
    // pair present in two schemas appears twice.
    QMultiMap<qint64, qint64> map;
    for (const StatusRelationInfo& relation : relations)
        map.insert(relation.id_in, relation.id_out);
    return map;
}

// ---- writing ----

bool connected(QSqlDatabase* db)
{
    if (db)
        return true;
    LOG_ERR << DB_ERR << kNullDb;
    return false;
}

// Runs write on the connection inside one transaction: committed when write
// reports success, rolled back (and logged as what) otherwise.
template<typename Write>
bool inTransaction(QSqlDatabase* db, const char* what, Write write)
{
    if (!connected(db))
        return false;
    const QSharedPointer<ISmetaDb> api = apiOf(db);
    // Declared after api, so it is destroyed first, while the object it was given still exists.
    // Leaving the function without a successful commit ends in the rollback.
    TransactionGuard transaction(*api);
    if (!transaction.isOpen()) {
        LOG_ERR << DB_ERR << what << "could not begin a transaction";
        return false;
    }
    // The commit is tried only after write has returned true. A commit that fails takes the same
    // path as a failed write: it is logged and answered with false.
    if (write(*api) && transaction.commit())
        return true;
    LOG_ERR << DB_ERR << what << "failed; nothing changed";
    return false;
}

template<typename Write>
bool inOwnTransaction(const char* what, Write write)
{
    OwnConnection connection;
    // The connection outlives the transaction, which has ended by the time inTransaction returns.
    // The lambda runs within this call, so it may capture the caller's arguments by reference.
    return inTransaction(connection.db(), what, write);
}

template<typename Write>
bool onOwnConnection(Write write)
{
    OwnConnection connection;
    // Without a connection write is never called. The shared pointer from apiOf lives until the
    // end of the full expression, so the reference stays valid while write runs. No transaction is
    // opened here: a writer with several dependent statements belongs in inOwnTransaction.
    return connected(connection.db()) && write(*apiOf(connection.db()));
}

// Gives the record the next id and ord of the whole table and inserts it
// with the given abilities. Without a readable largest id no row is written:
// an id made up on a failed read could collide with a row already there.
bool insertStatus(ISmetaDb& api, StatusInfo* status, quint8 abilities)
{
    const qint64 id = api.nextId(statusesTable());
    int largestOrd = 0;
    // Both numbers are needed before anything is written. With a largest ord of 9 the new row gets
    // ord 10 and so sorts after the rows of every schema.
    if (id <= 0 || !api.selectInt(QStringLiteral("SELECT MAX(ord) FROM statuses"), &largestOrd)) {
        LOG_ERR << DB_ERR << "no new status id: the largest id or ord could not be read";
        return false;
    }
    // The record takes its new id and ord before the insert runs and keeps them even if the insert
    // fails. addStatus therefore passes in a copy, while copyStatuses lets its map entries change
    // in place.
    status->id = id;
    status->ord = largestOrd + 1;
    // The abilities come from the parameter, not from the record: addStatus passes 0, copyStatuses
    // passes the record's own bits.
    return api.insert(statusesTable(), newStatusColumns(),
                      {status->id, status->name, status->period, status->receiver, status->remind_day_count,
                       abilities, status->changer, status->ord, status->group_id, status->type,
                       status->id_schema});
}

bool insertRelations(ISmetaDb& api, const QList<StatusRelationInfo>& relations)
{
    // Stops at the first failure and leaves the rows already inserted to the caller's rollback, so
    // it must run inside a transaction. An empty list counts as success. Each row's schema is the
    // relation's own id_schema.
    for (const StatusRelationInfo& relation : relations) {
        if (!api.insert(relationsTable(), relationColumns(),
                        {relation.id_in, relation.id_out, relation.flags, relation.id_schema}))
            return false;
    }
    return true;
}

bool deleteStatusRows(ISmetaDb& api, qint64 statusId)
{
    // The id alone selects the row, whatever its type, which lets deleteGroupRows use this for the
    // group's own row. arg() fills both %1 of the second statement: status 5 gives "id_in=5 OR
    // id_out=5", so transitions go in both directions.
    return api.execList({QStringLiteral("DELETE FROM statuses WHERE id=%1").arg(statusId),
                         QStringLiteral("DELETE FROM status_relations WHERE id_in=%1 OR id_out=%1").arg(statusId)},
                        true);
}

bool deleteGroupRows(ISmetaDb& api, qint64 groupId)
{
    if (!deleteStatusRows(api, groupId))
        return false;
    // The member ids must be read before the members are deleted, because their transitions can be
    // found only through these ids.
    QList<qint64> members;
    if (!api.selectColumnLongLongs(QStringLiteral("SELECT id FROM statuses WHERE group_id = %1").arg(groupId),
                                   QStringLiteral("id"), &members))
        return false;
    if (members.isEmpty())
        return true;
    // Members 4 and 9 put "4,9" into both IN lists. The ids are already part of the text, so the
    // second statement may delete the member rows without affecting the first.
    return api.execList(
        {QStringLiteral("DELETE FROM status_relations WHERE id_in IN (%1) OR id_out IN (%1)")
             .arg(Utils::joinNumbers(members, QLatin1Char(','))),
         QStringLiteral("DELETE FROM statuses WHERE group_id = %1").arg(groupId)},
        true);
}

bool deleteSchemaRows(ISmetaDb& api, qint64 schemaId)
{
    // Transitions are chosen by their own id_schema, not by the statuses they join, unlike in
    // deleteStatusRows. The id is taken literally, so -1 does not mean every schema here.
    return api.execList({QStringLiteral("DELETE FROM statuses WHERE id_schema=%1").arg(schemaId),
                         QStringLiteral("DELETE FROM status_relations WHERE id_schema=%1").arg(schemaId)},
                        true);
}

bool deleteRelations(ISmetaDb& api, qint64 schemaId)
{
    QString sql = QStringLiteral("DELETE FROM status_relations");
    // For -1 the condition is left out and the table is emptied, so callers follow this with their
    // inserts in the same transaction.
    if (schemaId != kAllSchemas)
        sql += QStringLiteral(" WHERE id_schema = %1").arg(schemaId);
    return api.exec(sql);
}

// The copy inside the caller's transaction. Ascending old ids give
// ascending new ids, whatever the old ord order was; new ids lie above every
// id present before, so a member already moved to its new group never
// matches a later group's old id.
bool copyStatuses(ISmetaDb& api, QMap<qint64, StatusInfo>* statuses, qint64 schemaId)
{
    // Old group id to new group id. A member can have a smaller id than its group and so be
    // inserted before the group's new id is known; hence all rows are inserted first, still with
    // the old group_id, and moved in a second pass.
    QMap<qint64, qint64> newGroupIds;
    for (auto it = statuses->begin(); it != statuses->end(); ++it) {
        // A reference, so the map entry itself receives the new id and ord while its key stays the
        // old id. copyGeneralSchema later uses that pairing to translate transitions.
        StatusInfo& copy = it.value();
        if (!insertStatus(api, &copy, copy.abilities))
            return false;
        if (copy.type == kTypeGroup)
            newGroupIds.insert(it.key(), copy.id);
    }
    // Say group 3 and its member 5 are copied while the largest id is 20: they become 21 and 22,
    // and row 22 is first written with group_id 3. This pass then changes group_id 3 to 21, only
    // within the target schema, so the original member 5 keeps its group. Top-level rows keep -1,
    // and the records in the map keep the old group_id.
    for (auto it = newGroupIds.cbegin(); it != newGroupIds.cend(); ++it) {
        LOG_ERR << "update group of copied statuses:" << it.key() << "->" << it.value();
        if (!api.updateField(statusesTable(), QStringLiteral("group_id"), it.value(),
                             QStringLiteral("group_id=%1 AND id_schema=%2").arg(it.key()).arg(schemaId)))
            return false;
    }
    return true;
}

} // namespace

namespace StatusMgr {

// ---- reading ----

StatusInfo getStatus(qint64 id)
{
    if (id <= 0)
        return StatusInfo();
    OwnConnection connection;
    return getStatus(id, connection.db());
}

StatusInfo getStatus(qint64 id, QSqlDatabase* db)
{
    // Stays at its defaults when nothing is read, so a caller recognises a missing row by id 0.
    StatusInfo status;
    QList<QSqlRecord> rows;
    if (selectRows(db, QStringLiteral("SELECT * FROM statuses WHERE id = %1").arg(id), &rows) && !rows.isEmpty())
        status.fromSqlRecord(rows.first());
    return status;
}

QMap<qint64, StatusInfo> getStatusMap()
{
    OwnConnection connection;
    return getStatusMap(connection.db());
}

QMap<qint64, StatusInfo> getStatusMap(QSqlDatabase* db, bool* ok)
{
    return byId(statusesOf(db, statusesOfType(kTypeStatus), ok));
}

QList<StatusInfo> getStatusList()
{
    return ownStatusesOf(statusesByOrd());
}

QList<StatusInfo> getStatusList(QSqlDatabase* db)
{
    return statusesOf(db, statusesByOrd());
}

QMap<qint64, QString> getGroupNames(QSqlDatabase* db, bool* ok)
{
    QMap<qint64, QString> names;
    QList<QSqlRecord> rows;
    const bool read = selectRows(db, statusesOfType(kTypeGroup), &rows);
    for (const QSqlRecord& row : qAsConst(rows))
        names.insert(row.value(QStringLiteral("id")).toLongLong(), row.value(QStringLiteral("name")).toString());
    setOk(ok, read);
    return names;
}

QList<StatusInfo> getSchemaStatuses(qint64 schemaId)
{
    return ownStatusesOf(schemaStatusesSql(schemaId));
}

QList<StatusInfo> getSchemaStatusesOnly(qint64 schemaId)
{
    return ownStatusesOf(QStringLiteral("SELECT * FROM statuses WHERE id_schema = %1 AND type = %2 ORDER BY ord")
                             .arg(schemaId)
                             .arg(kTypeStatus));
}

QList<StatusInfo> getSchemaGroups(qint64 schemaId)
{
    return ownStatusesOf(QStringLiteral("SELECT * FROM statuses WHERE type = %1 AND id_schema = %2 ORDER BY ord")
                             .arg(kTypeGroup)
                             .arg(schemaId));
}

QMultiMap<qint64, StatusInfo> getSchemaStatusesByGroup(qint64 schemaId)
{
    // A value inserted under a key already held goes before the values
    // there, so walking by descending ord leaves each key's values ascending.
    QMultiMap<qint64, StatusInfo> byGroup;
    // Rows of one group read with ord 3, 2, 1 come out of values() as 1, 2, 3. Changing the query
    // to ascending order would reverse every group.
    const QList<StatusInfo> rows =
        ownStatusesOf(QStringLiteral("SELECT * FROM statuses WHERE id_schema=%1 ORDER BY ord DESC").arg(schemaId));
    for (const StatusInfo& status : rows)
        byGroup.insert(status.group_id, status);
    return byGroup;
}

QMap<qint64, SchemaInfo> getSchemas()
{
    OwnConnection connection;
    return getSchemas(connection.db());
}

QMap<qint64, SchemaInfo> getSchemas(QSqlDatabase* db, bool* ok)
{
    QList<QSqlRecord> rows;
    setOk(ok, selectRows(db, QStringLiteral("SELECT * FROM schema"), &rows, "db==0"));
    return byId(recordsOf<SchemaInfo>(rows));
}

QList<StatusRelationInfo> getStatusRelations(qint64 schemaId)
{
    OwnConnection connection;
    return getStatusRelations(connection.db(), schemaId);
}

QList<StatusRelationInfo> getStatusRelations(QSqlDatabase* db, qint64 schemaId, bool* ok)
{
    QList<QSqlRecord> rows;
    setOk(ok, selectRows(db, relationsSql(schemaId), &rows));
    return recordsOf<StatusRelationInfo>(rows);
}

QMultiMap<qint64, qint64> getRelationMap()
{
    return relationMapOf(getStatusRelations(kAllSchemas));
}

QMultiMap<qint64, qint64> getRelationMap(QSqlDatabase* db)
{
    return relationMapOf(getStatusRelations(db, kAllSchemas));
}

bool getHolidays(QSqlDatabase* db, QString* excludedWorkdays, QString* excludedHolidays)
{
    QList<QSqlRecord> rows;
    if (!selectRows(db, QStringLiteral("SELECT * FROM holidays"), &rows))
        return false;
    if (!rows.isEmpty()) {
        *excludedWorkdays = rows.first().value(QStringLiteral("excluded_workdays")).toString();
        *excludedHolidays = rows.first().value(QStringLiteral("excluded_holidays")).toString();
    }
    return true;
}

bool isStatusUsed(qint64 statusId)
{
    OwnConnection connection;
    QList<QSqlRecord> rows;
    // One matching row is enough for the answer, so LIMIT 1 spares reading every document in that
    // status.
    if (!selectRows(connection.db(), QStringLiteral("SELECT id FROM documents WHERE status = %1 LIMIT 1").arg(statusId),
                    &rows))
        return true;
    return !rows.isEmpty();
}

QString abilitiesText(quint8 abilities)
{
    // The order of this table, not the value of the bits, sets the order of the labels: 0x9
    // (StartStatus and EditLock) gives "ПУ" and then "ЗР". A bit without an entry here does not
    // show in the text, so a new ability needs a line of its own.
    static const struct
    {
        quint8 bit;
        const char* label;
    } labels[] = {
        {StatusInfo::StartStatus, "ПУ"},
        {StatusInfo::EditLock, "ЗР"},
        {StatusInfo::Anonymous, "АП"},
        {StatusInfo::DeleteLock, "ЗУ"},
    };
    QStringList set;
    for (const auto& label : labels) {
        if (abilities & label.bit)
            set << QString::fromUtf8(label.label);
    }
    return set.join(QLatin1Char('\n'));
}

// ---- writing ----

bool addStatus(StatusInfo* status)
{
    return onOwnConnection([status](ISmetaDb& api) {
        // insertStatus changes the record it is given even when it fails, so it gets a copy, and
        // the caller's id and ord change only after success. The caller's abilities stay in its
        // record although 0 is stored, ready for a later updateStatus.
        StatusInfo added = *status;
        if (!insertStatus(api, &added, 0))
            return false;
        status->id = added.id;
        status->ord = added.ord;
        return true;
    });
}

bool addSchema(SchemaInfo* schema)
{
    return onOwnConnection([schema](ISmetaDb& api) {
        const qint64 id = api.nextId(QStringLiteral("schema"));
        if (id <= 0) {
            LOG_ERR << DB_ERR << "no new schema id: the largest id could not be read";
            return false;
        }
        if (!api.insert(QStringLiteral("schema"), {QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("id_company")},
                        {id, schema->name, schema->id_company}))
            return false;
        // Set only once the row is stored, so a failed insert leaves the caller's record as it
        // was.
        schema->id = id;
        return true;
    });
}

bool updateStatus(const StatusInfo& status)
{
    return onOwnConnection([&status](ISmetaDb& api) {
        // Columns and values pair up by position. is_active is written as exactly 1 or 0 because
        // reading takes only 1 as true.
        return api.update(statusesTable(),
                          {QStringLiteral("name"), QStringLiteral("period"), QStringLiteral("receiver"),
                           QStringLiteral("remind_day_count"), QStringLiteral("is_active"), QStringLiteral("abilities"),
                           QStringLiteral("changer")},
                          {status.name, status.period, status.receiver, status.remind_day_count,
                           status.is_active ? 1 : 0, status.abilities, status.changer},
                          QStringLiteral("id=%1").arg(status.id));
    });
}

bool updateStatusName(qint64 id, const QString& name)
{
    return onOwnConnection([id, &name](ISmetaDb& api) {
        return api.updateField(statusesTable(), QStringLiteral("name"), name, QStringLiteral("id=%1").arg(id));
    });
}

bool updateSchema(const SchemaInfo& schema)
{
    return onOwnConnection([&schema](ISmetaDb& api) {
        // id_company is not among the columns, so a schema cannot be moved to another company from
        // here. Both flags are stored as 1 or 0, the form in which they are read back.
        return api.update(QStringLiteral("schema"),
                          {QStringLiteral("name"), QStringLiteral("is_active"), QStringLiteral("use_general")},
                          {schema.name, schema.is_active ? 1 : 0, schema.use_general ? 1 : 0},
                          QStringLiteral("id=%1").arg(schema.id));
    });
}

bool saveStatusRelations(const QList<StatusRelationInfo>& relations, qint64 schemaId)
{
    return inOwnTransaction("saving status relations", [&](ISmetaDb& api) {
        // The old transitions go first, so an unchanged one is simply inserted again. An empty
        // list leaves the schema without transitions, and a failed insert brings the deleted ones
        // back with the rollback.
        return deleteRelations(api, schemaId) && insertRelations(api, relations);
    });
}

bool updateRelationFlags(const QList<StatusRelationInfo>& relations, qint64 schemaId)
{
    return inOwnTransaction("updating relation flags", [&](ISmetaDb& api) {
        for (const StatusRelationInfo& relation : relations) {
            // The schema comes from the argument, not from the relation's own id_schema, and -1
            // has no special meaning here. The pair alone would not do as a key, since the same
            // two ids may be stored under another schema.
            if (!api.updateField(relationsTable(), QStringLiteral("flags"), relation.flags,
                                 QStringLiteral("id_in=%1 AND id_out=%2 AND id_schema=%3")
                                     .arg(relation.id_in)
                                     .arg(relation.id_out)
                                     .arg(schemaId)))
                return false;
        }
        return true;
    });
}

bool replaceAllRelations(const QMultiMap<qint64, qint64>& relations)
{
    return inOwnTransaction("replacing every relation", [&](ISmetaDb& api) {
        // Flags set earlier are lost even for pairs that appear in the new map, since the old rows
        // are deleted rather than updated.
        if (!deleteRelations(api, kAllSchemas))
            return false;
        for (auto it = relations.cbegin(); it != relations.cend(); ++it) {
            if (!api.insert(relationsTable(), {QStringLiteral("id_in"), QStringLiteral("id_out")}, {it.key(), it.value()}))
                return false;
        }
        return true;
    });
}

bool removeStatus(qint64 statusId)
{
    OwnConnection connection;
    return removeStatus(statusId, connection.db());
}

// Given a group's id this deletes only the group's row and its transitions, while the members keep
// a group_id that no longer exists. removeStatusGroup takes the members along.
bool removeStatus(qint64 statusId, QSqlDatabase* db)
{
    return inTransaction(db, "removing a status", [statusId](ISmetaDb& api) { return deleteStatusRows(api, statusId); });
}

bool removeStatusGroup(qint64 groupId)
{
    return inOwnTransaction("removing a status group",
                            [groupId](ISmetaDb& api) { return deleteGroupRows(api, groupId); });
}

bool clearSchema(qint64 schemaId)
{
    OwnConnection connection;
    return clearSchema(schemaId, connection.db());
}

bool clearSchema(qint64 schemaId, QSqlDatabase* db)
{
    return inTransaction(db, "clearing a schema", [schemaId](ISmetaDb& api) { return deleteSchemaRows(api, schemaId); });
}

bool copyStatusesToSchema(QMap<qint64, StatusInfo>* statuses, qint64 schemaId)
{
    // The rollback covers the database, not the map: after false, entries may already hold ids and
    // ords that were never stored, so the map must not be used as a result.
    return inOwnTransaction("copy schema error:",
                            [&](ISmetaDb& api) { return copyStatuses(api, statuses, schemaId); });
}

bool copyGeneralSchema(qint64 targetSchemaId)
{
    // Checked before anything else because the copy begins by emptying the target: with schema 0
    // as target it would delete its own source.
    if (targetSchemaId == kGeneralSchema) {
        LOG_ERR << "the general schema cannot be copied into itself";
        return false;
    }
    OwnConnection connection;
    // Kept by name because the reads inside the lambda must use the same connection as the
    // transaction, not one of their own.
    QSqlDatabase* db = connection.db();
    return inTransaction(db, "copy schema error:", [&](ISmetaDb& api) {
        // Must come before the copy: the rows are deleted by id_schema, so running this later
        // would remove the fresh copies too.
        if (!deleteSchemaRows(api, targetSchemaId))
            return false;
        bool read = false;
        QMap<qint64, StatusInfo> copies;
        for (StatusInfo status : statusesOf(db, schemaStatusesSql(kGeneralSchema), &read)) {
            // Set before copyStatuses, which writes this value into the new row and also filters
            // its group update by the target schema. The id is still the old one and becomes the
            // map key.
            status.id_schema = targetSchemaId;
            copies.insert(status.id, status);
        }
        // A failed read would otherwise pass for an empty general schema, and the commit would
        // leave the target erased with nothing copied in.
        if (!read || !copyStatuses(api, &copies, targetSchemaId))
            return false;
        // Read from schema 0 only after the statuses are copied, since the transitions can be
        // translated only once every copy has its new id.
        const QList<StatusRelationInfo> general = getStatusRelations(db, kGeneralSchema, &read);
        if (!read)
            return false;
        // A transition whose status is not among the general statuses is
        // copied too, with 0 in that status's place.
        const auto newId = [&copies](qint64 oldId) { return copies.contains(oldId) ? copies.value(oldId).id : 0; };
        QList<StatusRelationInfo> relations;
        for (const StatusRelationInfo& relation : general) {
            // Starts from the original so that the flags carry over. If statuses 3 and 5 became 21
            // and 22, the transition 3 -> 5 is stored as 21 -> 22 under the target schema.
            StatusRelationInfo copy = relation;
            copy.id_in = newId(relation.id_in);
            copy.id_out = newId(relation.id_out);
            copy.id_schema = targetSchemaId;
            relations << copy;
        }
        // The last step decides the whole copy: false here also undoes the deletion and the copied
        // statuses.
        return insertRelations(api, relations);
    });
}

} // namespace StatusMgr
