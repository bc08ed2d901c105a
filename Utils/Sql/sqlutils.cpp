/*
 * Builds and runs single SQLite statements on a connection the caller opened, and turns rows into
 * records, lists, hashes or plain values. The typed one-value reads rest on the first-record read,
 * the positional column reads on the row read. Inserts and replaces, except insertMap, reduce
 * their input to parallel lists of fields and values and meet in writeRow, which borrows a
 * prepared statement from SqlStatementReuse when one serves the connection. Failed statements go
 * through reportError, which keeps the error for the thread, logs it and emits message unless the
 * instance is silent.
 */
#include "Utils/Sql/sqlutils.h"

#include "Utils/Sql/sqlstatementreuse.h"
#include "logging.h"

#include <QDebug>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <optional>
#include <utility>

namespace {

const char* const kExecFailed = "Не удалось выполнить запрос";
const char* const kPrepareFailed = "Не удалось подготовить запрос";

bool isNull(QSqlDatabase* db)
{
    if (db)
        return false;
    LOG_ERR << "db" << "is null";
    return true;
}

// Keeps the order of fields: {id, name} becomes ":id,:name". bindAll relies on that order.
QString placeholdersOf(const QStringList& fields)
{
    QStringList placeholders;
    placeholders.reserve(fields.size());
    for (const QString& field : fields)
        placeholders.append(QLatin1Char(':') + field);
    return placeholders.join(QLatin1Char(','));
}

// Binds by position, not by name, so values must follow the order of the placeholders in the text.
// Rebinding all positions is what lets writeRow run one held statement for many rows without
// carrying values over.
void bindAll(QSqlQuery& query, const QVariantList& values)
{
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values.at(i), QSql::In);
}

// SQLite takes 1 as true, so an empty condition covers the whole table and the text after WHERE
// stays valid.
QString conditionOrAll(const QString& where)
{
    return where.isEmpty() ? QStringLiteral("1") : where;
}

// Splits a hash once, so keys and values stay in the same order.
void splitHash(const QHash<QString, QVariant>& hash, QStringList* fields, QVariantList* values)
{
    fields->reserve(hash.size());
    values->reserve(hash.size());
    for (auto it = hash.cbegin(); it != hash.cend(); ++it) {
        fields->append(it.key());
        values->append(it.value());
    }
}

// QHash gives the latest insertion first: rows A then B with key 5 come back from values(5) as B,
// A.
void insertMultiKeyed(QHash<qint64, QSqlRecord>* byKey, qint64 key, const QSqlRecord& record)
{
    // The interface keeps a plain QHash; repeated keys must all stay.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    byKey->insertMulti(key, record);
    QT_WARNING_POP
}

// Instances that a SilentGuard currently holds, for the whole process; read and changed under
// guardMutex.
QSet<SqlUtils*>& guardedInstances()
{
    static QSet<SqlUtils*> set;
    return set;
}

QMutex& guardMutex()
{
    static QMutex mutex;
    return mutex;
}

} // namespace

// The silent instance gets its flag set again on every call, so setSilent(false) on it lasts until
// the next instance(true). The reporting one keeps whatever was set.
SqlUtils* SqlUtils::instance(bool silent)
{
    if (silent) {
        static SqlUtils silentInstance;
        silentInstance.silent = true;
        return &silentInstance;
    }
    static SqlUtils reportingInstance;
    return &reportingInstance;
}

void SqlUtils::setSilent(bool value)
{
    silent = value;
}

bool SqlUtils::isSilent() const
{
    return silent;
}

// ---- reading -------------------------------------------------------------

bool SqlUtils::selectRecords(QSqlDatabase* db, const QString& sql, QList<QSqlRecord>* records)
{
    return selectRecords(db, sql, QVariantMap(), records);
}

