/*
 * Runs the user_activity rebuild described in StorageSchema and passes its result on.
 */
#include "useractivityprimarykeychanger.h"

#include "storageschema.h"

bool UserActivityPrimaryKeyChanger::apply(QSqlDatabase* db)
{
    return StorageSchema::rebuildTable(db, StorageSchema::kUserActivityRebuild);
}
