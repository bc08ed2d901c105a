#pragma once

#include "Utils/DbUpdater/databasepatch.h"

// Rebuilds access_history with a row id and the journal columns.
class AccessHistoryPrimaryKeyChanger : public BreakerPatch
{
public:
    bool apply(QSqlDatabase* db) override;
};
