#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QSqlField>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>

class QDebug;
class QSqlDatabase;
class QSqlError;
class QSqlQuery;

// Runs single SQL statements on a caller's open connection and reports every
// failure the same way: an error line and, unless the instance is silent, the
// `message` signal that the administration window shows as an error box.
//
// Table names, column names and where conditions are written into the text as
// given: they come from the program, never from input. Values are always bound.
class SqlUtils : public QObject
{
    Q_OBJECT

public:
    // The process-wide silent (true) or reporting (false) instance.
    static SqlUtils* instance(bool silent);

    void setSilent(bool silent);
    bool isSilent() const;

    // Reading helpers. db may be null: the helper then logs and fails.
    bool selectRecords(QSqlDatabase* db, const QString& sql, QList<QSqlRecord>* records);
    // The same with values bound to the statement's named placeholders
    // (":login" for the key "login").
    bool selectRecords(QSqlDatabase* db, const QString& sql, const QVariantMap& values,
                       QList<QSqlRecord>* records);
    bool selectRows(QSqlDatabase* db, const QString& sql, QList<QVariantList>* rows);
    bool selectRowsAsStrings(QSqlDatabase* db, const QString& sql, QList<QStringList>* rows);
    bool selectRecordsByKey(QSqlDatabase* db, const QString& sql, const QString& keyColumn,
                            QHash<qint64, QSqlRecord>* byKey);
    bool selectRecordsByKeyIndex(QSqlDatabase* db, const QString& sql, int keyIndex,
                                 QHash<qint64, QSqlRecord>* byKey);
    bool selectValue(QSqlDatabase* db, const QString& sql, QVariant* value);
    bool selectLongLong(QSqlDatabase* db, const QString& sql, qint64* value);
    bool selectInt(QSqlDatabase* db, const QString& sql, int* value);
    bool selectDouble(QSqlDatabase* db, const QString& sql, double* value);
    bool selectString(QSqlDatabase* db, const QString& sql, QString* value);
    bool selectFirstRecord(QSqlDatabase* db, const QString& sql, QSqlRecord* record);
    bool selectFirstRow(QSqlDatabase* db, const QString& sql, QVariantList* values);
    bool selectFirstRowAsStrings(QSqlDatabase* db, const QString& sql, QStringList* values);

    // The column named `column` of every row, converted by `convert`
    // (asString, asInt, asDouble, asLongLong below).
    template<typename T>
    bool selectColumn(QSqlDatabase* db, const QString& sql, const QString& column,
                      T (*convert)(const QVariant&), QList<T>* values);

    static QString asString(const QVariant& value) { return value.toString(); }
    static int asInt(const QVariant& value) { return value.toInt(); }
    static double asDouble(const QVariant& value) { return value.toDouble(); }
    static qint64 asLongLong(const QVariant& value) { return value.toLongLong(); }

    // The same by column position; a row without that column gives 0 or "".
    bool selectColumnStringsAt(QSqlDatabase* db, const QString& sql, int column, QStringList* values);
    bool selectColumnIntsAt(QSqlDatabase* db, const QString& sql, int column, QList<int>* values);
    bool selectColumnLongLongsAt(QSqlDatabase* db, const QString& sql, int column, QList<qint64>* values);
    bool selectColumnDoublesAt(QSqlDatabase* db, const QString& sql, int column, QList<double>* values);
    // "(1,2,3)" for an IN condition. Only whole numbers go into the text: a
    // value that is not one makes the call fail with an empty list.
    bool selectColumnInList(QSqlDatabase* db, const QString& sql, int column, QString* list);

    qint64 lastInsertRowId(QSqlDatabase* db);
    // Largest value plus 1; 1 for an empty table (or no matching row); 0 on failure.
    qint64 nextId(QSqlDatabase* db, const QString& table, const QString& field);
    qint64 nextValue(QSqlDatabase* db, const QString& table, const QString& field, const QString& where);
    bool exists(QSqlDatabase* db, const QString& table, const QSqlRecord& record,
                const QStringList& excludedFields);
    // The rows selected by where and all their descendants, keyed by id.
    // The walk stops at rows already visited, so a parent cycle ends it.
    bool loadOrderedTree(QSqlDatabase* db, const QString& table, const QPair<QString, QString>& columns,
                         const QString& where, QMap<qint64, QSqlRecord>* tree);

