#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariant>

// The object through which every database API object reaches one connection.
// One query object serves one connection and is used only on the thread that
// owns that connection.
class IDatabaseQuery
{
public:
    virtual ~IDatabaseQuery() = default;

    virtual bool transaction() = 0;
    virtual bool commit() = 0;
    virtual bool rollback() = 0;

    // A transaction that holds the write lock from its start, so that what it
    // reads before it writes cannot go stale under another process's write:
    // upgrading a read to a write then fails at once, with no wait. Within a
    // transaction already open, that one is the caller's; Failed when the
    // lock stayed taken past the busy wait.
    enum class WriteBegin { Began, CallersOpen, Failed };
    virtual WriteBegin beginWrite() = 0;

    virtual bool selectRecords(const QString& sql, QList<QSqlRecord>* records) = 0;
    // values bound to the statement's named placeholders (":login" for the
    // key "login"): the form for any value that comes from outside.
    virtual bool selectRecords(const QString& sql, const QVariantMap& values, QList<QSqlRecord>* records) = 0;
    virtual bool selectRows(const QString& sql, QList<QVariantList>* rows) = 0;
    virtual bool selectRowsAsStrings(const QString& sql, QList<QStringList>* rows) = 0;
    virtual bool selectRecordsByKey(const QString& sql, const QString& keyColumn,
                                    QHash<qint64, QSqlRecord>* byKey) = 0;
    virtual bool selectRecordsByKeyIndex(const QString& sql, int keyIndex,
                                         QHash<qint64, QSqlRecord>* byKey) = 0;
    virtual bool selectLongLong(const QString& sql, qint64* value) = 0;
    virtual bool selectValue(const QString& sql, QVariant* value) = 0;
    virtual bool selectString(const QString& sql, QString* value) = 0;
    virtual bool selectDouble(const QString& sql, double* value) = 0;
    virtual bool selectInt(const QString& sql, int* value) = 0;
    virtual bool selectFirstRow(const QString& sql, QVariantList* values) = 0;
    virtual bool selectFirstRowAsStrings(const QString& sql, QStringList* values) = 0;
    virtual bool selectFirstRecord(const QString& sql, QSqlRecord* record) = 0;
    virtual bool selectColumnStrings(const QString& sql, const QString& column,
                                     QStringList* values) = 0;
    virtual bool selectColumnInts(const QString& sql, const QString& column,
                                  QList<int>* values) = 0;
    virtual bool selectColumnDoubles(const QString& sql, const QString& column,
                                     QList<double>* values) = 0;
    virtual bool selectColumnLongLongs(const QString& sql, const QString& column,
                                       QList<qint64>* values) = 0;

    // The inserts return the new row's id, or -1 when the statement did not run.
    virtual int insertRecord(const QString& table, const QSqlRecord& record) = 0;
    virtual int insertHash(const QString& table, const QHash<QString, QVariant>& values) = 0;
    virtual int insertMap(const QString& table, const QMap<QString, QVariant>& values) = 0;
    virtual int insert(const QString& table, const QStringList& fields,
                       const QVariantList& values) = 0;
    virtual int insertStrings(const QString& table, const QStringList& fields,
                              const QStringList& values) = 0;

    virtual bool updateField(const QString& table, const QString& field, const QVariant& value,
                             const QString& where) = 0;
    virtual bool updateHash(const QString& table, const QHash<QString, QVariant>& values,
                            const QString& where) = 0;
    virtual bool update(const QString& table, const QStringList& fields,
                        const QVariantList& values, const QString& where) = 0;
    virtual bool updateRecord(const QString& table, const QSqlRecord& record,
                              const QString& where) = 0;

    virtual bool exec(const QString& sql) = 0;
    virtual bool execList(const QStringList& statements, bool stopOnError) = 0;

    virtual bool replaceRecord(const QString& table, const QSqlRecord& record) = 0;
    virtual bool replaceHash(const QString& table, const QHash<QString, QVariant>& values) = 0;
    virtual bool replace(const QString& table, const QStringList& fields,
                         const QVariantList& values) = 0;

    // The largest "id" of the table plus 1; 1 for an empty table, 0 on failure.
    virtual int nextId(const QString& table) = 0;
    virtual qint64 lastInsertId() = 0;
    virtual void setSilent(bool silent) = 0;
    virtual qint64 nextValue(const QString& table, const QString& field,
                             const QString& where) = 0;
    virtual bool exists(const QString& table, const QSqlRecord& record,
                        const QStringList& excludedFields) = 0;
};