// Without values the text runs directly; otherwise it is prepared and each key gets a colon in
// front. A failed prepare leaves ran false and is reported like a failed run. The list is cleared
// before the statement runs, so a failed statement leaves it empty, while a null connection leaves
// it untouched.
bool SqlUtils::selectRecords(QSqlDatabase* db, const QString& sql, const QVariantMap& values,
                             QList<QSqlRecord>* records)
{
    if (isNull(db))
        return false;
    records->clear();
    QSqlQuery query(*db);
    query.setForwardOnly(true);
    bool ran = false;
    if (values.isEmpty()) {
        ran = query.exec(sql);
    } else if (query.prepare(sql)) {
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            query.bindValue(QLatin1Char(':') + it.key(), it.value());
        ran = query.exec();
    }
    if (!ran) {
        reportError(QString::fromUtf8(kExecFailed), &query, db);
        return false;
    }
    // The SQLite driver cannot tell the number of rows and gives -1; the list then grows as rows
    // arrive.
    if (query.size() > 0)
        records->reserve(query.size());
    while (query.next())
        records->append(query.record());
    query.finish();
    return true;
}

bool SqlUtils::selectRows(QSqlDatabase* db, const QString& sql, QList<QVariantList>* rows)
{
    if (isNull(db))
        return false;
    rows->clear();
    QSqlQuery query(*db);
    query.setForwardOnly(true);
    if (!query.exec(sql)) {
        reportError(QString::fromUtf8(kExecFailed), &query, db);
        return false;
    }
    while (query.next())
        rows->append(recordValues(query.record()));
    query.finish();
    return true;
}

// Reads into a local list first, so rows is overwritten in every case: after a failure, even
// without a connection, the caller gets an empty list.
bool SqlUtils::selectRowsAsStrings(QSqlDatabase* db, const QString& sql, QList<QStringList>* rows)
{
    QList<QVariantList> values;
    const bool ok = selectRows(db, sql, &values);
    QList<QStringList> texts;
    texts.reserve(values.size());
    for (const QVariantList& row : qAsConst(values)) {
        QStringList line;
        line.reserve(row.size());
        for (const QVariant& value : row)
            line.append(value.toString());
        texts.append(line);
    }
    *rows = texts;
    return ok;
}

// A NULL key, or a column name the result lacks, converts to 0, so such rows gather under key 0.
bool SqlUtils::selectRecordsByKey(QSqlDatabase* db, const QString& sql, const QString& keyColumn,
                                  QHash<qint64, QSqlRecord>* byKey)
{
    if (isNull(db))
        return false;
    byKey->clear();
    QList<QSqlRecord> records;
    if (!selectRecords(db, sql, &records))
        return false;
    for (const QSqlRecord& record : qAsConst(records))
        insertMultiKeyed(byKey, record.value(keyColumn).toLongLong(), record);
    return true;
}

// keyIndex counts from 0. Rows are added to what byKey already holds, and a failed read leaves it
// unchanged.
bool SqlUtils::selectRecordsByKeyIndex(QSqlDatabase* db, const QString& sql, int keyIndex,
                                       QHash<qint64, QSqlRecord>* byKey)
{
    QList<QSqlRecord> records;
    if (!selectRecords(db, sql, &records))
        return false;
    for (const QSqlRecord& record : qAsConst(records))
        insertMultiKeyed(byKey, record.value(keyIndex).toLongLong(), record);
    return true;
}

// False means a failure or an empty result. A row whose first column is NULL gives true with a
// null value, so the result tells it from a missing row.
bool SqlUtils::selectValue(QSqlDatabase* db, const QString& sql, QVariant* value)
{
    QSqlRecord record;
    const bool found = selectFirstRecord(db, sql, &record);
    // Without a connection the caller's value stays as it was.
    if (db)
        *value = found ? record.value(0) : QVariant();
    return found;
}

namespace {

// The typed one-value reads: the first column of the first row, converted;
// 0 or empty when there is no row or no connection.
template<typename T>
bool selectAs(SqlUtils* utils, QSqlDatabase* db, const QString& sql, T* value)
{
    // Stays invalid when nothing was read, and an invalid QVariant converts to T's default, so the
    // output is written in every case.
    QVariant v;
    const bool ok = utils->selectValue(db, sql, &v);
    *value = v.value<T>();
    return ok;
}

} // namespace

