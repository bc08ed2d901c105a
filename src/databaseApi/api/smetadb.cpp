/*
 * Passes each call of the general API to one query object, which the constructor hands to the
 * DatabaseBase part. This class builds no SQL, checks no argument and caches no result, so the
 * outcome of a read or write is decided in the query object. Most methods return its answer
 * unchanged; the insert methods reduce the number they get back to a bool. The three table sets
 * are only stored here and handed out on request.
 */
#include "databaseApi/api/smetadb.h"

// The query object must not be null, because every forwarding method dereferences it without a
// test. The table sets are only stored, so a null one does no harm here and simply comes back from
// its getter.
SmetaDb::SmetaDb(const QSharedPointer<IDatabaseQuery>& query,
                 const QSharedPointer<ISmetDbTables>& smetDbTables,
                 const QSharedPointer<ISmetaTables>& smetaTables,
                 const QSharedPointer<IDataDbTables>& dataDbTables)
    : DatabaseBase(query)
    , smetDbTables(smetDbTables)
    , smetaTables(smetaTables)
    , dataDbTables(dataDbTables)
{
}

// Members go in reverse order, so the table sets are released before the
// query object they share.
SmetaDb::~SmetaDb() = default;

// The setting goes to the query object and no copy is kept here, so it is not confined to calls
// made through this class: anything else holding the same query object works with the changed
// setting too.
void SmetaDb::setSilent(bool silent)
{
    query->setSilent(silent);
}

// Returns a further shared reference to the set given at construction, not a new set. A caller
// that keeps it keeps the set alive even after this object is gone. The next two getters work the
// same way.
QSharedPointer<ISmetDbTables> SmetaDb::getSmetDbTables()
{
    return smetDbTables;
}

QSharedPointer<ISmetaTables> SmetaDb::getSmetaTables()
{
    return smetaTables;
}

QSharedPointer<IDataDbTables> SmetaDb::getDataDbTables()
{
    return dataDbTables;
}

// The list goes on as a whole: no loop and no transaction is added here, so the meaning of
// stopOnError and the state left by a failing statement are those of the query object.
bool SmetaDb::execList(const QStringList& statements, bool stopOnError)
{
    return query->execList(statements, stopOnError);
}

bool SmetaDb::replaceRecord(const QString& table, const QSqlRecord& record)
{
    return query->replaceRecord(table, record);
}

// The output pointer is handed on unchecked, here and in the other select methods. Whether earlier
// contents are kept or replaced, and what a failed read leaves behind, is settled by the query
// object.
bool SmetaDb::selectRecords(const QString& sql, QList<QSqlRecord>* records)
{
    return query->selectRecords(sql, records);
}

bool SmetaDb::selectRows(const QString& sql, QList<QVariantList>* rows)
{
    return query->selectRows(sql, rows);
}

bool SmetaDb::selectRowsAsStrings(const QString& sql, QList<QStringList>* rows)
{
    return query->selectRowsAsStrings(sql, rows);
}

bool SmetaDb::selectRecordsByKey(const QString& sql, const QString& keyColumn,
                                 QHash<qint64, QSqlRecord>* byKey)
{
    return query->selectRecordsByKey(sql, keyColumn, byKey);
}

bool SmetaDb::selectInt(const QString& sql, int* value)
{
    return query->selectInt(sql, value);
}

bool SmetaDb::selectDouble(const QString& sql, double* value)
{
    return query->selectDouble(sql, value);
}

bool SmetaDb::selectString(const QString& sql, QString* value)
{
    return query->selectString(sql, value);
}

bool SmetaDb::selectValue(const QString& sql, QVariant* value)
{
    return query->selectValue(sql, value);
}

bool SmetaDb::selectLongLong(const QString& sql, qint64* value)
{
    return query->selectLongLong(sql, value);
}

bool SmetaDb::replaceHash(const QString& table, const QHash<QString, QVariant>& values)
{
    return query->replaceHash(table, values);
}

bool SmetaDb::replace(const QString& table, const QStringList& fields, const QVariantList& values)
{
    return query->replace(table, fields, values);
}

// Nothing is added to where in the update methods, so which rows change depends wholly on the text
// the caller passes.
bool SmetaDb::updateHash(const QString& table, const QHash<QString, QVariant>& values,
                         const QString& where)
{
    return query->updateHash(table, values, where);
}

bool SmetaDb::updateField(const QString& table, const QString& field, const QVariant& value,
                          const QString& where)
{
    return query->updateField(table, field, value, where);
}

bool SmetaDb::update(const QString& table, const QStringList& fields, const QVariantList& values,
                     const QString& where)
{
    return query->update(table, fields, values, where);
}

bool SmetaDb::updateRecord(const QString& table, const QSqlRecord& record, const QString& where)
{
    return query->updateRecord(table, record, where);
}

// The query object answers an insert with a number, and -1 alone counts as failure: 17 gives true,
// and so does 0. The number itself is dropped. The other four insert methods follow the same rule,
// and a new one must compare with -1 too, since a plain conversion to bool would turn -1 into
// true.
bool SmetaDb::insertRecord(const QString& table, const QSqlRecord& record)
{
    return query->insertRecord(table, record) != -1;
}

bool SmetaDb::insertHash(const QString& table, const QHash<QString, QVariant>& values)
{
    return query->insertHash(table, values) != -1;
}

bool SmetaDb::insertMap(const QString& table, const QMap<QString, QVariant>& values)
{
    return query->insertMap(table, values) != -1;
}

bool SmetaDb::insert(const QString& table, const QStringList& fields, const QVariantList& values)
{
    return query->insert(table, fields, values) != -1;
}

bool SmetaDb::insertStrings(const QString& table, const QStringList& fields,
                            const QStringList& values)
{
    return query->insertStrings(table, fields, values) != -1;
}

bool SmetaDb::selectColumnStrings(const QString& sql, const QString& column, QStringList* values)
{
    return query->selectColumnStrings(sql, column, values);
}

bool SmetaDb::selectColumnInts(const QString& sql, const QString& column, QList<int>* values)
{
    return query->selectColumnInts(sql, column, values);
}

bool SmetaDb::selectColumnDoubles(const QString& sql, const QString& column, QList<double>* values)
{
    return query->selectColumnDoubles(sql, column, values);
}

bool SmetaDb::selectColumnLongLongs(const QString& sql, const QString& column,
                                    QList<qint64>* values)
{
    return query->selectColumnLongLongs(sql, column, values);
}

bool SmetaDb::selectFirstRow(const QString& sql, QVariantList* values)
{
    return query->selectFirstRow(sql, values);
}

bool SmetaDb::selectFirstRowAsStrings(const QString& sql, QStringList* values)
{
    return query->selectFirstRowAsStrings(sql, values);
}

bool SmetaDb::selectFirstRecord(const QString& sql, QSqlRecord* record)
{
    return query->selectFirstRecord(sql, record);
}

bool SmetaDb::exec(const QString& sql)
{
    return query->exec(sql);
}

// Unlike the inserts, the number is returned as it comes, so a caller has to deal with any failure
// value itself.
qint64 SmetaDb::nextId(const QString& table)
{
    return query->nextId(table);
}

// Asks the query object, because the insert methods above keep no copy of the number they receive.
qint64 SmetaDb::lastInsertId()
{
    return query->lastInsertId();
}

qint64 SmetaDb::nextValue(const QString& table, const QString& field, const QString& where)
{
    return query->nextValue(table, field, where);
}

bool SmetaDb::exists(const QString& table, const QSqlRecord& record,
                     const QStringList& excludedFields)
{
    return query->exists(table, record, excludedFields);
}
