/*
 * Builds one CREATE TABLE statement; a table that already exists keeps its columns, even when they
 * differ from the list.
 */
#include "Utils/DbUpdater/tablecreator.h"

#include "databaseApi/database.h"
#include "databaseApi/api/ismetadb.h"

TableCreator::TableCreator(const QString& table, const QString& columns)
    : m_table(table)
    , m_columns(columns)
{
}

bool TableCreator::apply(QSqlDatabase* db)
{
    return Database::instance()->getSmetaDb(db)->exec(
        QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)").arg(m_table, m_columns));
}