bool SqlUtils::selectLongLong(QSqlDatabase* db, const QString& sql, qint64* value)
{
    return selectAs(this, db, sql, value);
}

bool SqlUtils::selectInt(QSqlDatabase* db, const QString& sql, int* value)
{
    return selectAs(this, db, sql, value);
}

bool SqlUtils::selectDouble(QSqlDatabase* db, const QString& sql, double* value)
{
    return selectAs(this, db, sql, value);
}

bool SqlUtils::selectString(QSqlDatabase* db, const QString& sql, QString* value)
{
    return selectAs(this, db, sql, value);
}

// Reads no further than the first row. False covers both an empty result and a failed statement,
// but only the latter reaches reportError; record is empty after either.
bool SqlUtils::selectFirstRecord(QSqlDatabase* db, const QString& sql, QSqlRecord* record)
{
    if (isNull(db))
        return false;
    record->clear();
    QSqlQuery query(*db);
    query.setForwardOnly(true);
    if (!query.exec(sql)) {
        reportError(QString::fromUtf8(kExecFailed), &query, db);
        return false;
    }
    const bool found = query.next();
    if (found)
        *record = query.record();
    query.finish();
    return found;
}

bool SqlUtils::selectFirstRow(QSqlDatabase* db, const QString& sql, QVariantList* values)
{
    QSqlRecord record;
    const bool ok = selectFirstRecord(db, sql, &record);
    *values = recordValues(record);
    return ok;
}

bool SqlUtils::selectFirstRowAsStrings(QSqlDatabase* db, const QString& sql, QStringList* values)
{
    QVariantList row;
    const bool ok = selectFirstRow(db, sql, &row);
    values->clear();
    for (const QVariant& value : qAsConst(row))
        values->append(value.toString());
    return ok;
}

namespace {

// Clears values before anything is checked, so they are empty after any failure. QList::value
// gives an invalid QVariant for a position out of range, which the converters turn into 0 or an
// empty string.
template<typename T>
bool selectColumnAt(SqlUtils* utils, QSqlDatabase* db, const QString& sql, int column,
                    T (*convert)(const QVariant&), QList<T>* values)
{
    values->clear();
    QList<QVariantList> rows;
    if (!utils->selectRows(db, sql, &rows))
        return false;
    values->reserve(rows.size());
    for (const QVariantList& row : qAsConst(rows))
        values->append(convert(row.value(column)));
    return true;
}

} // namespace

bool SqlUtils::selectColumnStringsAt(QSqlDatabase* db, const QString& sql, int column, QStringList* values)
{
    return selectColumnAt<QString>(this, db, sql, column, &SqlUtils::asString, values);
}

bool SqlUtils::selectColumnIntsAt(QSqlDatabase* db, const QString& sql, int column, QList<int>* values)
{
    return selectColumnAt<int>(this, db, sql, column, &SqlUtils::asInt, values);
}

bool SqlUtils::selectColumnLongLongsAt(QSqlDatabase* db, const QString& sql, int column, QList<qint64>* values)
{
    return selectColumnAt<qint64>(this, db, sql, column, &SqlUtils::asLongLong, values);
}

bool SqlUtils::selectColumnDoublesAt(QSqlDatabase* db, const QString& sql, int column, QList<double>* values)
{
    return selectColumnAt<double>(this, db, sql, column, &SqlUtils::asDouble, values);
}

// Row order and duplicates stay: rows 3, 7, 7 give "(3,7,7)". No rows give "()", which SQLite
// accepts as a list that nothing matches. The list is written at the very end, so a bad value
// halfway leaves it empty.
bool SqlUtils::selectColumnInList(QSqlDatabase* db, const QString& sql, int column, QString* list)
{
    list->clear();
    QList<QVariantList> rows;
    if (!selectRows(db, sql, &rows))
        return false;
    // The list goes into SQL text, so it may hold numbers only.
    QStringList numbers;
    numbers.reserve(rows.size());
    for (const QVariantList& row : qAsConst(rows)) {
        bool ok = false;
        const qint64 number = row.value(column).toLongLong(&ok);
        if (!ok) {
            LOG_ERR << DB_ERR << "IN list value is not a number:" << row.value(column);
            return false;
        }
        numbers.append(QString::number(number));
    }
    *list = QStringLiteral("(%1)").arg(numbers.join(QLatin1Char(',')));
    return true;
}

