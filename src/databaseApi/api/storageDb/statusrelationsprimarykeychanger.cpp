/*
 * Hands the status_relations statements to the shared table rebuild and returns its result.
 */
#include "statusrelationsprimarykeychanger.h"

#include "storageschema.h"

bool StatusRelationsPrimaryKeyChanger::apply(QSqlDatabase* db)
{
    return StorageSchema::rebuildTable(db, StorageSchema::kStatusRelationsRebuild);
}
