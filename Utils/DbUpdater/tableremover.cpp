/*
 * Drops the table without IF EXISTS, so the statement fails when the table is missing.
 */
#include "Utils/DbUpdater/tableremover.h"

#include "databaseApi/database.h"
#include "databaseApi/api/ismetadb.h"

TableRemover::TableRemover(const QString& table)
    : m_table(table)
{
}

bool TableRemover::apply(QSqlDatabase* db)
{
    return Database::instance()->getSmetaDb(db)->exec(QStringLiteral("DROP TABLE %1").arg(m_table));
}