// SQLite keeps this id per connection, so db must be the one that did the insert, and a later
// insert on it changes the answer. A failed read gives 0.
qint64 SqlUtils::lastInsertRowId(QSqlDatabase* db)
{
    qint64 id = 0;
    selectLongLong(db, QStringLiteral("SELECT last_insert_rowid()"), &id);
    return id;
}

// An aggregate over no rows still returns one row holding NULL, which converts to 0, so an empty
// table gives 0 + 1 = 1; a maximum of 41 gives 42. The initial 1 serves a statement that returns
// no row at all. The number is read, not reserved: repeating the call before the insert gives the
// same one.
qint64 SqlUtils::maxPlusOne(QSqlDatabase* db, const QString& sql)
{
    if (isNull(db))
        return 0;
    QSqlQuery query(*db);
    query.setForwardOnly(true);
    if (!query.exec(sql)) {
        reportError(QString::fromUtf8(kExecFailed), &query, db);
        return 0;
    }
    qint64 next = 1;
    if (query.next())
        next = query.value(0).toLongLong() + 1;
    query.finish();
    return next;
}

qint64 SqlUtils::nextId(QSqlDatabase* db, const QString& table, const QString& field)
{
    return maxPlusOne(db, QStringLiteral("SELECT max(%1) FROM %2").arg(field, table));
}

qint64 SqlUtils::nextValue(QSqlDatabase* db, const QString& table, const QString& field, const QString& where)
{
    return maxPlusOne(db, QStringLiteral("SELECT max(%1) FROM %2 WHERE %3").arg(field, table, conditionOrAll(where)));
}

bool SqlUtils::exists(QSqlDatabase* db, const QString& table, const QSqlRecord& record,
                      const QStringList& excludedFields)
{
    if (isNull(db))
        return false;
    QStringList conditions;
    QVariantList values;
    for (int i = 0; i < record.count(); ++i) {
        const QString name = record.fieldName(i);
        if (excludedFields.contains(name, Qt::CaseSensitive))
            continue;
        const QVariant value = record.value(i);
        // In SQL a comparison with NULL is never true, so null fields need IS NULL and take no
        // placeholder. With a=1, b=NULL, c=3 the text is "a=:a AND b IS NULL AND c=:c" and the
        // bound list is 1, 3, still matching by position.
        if (value.isNull()) {
            conditions.append(QStringLiteral("%1 IS NULL").arg(name));
        } else {
            conditions.append(QStringLiteral("%1=:%1").arg(name));
            values.append(value);
        }
    }
    QSqlQuery query(*db);
    query.prepare(QStringLiteral("SELECT * FROM %1 WHERE %2").arg(table, conditions.join(QStringLiteral(" AND "))));
    bindAll(query, values);
    if (!query.exec()) {
        reportError(QString::fromUtf8(kExecFailed), &query, db);
        return false;
    }
    const bool found = query.first();
    query.finish();
    return found;
}

