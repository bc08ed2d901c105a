/*
 * Implements the database-independent part of IDatabaseQuery on top of a borrowed connection. It
 * leaves lastInsertId unimplemented, so the class stays abstract and a subclass supplies the query
 * that its database understands. The public methods go through the protected helpers() and
 * connection(), and subclasses use the same two, which keeps the thread check and the silent flag
 * in force for their statements too.
 */
#pragma once

#include "databaseApi/idatabasequery.h"

// Pointers are all this header needs of these two classes, so their full headers stay in the
// source files.
class QSqlDatabase;
class SqlUtils;

// Forwards every operation to the statement helpers on the helper instance
// that the silent flag selects. The connection is not owned: it is never
// closed or deleted here.
class DatabaseQuery : public IDatabaseQuery
{
public:
    // Stores the pointer only, so the QSqlDatabase object must outlive this one. Null is accepted:
    // connection() then returns null and the transaction methods report failure.
    explicit DatabaseQuery(QSqlDatabase* db);
    ~DatabaseQuery() override;

    bool transaction() override;
    // Only Began obliges the caller to commit or roll back; after CallersOpen the outer
    // transaction goes on and is ended by its owner.
    WriteBegin beginWrite() override;
    bool commit() override;
    bool rollback() override;

    bool selectRecords(const QString& sql, QList<QSqlRecord>* records) override;
    // Prefer this overload whenever a value is not a constant of the program, since binding keeps
    // the value out of the SQL text.
    bool selectRecords(const QString& sql, const QVariantMap& values, QList<QSqlRecord>* records) override;
    bool selectRows(const QString& sql, QList<QVariantList>* rows) override;
    bool selectRowsAsStrings(const QString& sql, QList<QStringList>* rows) override;
    bool selectRecordsByKey(const QString& sql, const QString& keyColumn,
                            QHash<qint64, QSqlRecord>* byKey) override;
    bool selectRecordsByKeyIndex(const QString& sql, int keyIndex,
                                 QHash<qint64, QSqlRecord>* byKey) override;
    bool selectLongLong(const QString& sql, qint64* value) override;
    bool selectValue(const QString& sql, QVariant* value) override;
    bool selectString(const QString& sql, QString* value) override;
    bool selectDouble(const QString& sql, double* value) override;
    bool selectInt(const QString& sql, int* value) override;
    bool selectFirstRow(const QString& sql, QVariantList* values) override;
    bool selectFirstRowAsStrings(const QString& sql, QStringList* values) override;
    bool selectFirstRecord(const QString& sql, QSqlRecord* record) override;
    bool selectColumnStrings(const QString& sql, const QString& column,
                             QStringList* values) override;
    bool selectColumnInts(const QString& sql, const QString& column,
                          QList<int>* values) override;
    bool selectColumnDoubles(const QString& sql, const QString& column,
                             QList<double>* values) override;
    bool selectColumnLongLongs(const QString& sql, const QString& column,
                               QList<qint64>* values) override;

    // The ids are narrowed to int in all five inserts, although the database side works with
    // qint64.
    int insertRecord(const QString& table, const QSqlRecord& record) override;
    int insertHash(const QString& table, const QHash<QString, QVariant>& values) override;
    int insertMap(const QString& table, const QMap<QString, QVariant>& values) override;
    int insert(const QString& table, const QStringList& fields,
               const QVariantList& values) override;
    int insertStrings(const QString& table, const QStringList& fields,
                      const QStringList& values) override;

    bool updateField(const QString& table, const QString& field, const QVariant& value,
                     const QString& where) override;
    bool updateHash(const QString& table, const QHash<QString, QVariant>& values,
                    const QString& where) override;
    bool update(const QString& table, const QStringList& fields, const QVariantList& values,
                const QString& where) override;
    bool updateRecord(const QString& table, const QSqlRecord& record,
                      const QString& where) override;

    bool exec(const QString& sql) override;
    bool execList(const QStringList& statements, bool stopOnError) override;

    bool replaceRecord(const QString& table, const QSqlRecord& record) override;
    bool replaceHash(const QString& table, const QHash<QString, QVariant>& values) override;
    bool replace(const QString& table, const QStringList& fields,
                 const QVariantList& values) override;

    int nextId(const QString& table) override;
    // Changes the choice of helper for later calls on this object only; other query objects keep
    // their own flag.
    void setSilent(bool silent) override;
    qint64 nextValue(const QString& table, const QString& field, const QString& where) override;
    bool exists(const QString& table, const QSqlRecord& record,
                const QStringList& excludedFields) override;

protected:
    // Not owned by the caller. Fetch it for each statement instead of keeping it, or a later
    // setSilent has no effect on the kept pointer.
    SqlUtils* helpers() const;
    // The connection when the calling thread owns it. A connection may only be
    // used by the thread that opened it, so any other thread gets null, which
    // every helper refuses with its "db is null" failure.
    QSqlDatabase* connection() const;

    // Subclasses should go through connection() and not read this directly, because the pointer
    // itself carries no thread check.
    QSqlDatabase* db;
    // False from the constructor on, until setSilent changes it.
    bool silent;

private:
    // Must directly follow the insert on the same connection, with the insert's own result as the
    // argument.
    int idAfterInsert(bool inserted);
};
