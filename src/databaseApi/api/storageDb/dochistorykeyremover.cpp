/*
 * Passes the rebuild described by kDocHistoryRebuild to StorageSchema and returns its result.
 */
#include "dochistorykeyremover.h"

#include "storageschema.h"

bool DocHistoryKeyRemover::apply(QSqlDatabase* db)
{
    return StorageSchema::rebuildTable(db, StorageSchema::kDocHistoryRebuild);
}
