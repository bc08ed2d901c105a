/*
 * Runs SQL for one connection: a call gets that connection from connection(), which yields null on
 * a foreign thread, and hands it with the statement to the SqlUtils instance chosen by the silent
 * flag. The selects fill an output pointer and return success, while the inserts turn their
 * outcome into a row id or -1. Transactions bypass the helpers and talk to QSqlDatabase or
 * QSqlQuery directly. A transaction, its statements and the query for the last id must share one
 * connection, because the database keeps that state per connection.
 */
#include "databaseApi/databasequery.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include "Utils/Sql/sqlutils.h"
#include "logging.h"

DatabaseQuery::DatabaseQuery(QSqlDatabase* db)
    : db(db)
    , silent(false)
{
}

DatabaseQuery::~DatabaseQuery() = default;

// Looked up anew for each call, so a change made by setSilent takes effect from the next
// statement.
SqlUtils* DatabaseQuery::helpers() const
{
    return SqlUtils::instance(silent);
}

// The check is made on each use and not once in the constructor, because an object built on one
// thread may be called on another. What is compared is the thread the driver object lives in;
// without a driver there is nothing to compare and the connection is returned as it is.
QSqlDatabase* DatabaseQuery::connection() const
{
    if (!db)
        return nullptr;
    const QSqlDriver* driver = db->driver();
    if (driver && driver->thread() != QThread::currentThread()) {
        // Logged directly and not through helpers(), so the silent flag is not consulted.
        LOG_ERR << DB_ERR << "connection" << db->connectionName()
                << "used outside the thread that owns it";
        return nullptr;
    }
    return db;
}

// False both when there is no usable connection and when the driver does not begin, so the result
// alone does not tell the two apart.
bool DatabaseQuery::transaction()
{
    QSqlDatabase* conn = connection();
    return conn && conn->transaction();
}

