#pragma once

#include "Utils/DbUpdater/databasepatch.h"

// Fills documents.smeta_indicators from the sum of each estimate.
class UpdateSmetaIndicators : public NonBreakerPatch
{
public:
    bool apply(QSqlDatabase* db) override;
};