    // Writing helpers.
    bool exec(QSqlDatabase* db, const QString& sql);
    bool execList(QSqlDatabase* db, const QStringList& statements, bool stopOnError);
    // With rowId, the new row's id goes there (0 when it has none).
    bool insert(QSqlDatabase* db, const QString& table, const QStringList& fields, const QVariantList& values,
                qint64* rowId = nullptr);
    bool insertStrings(QSqlDatabase* db, const QString& table, const QStringList& fields,
                       const QStringList& values);
    bool insertRecord(QSqlDatabase* db, const QString& table, const QSqlRecord& record);
    bool insertHash(QSqlDatabase* db, const QString& table, const QHash<QString, QVariant>& values,
                    qint64* rowId = nullptr);
    bool insertFields(QSqlDatabase* db, const QString& table, const QList<QSqlField>& fields);
    // The new row's id; an invalid QVariant after a failed statement,
    // QVariant(false) for a null connection.
    QVariant insertMap(QSqlDatabase* db, const QString& table, const QMap<QString, QVariant>& values);
    bool replace(QSqlDatabase* db, const QString& table, const QStringList& fields, const QVariantList& values);
    bool replaceRecord(QSqlDatabase* db, const QString& table, const QSqlRecord& record);
    bool replaceHash(QSqlDatabase* db, const QString& table, const QHash<QString, QVariant>& values);
    // An empty where updates every row.
    bool update(QSqlDatabase* db, const QString& table, const QStringList& fields, const QVariantList& values,
                const QString& where);
    bool updateField(QSqlDatabase* db, const QString& table, const QString& field, const QVariant& value,
                     const QString& where);
    bool updateHash(QSqlDatabase* db, const QString& table, const QHash<QString, QVariant>& values,
                    const QString& where);
    bool updateRecord(QSqlDatabase* db, const QString& table, const QSqlRecord& record, const QString& where);

    void reportError(const QString& description, QSqlQuery* query, QSqlDatabase* db);
    // The error of the last failure reported on the calling thread, by any
    // instance, cleared by the call: a caller that is only told "false" (a
    // schema upgrade) can still name SQLite's reason.
    static QSqlError takeLastReportedError();
    static QVariantList recordValues(const QSqlRecord& record);
    // Another connection kept the database locked past the busy wait.
    static bool isBusy(const QSqlError& error);

    // Makes an instance silent for a scope. A guard on an instance that
    // another guard already holds does nothing.
    class SilentGuard
    {
    public:
        explicit SilentGuard(SqlUtils* utils);
        ~SilentGuard();
        void release();
        void rearm();

    private:
        Q_DISABLE_COPY(SilentGuard)
        SqlUtils* m_utils;
        bool m_saved = false;
        bool m_armed = false;
    };

signals:
    void message(const QString& caption, const QString& text);

private:
    SqlUtils() = default;
    Q_DISABLE_COPY(SqlUtils)

    // Within a SqlStatementReuse the statement is prepared once for all
    // its rows.
    bool writeRow(QSqlDatabase* db, const QString& verb, const QString& table, const QStringList& fields,
                  const QVariantList& values, const QString& prepareFailure, qint64* rowId = nullptr);
    qint64 maxPlusOne(QSqlDatabase* db, const QString& sql);

    std::atomic<bool> silent{false};
};

QDebug operator<<(QDebug debug, const QSqlQuery& query);

template<typename T>
bool SqlUtils::selectColumn(QSqlDatabase* db, const QString& sql, const QString& column,
                            T (*convert)(const QVariant&), QList<T>* values)
{
    values->clear();
    QList<QSqlRecord> records;
    if (!selectRecords(db, sql, &records))
        return false;
    values->reserve(records.size());
    for (const QSqlRecord& record : qAsConst(records))
        values->append(convert(record.value(column)));
    return true;
}
