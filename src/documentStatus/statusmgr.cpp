#include "documentStatus/statusmgr.h"

#include "Utils/Sql/sqlmgr.h"
#include "databaseApi/api/ismetadb.h"
#include "databaseApi/database.h"
#include "logging.h"
#include "zimpath.h"

#include <QSqlRecord>

namespace {

const int kTypeStatus = StatusInfo::TypeStatus;
const int kTypeGroup = StatusInfo::TypeGroup;
const qint64 kAllSchemas = -1;

void setOk(bool* ok, bool value)
{
    if (ok)
        *ok = value;
}

// The rows of sql, or false (logged) without a connection or when the query
// fails; nullMessage is what a missing connection logs.
bool selectRows(QSqlDatabase* db, const QString& sql, QList<QSqlRecord>* rows,
                const char* nullMessage = "db is null")
{
    if (!db) {
        LOG_ERR << DB_ERR << nullMessage;
        return false;
    }
    return Database::instance()->getSmetaDb(db)->selectRecords(sql, rows);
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
    for (const Record& record : records)
        map.insert(record.id, record);
    return map;
}

QString statusesOfType(int type)
{
    return QStringLiteral("SELECT * FROM statuses WHERE type = %1").arg(type);
}

} // namespace

namespace StatusMgr {

StatusInfo getStatus(qint64 id)
{
    if (id <= 0)
        return StatusInfo();
    SqlMgr connections;
    return getStatus(id, connections.openDb(zimPath::getPath(zimPath::StorageDb), false));
}

StatusInfo getStatus(qint64 id, QSqlDatabase* db)
{
    StatusInfo status;
    QList<QSqlRecord> rows;
    if (selectRows(db, QStringLiteral("SELECT * FROM statuses WHERE id = %1").arg(id), &rows)
        && !rows.isEmpty())
        status.fromSqlRecord(rows.first());
    return status;
}

QMap<qint64, StatusInfo> getStatusMap(QSqlDatabase* db, bool* ok)
{
    QList<QSqlRecord> rows;
    setOk(ok, selectRows(db, statusesOfType(kTypeStatus), &rows));
    return byId(recordsOf<StatusInfo>(rows));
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

QMap<qint64, SchemaInfo> getSchemas(QSqlDatabase* db, bool* ok)
{
    QList<QSqlRecord> rows;
    setOk(ok, selectRows(db, QStringLiteral("SELECT * FROM schema"), &rows, "db==0"));
    return byId(recordsOf<SchemaInfo>(rows));
}

QList<StatusRelationInfo> getStatusRelations(QSqlDatabase* db, qint64 schemaId, bool* ok)
{
    QString sql = QStringLiteral("SELECT * FROM status_relations");
    if (schemaId != kAllSchemas)
        sql += QStringLiteral(" WHERE id_schema = %1").arg(schemaId);
    QList<QSqlRecord> rows;
    setOk(ok, selectRows(db, sql, &rows));
    return recordsOf<StatusRelationInfo>(rows);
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

} // namespace StatusMgr
