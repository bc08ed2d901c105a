/*
 * Adds a column with ALTER TABLE, after apply has looked the name up in the table's own column
 * list. SQLite has no IF NOT EXISTS for ADD COLUMN, so that lookup is what lets the patch run
 * twice.
 */
#include "Utils/DbUpdater/columncreator.h"

#include <QSqlRecord>

#include "databaseApi/database.h"
#include "databaseApi/api/ismetadb.h"
#include "logging.h"

ColumnCreator::ColumnCreator(const QString& table, const QString& column, const QString& type)
    : m_table(table)
    , m_column(column)
    , m_type(type)
{
}

bool ColumnCreator::apply(QSqlDatabase* db)
{
    if (columnExists(db)) {
        LOG_ERR << "Column already exists:" << m_table << m_column;
        return true;
    }
    return Database::instance()->getSmetaDb(db)->exec(
        QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3;").arg(m_table, m_column, m_type));
}

bool ColumnCreator::columnExists(QSqlDatabase* db) const
{
    QList<QSqlRecord> columns;
    Database::instance()->getSmetaDb(db)->selectRecords(
        QStringLiteral("PRAGMA table_info(%1)").arg(m_table), &columns);
    for (const QSqlRecord& column : qAsConst(columns)) {
        // SQLite ignores letter case in column names, so an exact comparison would miss a
        // duplicate.
        if (column.value(QStringLiteral("name")).toString().compare(m_column, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
