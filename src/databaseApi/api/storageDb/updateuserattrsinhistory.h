#pragma once

#include "Utils/DbUpdater/databasepatch.h"

// Renumbers the attribute items of attribute-change history entries and drops
// those entries of documents of kind 30.
class UpdateUserAttrsInHistory : public NonBreakerPatch
{
public:
    bool apply(QSqlDatabase* db) override;
};
