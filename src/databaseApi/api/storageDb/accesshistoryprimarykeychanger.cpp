/*
 * Passes the rebuild described by kAccessHistoryRebuild to StorageSchema and returns its result.
 */
#include "accesshistoryprimarykeychanger.h"

#include "storageschema.h"

bool AccessHistoryPrimaryKeyChanger::apply(QSqlDatabase* db)
{
    return StorageSchema::rebuildTable(db, StorageSchema::kAccessHistoryRebuild);
}
