/*
 * Runs the stored statement as it stands; its success is the patch's result.
 */
#include "Utils/DbUpdater/simpleupdater.h"

#include "databaseApi/database.h"
#include "databaseApi/api/ismetadb.h"

SimpleUpdater::SimpleUpdater(const QString& sql)
    : m_sql(sql)
{
}

bool SimpleUpdater::apply(QSqlDatabase* db)
{
    return Database::instance()->getSmetaDb(db)->exec(m_sql);
}