// Walks breadth first, with one query per expanded row. The tree is added to, not cleared, and
// rows expanded before a failure stay in it. Errors go through the reporting instance whichever
// instance was called.
bool SqlUtils::loadOrderedTree(QSqlDatabase* db, const QString& table, const QPair<QString, QString>& columns,
                               const QString& where, QMap<qint64, QSqlRecord>* tree)
{
    SqlUtils* reporting = instance(false);
    const QString& idColumn = columns.first;
    const QString& parentColumn = columns.second;

    QList<QSqlRecord> work;
    if (!reporting->selectRecords(db, QStringLiteral("SELECT * FROM %1 WHERE %2 ORDER BY %3")
                                          .arg(table, where, idColumn), &work))
        return false;

    // Ids come from the table itself; a parent cycle in the data must not
    // make the walk endless, so every id is expanded once.
    QSet<qint64> visited;
    // Say rows 1 and 2 are each other's parent and where selects 1: row 1 queues 2, row 2 queues 1
    // again, that copy is skipped and the queue runs empty.
    while (!work.isEmpty()) {
        const QSqlRecord row = work.takeFirst();
        const qint64 id = row.value(idColumn).toLongLong();
        if (visited.contains(id))
            continue;
        visited.insert(id);
        QList<QSqlRecord> children;
        const QString sql = QStringLiteral("SELECT * FROM %2 WHERE %3=%1 ORDER BY %4")
                                .arg(QString::number(id), table, parentColumn, idColumn);
        if (!reporting->selectRecords(db, sql, &children))
            return false;
        tree->insert(id, row);
        work.append(children);
    }
    return true;
}

// ---- writing -------------------------------------------------------------

bool SqlUtils::exec(QSqlDatabase* db, const QString& sql)
{
    if (isNull(db))
        return false;
    QSqlQuery query(*db);
    if (!query.exec(sql)) {
        reportError(QString::fromUtf8(kExecFailed), &query, db);
        return false;
    }
    return true;
}

// Opens no transaction and undoes nothing done before a failure. True when all statements
// succeeded, which includes an empty list.
bool SqlUtils::execList(QSqlDatabase* db, const QStringList& statements, bool stopOnError)
{
    bool result = true;
    for (const QString& statement : statements) {
        if (exec(db, statement))
            continue;
        result = false;
        if (stopOnError)
            break;
    }
    return result;
}

// Common path of INSERT and REPLACE. prepareFailure describes a statement that cannot be prepared;
// a failed run is reported with kExecFailed. rowId is written on success only.
bool SqlUtils::writeRow(QSqlDatabase* db, const QString& verb, const QString& table, const QStringList& fields,
                        const QVariantList& values, const QString& prepareFailure, qint64* rowId)
{
    if (isNull(db))
        return false;
    // A short value list would leave placeholders unbound (NULL) in silence.
    if (values.size() != fields.size()) {
        LOG_ERR << DB_ERR << "WRN: values:" << values.size() << ", but fields:" << fields.size();
        return false;
    }
    const auto sql = [&] {
        return QStringLiteral("%1 INTO %2 (%3) VALUES (%4)")
            .arg(verb, table, fields.join(QLatin1Char(',')), placeholdersOf(fields));
    };
    // Owns the fallback statement for this call, so query can point at it or at a held one and the
    // rest stays the same. A statement that rowStatement could not prepare is prepared again here,
    // which yields the error to report.
    std::optional<QSqlQuery> own;
    QSqlQuery* query = SqlStatementReuse::rowStatement(db, verb, table, fields, sql);
    if (!query) {
        own.emplace(*db);
        query = &*own;
        if (!query->prepare(sql())) {
            reportError(prepareFailure, query, db);
            return false;
        }
    }
    bindAll(*query, values);
    if (!query->exec()) {
        reportError(QString::fromUtf8(kExecFailed), query, db);
        return false;
    }
    // The statement's own, without a query of its own.
    if (rowId)
        *rowId = query->lastInsertId().toLongLong();
    return true;
}

bool SqlUtils::insert(QSqlDatabase* db, const QString& table, const QStringList& fields, const QVariantList& values,
                      qint64* rowId)
{
    return writeRow(db, QStringLiteral("INSERT"), table, fields, values, QString::fromUtf8(kExecFailed), rowId);
}

bool SqlUtils::insertStrings(QSqlDatabase* db, const QString& table, const QStringList& fields,
                             const QStringList& values)
{
    QVariantList variants;
    variants.reserve(values.size());
    for (const QString& value : values)
        variants.append(QVariant(value));
    return insert(db, table, fields, variants);
}

