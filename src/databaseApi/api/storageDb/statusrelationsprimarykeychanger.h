#pragma once

#include "Utils/DbUpdater/databasepatch.h"

// Rebuilds status_relations with id_schema in its key.
class StatusRelationsPrimaryKeyChanger : public BreakerPatch
{
public:
    bool apply(QSqlDatabase* db) override;
};
