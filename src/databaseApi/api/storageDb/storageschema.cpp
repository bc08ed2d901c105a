#include "storageschema.h"

#include "databaseApi/database.h"
#include "databaseApi/api/ismetadb.h"
#include "logging.h"

namespace StorageSchema {

QSharedPointer<ISmetaDb> smetaDb(QSqlDatabase* db)
{
    return Database::instance()->getSmetaDb(db);
}

bool rebuildTable(QSqlDatabase* db, const TableRebuild& rebuild)
{
    // No begin or commit here: the packet's one transaction holds the whole
    // rebuild, so a failure at any step leaves the old table as it was.
    const QSharedPointer<ISmetaDb> sdb = smetaDb(db);
    const char* const steps[] = {rebuild.rename, rebuild.create, rebuild.copy, rebuild.dropOld,
                                 rebuild.index};
    for (const char* step : steps) {
        if (!step)
            continue;
        if (!sdb->exec(QString::fromUtf8(step))) {
            LOG_ERR << DB_ERR << "table rebuild stopped at:" << step;
            return false;
        }
    }
    return true;
}

} // namespace StorageSchema