// The names and recordValues both follow the record's field order, which keeps them paired. Null
// fields are written as explicit NULLs, so column defaults do not apply to them.
bool SqlUtils::insertRecord(QSqlDatabase* db, const QString& table, const QSqlRecord& record)
{
    QStringList fields;
    for (int i = 0; i < record.count(); ++i)
        fields.append(record.fieldName(i));
    return insert(db, table, fields, recordValues(record));
}

bool SqlUtils::insertHash(QSqlDatabase* db, const QString& table, const QHash<QString, QVariant>& values,
                          qint64* rowId)
{
    QStringList fields;
    QVariantList list;
    splitHash(values, &fields, &list);
    return insert(db, table, fields, list, rowId);
}

bool SqlUtils::insertFields(QSqlDatabase* db, const QString& table, const QList<QSqlField>& fields)
{
    QStringList names;
    QVariantList values;
    for (const QSqlField& field : fields) {
        names.append(field.name());
        values.append(field.value());
    }
    return insert(db, table, names, values);
}

// Prepares a fresh statement per call, even within a SqlStatementReuse. QMap gives keys() and
// values() in the same ascending key order, so they pair up by position.
QVariant SqlUtils::insertMap(QSqlDatabase* db, const QString& table, const QMap<QString, QVariant>& values)
{
    if (isNull(db))
        return QVariant(false);
    const QStringList fields = values.keys();
    QSqlQuery query(*db);
    query.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                      .arg(table, fields.join(QLatin1Char(',')), placeholdersOf(fields)));
    bindAll(query, values.values());
    if (!query.exec()) {
        reportError(QString::fromUtf8(kExecFailed), &query, db);
        return QVariant();
    }
    return query.lastInsertId();
}

// SQLite's REPLACE deletes the rows that conflict on a unique key and inserts a new one, so
// columns missing from fields get their defaults, not their former values.
bool SqlUtils::replace(QSqlDatabase* db, const QString& table, const QStringList& fields, const QVariantList& values)
{
    return writeRow(db, QStringLiteral("REPLACE"), table, fields, values, QString::fromUtf8(kPrepareFailed));
}

bool SqlUtils::replaceRecord(QSqlDatabase* db, const QString& table, const QSqlRecord& record)
{
    QStringList fields;
    for (int i = 0; i < record.count(); ++i)
        fields.append(record.fieldName(i));
    return replace(db, table, fields, recordValues(record));
}

bool SqlUtils::replaceHash(QSqlDatabase* db, const QString& table, const QHash<QString, QVariant>& values)
{
    QStringList fields;
    QVariantList list;
    splitHash(values, &fields, &list);
    return replace(db, table, fields, list);
}

// Only the assignments are bound; the condition carries its values as text. Fields name and age
// with where "id=5" give "SET name=:name,age=:age WHERE id=5". True means the statement ran, even
// if it matched no row.
bool SqlUtils::update(QSqlDatabase* db, const QString& table, const QStringList& fields, const QVariantList& values,
                      const QString& where)
{
    if (isNull(db))
        return false;
    if (values.size() != fields.size()) {
        LOG_ERR << DB_ERR << "fields != values!" << fields << values;
        return false;
    }
    QStringList assignments;
    assignments.reserve(fields.size());
    for (const QString& field : fields)
        assignments.append(QStringLiteral("%1=:%1").arg(field));
    QSqlQuery query(*db);
    query.prepare(QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                      .arg(table, assignments.join(QLatin1Char(',')), conditionOrAll(where)));
    bindAll(query, values);
    if (!query.exec()) {
        reportError(QString::fromUtf8(kExecFailed), &query, db);
        return false;
    }
    return true;
}

bool SqlUtils::updateField(QSqlDatabase* db, const QString& table, const QString& field, const QVariant& value,
                           const QString& where)
{
    return update(db, table, QStringList{field}, QVariantList{value}, where);
}

bool SqlUtils::updateHash(QSqlDatabase* db, const QString& table, const QHash<QString, QVariant>& values,
                          const QString& where)
{
    QStringList fields;
    QVariantList list;
    splitHash(values, &fields, &list);
    return update(db, table, fields, list, where);
}

