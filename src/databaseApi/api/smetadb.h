/*
 * Declares the class that joins the ISmetaDb interface to DatabaseBase, which takes the query
 * object. Callers work through the interface, while the overrides reach the database through the
 * inherited query member. The only state added here is three shared pointers to table sets, set
 * once in the constructor and handed out by the getters. An operation added to the interface needs
 * an override here that forwards it.
 */
#pragma once

#include "databaseApi/api/databasebase.h"
#include "databaseApi/api/ismetadb.h"

// The one implementation of the general API: forwards every call to the
// connection's query object.
class SmetaDb : public ISmetaDb, public DatabaseBase
{
public:
    // Takes shared ownership of all four objects. The query object is required; the table sets are
    // not used by this class itself, only returned.
    SmetaDb(const QSharedPointer<IDatabaseQuery>& query,
            const QSharedPointer<ISmetDbTables>& smetDbTables,
            const QSharedPointer<ISmetaTables>& smetaTables,
            const QSharedPointer<IDataDbTables>& dataDbTables);
    ~SmetaDb() override;

    // Acts on the query object rather than on this one, so other users of that query object are
    // affected as well.
    void setSilent(bool silent) override;
    QSharedPointer<ISmetDbTables> getSmetDbTables() override;
    QSharedPointer<ISmetaTables> getSmetaTables() override;
    QSharedPointer<IDataDbTables> getDataDbTables() override;
    // The bool results from here on are those of the query object, except for the insert methods,
    // which work theirs out from a returned number.
    bool execList(const QStringList& statements, bool stopOnError) override;
    bool replaceRecord(const QString& table, const QSqlRecord& record) override;
    bool selectRecords(const QString& sql, QList<QSqlRecord>* records) override;
    bool selectRows(const QString& sql, QList<QVariantList>* rows) override;
    bool selectRowsAsStrings(const QString& sql, QList<QStringList>* rows) override;
    bool selectRecordsByKey(const QString& sql, const QString& keyColumn,
                            QHash<qint64, QSqlRecord>* byKey) override;
    bool selectInt(const QString& sql, int* value) override;
    bool selectDouble(const QString& sql, double* value) override;
    bool selectString(const QString& sql, QString* value) override;
    bool selectValue(const QString& sql, QVariant* value) override;
    bool selectLongLong(const QString& sql, qint64* value) override;
    bool replaceHash(const QString& table, const QHash<QString, QVariant>& values) override;
    bool replace(const QString& table, const QStringList& fields,
                 const QVariantList& values) override;
    bool updateHash(const QString& table, const QHash<QString, QVariant>& values,
                    const QString& where) override;
    bool updateField(const QString& table, const QString& field, const QVariant& value,
                     const QString& where) override;
    bool update(const QString& table, const QStringList& fields, const QVariantList& values,
                const QString& where) override;
    bool updateRecord(const QString& table, const QSqlRecord& record,
                      const QString& where) override;
    // True for any number but -1 from the query object; the number itself is not passed on, and
    // the same holds for the four inserts that follow.
    bool insertRecord(const QString& table, const QSqlRecord& record) override;
    bool insertHash(const QString& table, const QHash<QString, QVariant>& values) override;
    bool insertMap(const QString& table, const QMap<QString, QVariant>& values) override;
    bool insert(const QString& table, const QStringList& fields,
                const QVariantList& values) override;
    bool insertStrings(const QString& table, const QStringList& fields,
                       const QStringList& values) override;
    bool selectColumnStrings(const QString& sql, const QString& column,
                             QStringList* values) override;
    bool selectColumnInts(const QString& sql, const QString& column,
                          QList<int>* values) override;
    bool selectColumnDoubles(const QString& sql, const QString& column,
                             QList<double>* values) override;
    bool selectColumnLongLongs(const QString& sql, const QString& column,
                               QList<qint64>* values) override;
    bool selectFirstRow(const QString& sql, QVariantList* values) override;
    bool selectFirstRowAsStrings(const QString& sql, QStringList* values) override;
    bool selectFirstRecord(const QString& sql, QSqlRecord* record) override;
    bool exec(const QString& sql) override;
    // The three methods returning qint64 pass the number through without turning a failure value
    // into anything else.
    qint64 nextId(const QString& table) override;
    qint64 lastInsertId() override;
    qint64 nextValue(const QString& table, const QString& field, const QString& where) override;
    bool exists(const QString& table, const QSqlRecord& record,
                const QStringList& excludedFields) override;

private:
    // Shared with whoever called the getters, so a set can outlive this object. As members of the
    // derived class they are released before the DatabaseBase part.
    QSharedPointer<ISmetDbTables> smetDbTables;
    QSharedPointer<ISmetaTables> smetaTables;
    QSharedPointer<IDataDbTables> dataDbTables;
};
