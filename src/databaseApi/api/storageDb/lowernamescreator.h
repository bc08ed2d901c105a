#pragma once

#include "Utils/DbUpdater/databasepatch.h"

// Fills documents.name_lower from the names of the existing documents.
class LowerNamesCreator : public NonBreakerPatch
{
public:
    bool apply(QSqlDatabase* db) override;
};
