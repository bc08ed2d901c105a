/*
 * Copies rows from database tables into a map keyed by table name and writes them back with
 * REPLACE. The map is the only state: load and merge add to it, and flush leaves it filled until
 * clear.
 */
#include "Utils/Sql/memorytables.h"

#include "Utils/Sql/sqlutils.h"
#include "logging.h"

#include <QSqlDatabase>

bool MemoryTables::load(QSqlDatabase* db, const QString& table, const QString& where)
{
    QList<QSqlRecord> records;
    const QString sql = QStringLiteral("SELECT * FROM %1 WHERE %2").arg(table, where);
    if (!SqlUtils::instance(true)->selectRecords(db, sql, &records))
        return false;
    for (const QSqlRecord& record : qAsConst(records))
        m_rows.insert(table, record);
    // A failed read and an empty result both give false.
    return !records.isEmpty();
}

void MemoryTables::flush(QSqlDatabase* db)
{
    if (!db) {
        LOG_ERR << "db" << "is null";
        return;
    }
    SqlUtils* utils = SqlUtils::instance(true);
    db->transaction();
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it)
        utils->replaceRecord(db, it.key(), it.value());
    db->commit();
}

void MemoryTables::merge(const MemoryTables& other)
{
    // A row held on both sides is then held twice.
    m_rows.unite(other.m_rows);
}

void MemoryTables::clear()
{
    m_rows.clear();
}
