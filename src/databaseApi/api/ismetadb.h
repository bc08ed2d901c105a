/*
 * Declares a purely abstract statement API, so callers depend on neither the implementing class
 * nor its query object. Reads deliver their rows or values through an out pointer and return a
 * bool, which leaves the result type free to differ per call. Writes take values as Qt types apart
 * from the table name and the condition text. Both bases are virtual, so an implementation that
 * also derives from DatabaseBase has a single transaction interface, already implemented there.
 */
#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QSharedPointer>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "databaseApi/api/icommonbasedb.h"
#include "databaseApi/api/icommonbasedbapi.h"

// Declarations are enough here because the getters name these types only inside QSharedPointer;
// code that calls methods on the results needs the full headers.
class ISmetDbTables;
class ISmetaTables;
class IDataDbTables;

// The general statement API of one connection: transactions, reads into Qt
// containers, writes with bound values, statement lists and id helpers.
// Obtained from the registry (Database::getSmetaDb) and used only on the
// thread that owns the connection.
class ISmetaDb : public virtual ICommonBaseDb, public virtual ICommonBaseDbApi
{
public:
    // Public and virtual, unlike the protected destructors of both bases, so an object may be
    // deleted through this interface.
    virtual ~ISmetaDb() = default;

    virtual void setSilent(bool silent) = 0;
    // The table sets are handed out as shared pointers, so a caller's copy keeps the set alive
    // while it is held.
    virtual QSharedPointer<ISmetDbTables> getSmetDbTables() = 0;
    virtual QSharedPointer<ISmetaTables> getSmetaTables() = 0;
    virtual QSharedPointer<IDataDbTables> getDataDbTables() = 0;
    virtual bool execList(const QStringList& statements, bool stopOnError) = 0;
    virtual bool replaceRecord(const QString& table, const QSqlRecord& record) = 0;
    virtual bool selectRecords(const QString& sql, QList<QSqlRecord>* records) = 0;
    virtual bool selectRows(const QString& sql, QList<QVariantList>* rows) = 0;
    virtual bool selectRowsAsStrings(const QString& sql, QList<QStringList>* rows) = 0;
    // The keys are qint64 and the hash has no order: a key column should be an integer and unique
    // if every row matters, and an "order by" in sql is not kept.
    virtual bool selectRecordsByKey(const QString& sql, const QString& keyColumn,
                                    QHash<qint64, QSqlRecord>* byKey) = 0;
    // For values within int; a number above 2147483647 needs selectLongLong.
    virtual bool selectInt(const QString& sql, int* value) = 0;
    virtual bool selectDouble(const QString& sql, double* value) = 0;
    virtual bool selectString(const QString& sql, QString* value) = 0;
    virtual bool selectValue(const QString& sql, QVariant* value) = 0;
    virtual bool selectLongLong(const QString& sql, qint64* value) = 0;
    virtual bool replaceHash(const QString& table, const QHash<QString, QVariant>& values) = 0;
    // Fields and values are separate lists that no type ties together, so the caller keeps them
    // equally long and in the same order.
    virtual bool replace(const QString& table, const QStringList& fields,
                         const QVariantList& values) = 0;
    // The condition is plain text with no parameter for bound values, so anything placed in it
    // must already be valid, quoted SQL. The same holds for the other update forms.
    virtual bool updateHash(const QString& table, const QHash<QString, QVariant>& values,
                            const QString& where) = 0;
    virtual bool updateField(const QString& table, const QString& field, const QVariant& value,
                             const QString& where) = 0;
    virtual bool update(const QString& table, const QStringList& fields,
                        const QVariantList& values, const QString& where) = 0;
    virtual bool updateRecord(const QString& table, const QSqlRecord& record,
                              const QString& where) = 0;
    // The inserts are true exactly when the statement ran.
    virtual bool insertRecord(const QString& table, const QSqlRecord& record) = 0;
    virtual bool insertHash(const QString& table, const QHash<QString, QVariant>& values) = 0;
    // Unlike the hash of insertHash, a QMap is walked in key order, so its fields have a
    // repeatable sequence.
    virtual bool insertMap(const QString& table, const QMap<QString, QVariant>& values) = 0;
    virtual bool insert(const QString& table, const QStringList& fields,
                        const QVariantList& values) = 0;
    virtual bool insertStrings(const QString& table, const QStringList& fields,
                               const QStringList& values) = 0;
    virtual bool selectColumnStrings(const QString& sql, const QString& column,
                                     QStringList* values) = 0;
    virtual bool selectColumnInts(const QString& sql, const QString& column,
                                  QList<int>* values) = 0;
    virtual bool selectColumnDoubles(const QString& sql, const QString& column,
                                     QList<double>* values) = 0;
    virtual bool selectColumnLongLongs(const QString& sql, const QString& column,
                                       QList<qint64>* values) = 0;
    virtual bool selectFirstRow(const QString& sql, QVariantList* values) = 0;
    virtual bool selectFirstRowAsStrings(const QString& sql, QStringList* values) = 0;
    virtual bool selectFirstRecord(const QString& sql, QSqlRecord* record) = 0;
    virtual bool exec(const QString& sql) = 0;
    // The largest "id" plus 1; 1 for an empty table, 0 on failure.
    virtual qint64 nextId(const QString& table) = 0;
    virtual qint64 lastInsertId() = 0;
    // Returns the number itself, with no separate success flag, as nextId does.
    virtual qint64 nextValue(const QString& table, const QString& field,
                             const QString& where) = 0;
    virtual bool exists(const QString& table, const QSqlRecord& record,
                        const QStringList& excludedFields) = 0;
};