// Uses a QSqlQuery of its own instead of the helpers because it needs the error object: whether
// the failure was a busy database decides between Failed and CallersOpen.
IDatabaseQuery::WriteBegin DatabaseQuery::beginWrite()
{
    QSqlDatabase* conn = connection();
    if (!conn)
        return WriteBegin::Failed;
    QSqlQuery begin(*conn);
    // IMMEDIATE makes SQLite take the write lock now; a plain BEGIN would put that off until the
    // first write.
    if (begin.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return WriteBegin::Began;
    const QSqlError error = begin.lastError();
    // Busy must be sorted out before the final return, or a lock held by another process would be
    // reported as a transaction of the caller's.
    if (SqlUtils::isBusy(error)) {
        LOG_ERR << DB_ERR << "write not begun, the database stayed busy:" << error.text();
        return WriteBegin::Failed;
    }
    // SQLite refuses a BEGIN inside an open transaction with an error that is not a busy one, and
    // that case ends here. Nothing was begun by this call, so the commit or rollback stays with
    // the code that opened the transaction.
    return WriteBegin::CallersOpen;
}

// Ends what transaction() or a beginWrite() that returned Began has started.
bool DatabaseQuery::commit()
{
    QSqlDatabase* conn = connection();
    return conn && conn->commit();
}

bool DatabaseQuery::rollback()
{
    QSqlDatabase* conn = connection();
    return conn && conn->rollback();
}

bool DatabaseQuery::selectRecords(const QString& sql, QList<QSqlRecord>* records)
{
    return helpers()->selectRecords(connection(), sql, records);
}

bool DatabaseQuery::selectRecords(const QString& sql, const QVariantMap& values, QList<QSqlRecord>* records)
{
    return helpers()->selectRecords(connection(), sql, values, records);
}

bool DatabaseQuery::selectRows(const QString& sql, QList<QVariantList>* rows)
{
    return helpers()->selectRows(connection(), sql, rows);
}

bool DatabaseQuery::selectRowsAsStrings(const QString& sql, QList<QStringList>* rows)
{
    return helpers()->selectRowsAsStrings(connection(), sql, rows);
}

bool DatabaseQuery::selectRecordsByKey(const QString& sql, const QString& keyColumn,
                                       QHash<qint64, QSqlRecord>* byKey)
{
    return helpers()->selectRecordsByKey(connection(), sql, keyColumn, byKey);
}

bool DatabaseQuery::selectRecordsByKeyIndex(const QString& sql, int keyIndex,
                                            QHash<qint64, QSqlRecord>* byKey)
{
    return helpers()->selectRecordsByKeyIndex(connection(), sql, keyIndex, byKey);
}

bool DatabaseQuery::selectLongLong(const QString& sql, qint64* value)
{
    return helpers()->selectLongLong(connection(), sql, value);
}

bool DatabaseQuery::selectValue(const QString& sql, QVariant* value)
{
    return helpers()->selectValue(connection(), sql, value);
}

bool DatabaseQuery::selectString(const QString& sql, QString* value)
{
    return helpers()->selectString(connection(), sql, value);
}

bool DatabaseQuery::selectDouble(const QString& sql, double* value)
{
    return helpers()->selectDouble(connection(), sql, value);
}

bool DatabaseQuery::selectInt(const QString& sql, int* value)
{
    return helpers()->selectInt(connection(), sql, value);
}

bool DatabaseQuery::selectFirstRow(const QString& sql, QVariantList* values)
{
    return helpers()->selectFirstRow(connection(), sql, values);
}

bool DatabaseQuery::selectFirstRowAsStrings(const QString& sql, QStringList* values)
{
    return helpers()->selectFirstRowAsStrings(connection(), sql, values);
}

bool DatabaseQuery::selectFirstRecord(const QString& sql, QSqlRecord* record)
{
    return helpers()->selectFirstRecord(connection(), sql, record);
}

// The four column selects share one helper and differ in the converter they hand it, which has to
// match the element type of the output list.
bool DatabaseQuery::selectColumnStrings(const QString& sql, const QString& column,
                                        QStringList* values)
{
    return helpers()->selectColumn(connection(), sql, column, &SqlUtils::asString, values);
}

bool DatabaseQuery::selectColumnInts(const QString& sql, const QString& column, QList<int>* values)
{
    return helpers()->selectColumn(connection(), sql, column, &SqlUtils::asInt, values);
}

bool DatabaseQuery::selectColumnDoubles(const QString& sql, const QString& column,
                                        QList<double>* values)
{
    return helpers()->selectColumn(connection(), sql, column, &SqlUtils::asDouble, values);
}

bool DatabaseQuery::selectColumnLongLongs(const QString& sql, const QString& column,
                                          QList<qint64>* values)
{
    return helpers()->selectColumn(connection(), sql, column, &SqlUtils::asLongLong, values);
}

// The last id is read only after a statement that ran, so a failed insert
// never reports the id of an earlier row.
int DatabaseQuery::idAfterInsert(bool inserted)
{
    // The call is virtual, so each subclass asks for the id in its own database's way.
    return inserted ? int(lastInsertId()) : -1;
}

// The insert runs while the argument is evaluated, so it has finished before idAfterInsert asks
// for the id. Another insert on this connection between the two steps would change the answer.
int DatabaseQuery::insertRecord(const QString& table, const QSqlRecord& record)
{
    return idAfterInsert(helpers()->insertRecord(connection(), table, record));
}

// The helper hands the id back through its last argument, so lastInsertId is not called from here,
// and id is used only if the helper returned true.
int DatabaseQuery::insertHash(const QString& table, const QHash<QString, QVariant>& values)
{
    qint64 id = 0;
    return helpers()->insertHash(connection(), table, values, &id) ? int(id) : -1;
}

int DatabaseQuery::insertMap(const QString& table, const QMap<QString, QVariant>& values)
{
    // An invalid result (failed statement) or QVariant(false) (no connection)
    // means the statement did not run.
    const QVariant id = helpers()->insertMap(connection(), table, values);
    // The Bool test is needed because QVariant(false) is valid and converts to 0, which would pass
    // for a row id.
    if (!id.isValid() || id.type() == QVariant::Bool)
        return -1;
    return id.toInt();
}

int DatabaseQuery::insert(const QString& table, const QStringList& fields,
                          const QVariantList& values)
{
    qint64 id = 0;
    return helpers()->insert(connection(), table, fields, values, &id) ? int(id) : -1;
}

// Takes the id in a second step, as insertRecord does, since this helper call has no output for
// it.
int DatabaseQuery::insertStrings(const QString& table, const QStringList& fields,
                                 const QStringList& values)
{
    return idAfterInsert(helpers()->insertStrings(connection(), table, fields, values));
}

bool DatabaseQuery::updateField(const QString& table, const QString& field, const QVariant& value,
                                const QString& where)
{
    return helpers()->updateField(connection(), table, field, value, where);
}

bool DatabaseQuery::updateHash(const QString& table, const QHash<QString, QVariant>& values,
                               const QString& where)
{
    return helpers()->updateHash(connection(), table, values, where);
}

bool DatabaseQuery::update(const QString& table, const QStringList& fields,
                           const QVariantList& values, const QString& where)
{
    return helpers()->update(connection(), table, fields, values, where);
}

bool DatabaseQuery::updateRecord(const QString& table, const QSqlRecord& record,
                                 const QString& where)
{
    return helpers()->updateRecord(connection(), table, record, where);
}

bool DatabaseQuery::exec(const QString& sql)
{
    return helpers()->exec(connection(), sql);
}

bool DatabaseQuery::execList(const QStringList& statements, bool stopOnError)
{
    return helpers()->execList(connection(), statements, stopOnError);
}

bool DatabaseQuery::replaceRecord(const QString& table, const QSqlRecord& record)
{
    return helpers()->replaceRecord(connection(), table, record);
}

bool DatabaseQuery::replaceHash(const QString& table, const QHash<QString, QVariant>& values)
{
    return helpers()->replaceHash(connection(), table, values);
}

bool DatabaseQuery::replace(const QString& table, const QStringList& fields,
                            const QVariantList& values)
{
    return helpers()->replace(connection(), table, fields, values);
}

// Works on the fixed column "id": with 41 as the largest id the result is 42. The number is not
// reserved, so another insert made before the caller's own can take it.
int DatabaseQuery::nextId(const QString& table)
{
    return int(helpers()->nextId(connection(), table, QStringLiteral("id")));
}

void DatabaseQuery::setSilent(bool silent)
{
    this->silent = silent;
}

// Unlike nextId, it lets the caller name the column and a condition, and it returns the full
// 64-bit value.
qint64 DatabaseQuery::nextValue(const QString& table, const QString& field, const QString& where)
{
    return helpers()->nextValue(connection(), table, field, where);
}

bool DatabaseQuery::exists(const QString& table, const QSqlRecord& record,
                           const QStringList& excludedFields)
{
    return helpers()->exists(connection(), table, record, excludedFields);
}
