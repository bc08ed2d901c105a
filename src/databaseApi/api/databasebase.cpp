/*
 * Forwards transactions to the shared query object and offers helpers that build increment
 * statements and records and collect rows under one key.
 */
#include "databaseApi/api/databasebase.h"

#include <QSqlField>
#include <QStringList>

DatabaseBase::DatabaseBase(const QSharedPointer<IDatabaseQuery>& query)
    : query(query)
{
}

DatabaseBase::~DatabaseBase() = default;

bool DatabaseBase::begin()
{
    return query->transaction();
}

bool DatabaseBase::commit()
{
    return query->commit();
}

bool DatabaseBase::rollback()
{
    return query->rollback();
}

QString DatabaseBase::incrementSql(const QString& table, const QHash<QString, QVariant>& increments)
{
    QStringList assignments;
    assignments.reserve(increments.size());
    // One arg() call fills all three %1, so a key "cnt" gives "cnt=cnt+:cnt". An empty hash leaves
    // "set " with nothing after it, so callers need at least one increment.
    for (auto it = increments.cbegin(); it != increments.cend(); ++it)
        assignments.append(QStringLiteral("%1=%1+:%1").arg(it.key()));
    return QStringLiteral("update %1 set ").arg(table) + assignments.join(QStringLiteral(", "));
}

void DatabaseBase::hashToRecord(const QHash<QString, QVariant>& values, QSqlRecord* record)
{
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // The field must exist first: setValue() by name has no effect on a field the record
        // lacks.
        record->append(QSqlField(it.key()));
        record->setValue(it.key(), it.value());
    }
}

bool DatabaseBase::selectRecordsUnderKey(const QString& sql, const QString& key,
                                         QMultiMap<QString, QSqlRecord>* out)
{
    // Rows are gathered locally, so a failed select leaves out untouched.
    QList<QSqlRecord> records;
    if (!query->selectRecords(sql, &records))
        return false;
    for (const QSqlRecord& record : qAsConst(records))
        out->insert(key, record);
    return true;
}