// The hash loses the field order, which SET does not depend on, and keeps the last value when a
// field name repeats.
bool SqlUtils::updateRecord(QSqlDatabase* db, const QString& table, const QSqlRecord& record, const QString& where)
{
    QHash<QString, QVariant> values;
    for (int i = 0; i < record.count(); ++i)
        values.insert(record.fieldName(i), record.value(i));
    return updateHash(db, table, values, where);
}

// ---- support -------------------------------------------------------------

namespace {

// One slot per thread, so a failure on another thread cannot replace the error a caller is about
// to take.
thread_local QSqlError t_lastReportedError;

} // namespace

QSqlError SqlUtils::takeLastReportedError()
{
    QSqlError error;
    std::swap(error, t_lastReportedError);
    return error;
}

// Both query and db may be null; their parts of the text are then empty. The error is stored
// before the silent check, so takeLastReportedError also works for silent instances.
void SqlUtils::reportError(const QString& description, QSqlQuery* query, QSqlDatabase* db)
{
    const QSqlError error = query ? query->lastError() : QSqlError();
    t_lastReportedError = error;
    const QString lastQuery = query ? query->lastQuery() : QString();
    const QString base = db ? db->databaseName() : QString();
    // One arg call with all values fills the markers in a single pass, so a "%1" inside the SQL or
    // the error text is left alone.
    const QString text = QStringLiteral("Описание: %1\nТекст запроса: %2\nОшибка (#%3, тип %4): %5 (%6)\nБаза:%7")
                             .arg(description, lastQuery, error.nativeErrorCode(),
                                  QString::number(int(error.type())), error.databaseText(),
                                  error.driverText(), base);
    LOG_ERR << DB_ERR << text << base;
    if (!silent)
        emit message(QStringLiteral("Ошибка запроса к БД"), text);
}

bool SqlUtils::isBusy(const QSqlError& error)
{
    // SQLITE_BUSY and SQLITE_LOCKED.
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("5") || code == QLatin1String("6");
}

QVariantList SqlUtils::recordValues(const QSqlRecord& record)
{
    QVariantList values;
    values.reserve(record.count());
    for (int i = 0; i < record.count(); ++i)
        values.append(record.value(i));
    return values;
}

SqlUtils::SilentGuard::SilentGuard(SqlUtils* utils)
    : m_utils(utils)
{
    rearm();
}

SqlUtils::SilentGuard::~SilentGuard()
{
    release();
}

// Only the guard that armed itself restores the flag, so calling this twice, or before the
// destructor, does no harm. Restoring and leaving the set share one lock, so no other guard can
// save the temporary state in between.
void SqlUtils::SilentGuard::release()
{
    if (!m_armed)
        return;
    QMutexLocker locker(&guardMutex());
    m_utils->silent = m_saved;
    guardedInstances().remove(m_utils);
    m_armed = false;
}

// Say the flag is false: guard A saves false and sets true; guard B on the same instance finds it
// in the set and stays unarmed. B ending first changes nothing, and A later restores false. A null
// instance also leaves the guard unarmed.
void SqlUtils::SilentGuard::rearm()
{
    if (m_armed || !m_utils)
        return;
    QMutexLocker locker(&guardMutex());
    if (guardedInstances().contains(m_utils))
        return;
    guardedInstances().insert(m_utils);
    m_saved = m_utils->silent;
    m_utils->silent = true;
    m_armed = true;
}

// Bound values are listed in the order of their placeholder names, since QMap sorts its keys, not
// in the order of the text.
QDebug operator<<(QDebug debug, const QSqlQuery& query)
{
    QString bound;
    const QMap<QString, QVariant> values = query.boundValues();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        bound += QStringLiteral("[%1] -> [%2]").arg(it.key(), it.value().toString());
    debug << QStringLiteral("QSqlQuery: sql is (%1), error is (%2), bind is (%3)")
                 .arg(query.lastQuery(), query.lastError().text(), bound);
    return debug;
}
