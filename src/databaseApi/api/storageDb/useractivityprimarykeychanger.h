#pragma once

#include "Utils/DbUpdater/databasepatch.h"

// Rebuilds user_activity with checker_id in its key.
class UserActivityPrimaryKeyChanger : public BreakerPatch
{
public:
    bool apply(QSqlDatabase* db) override;
};
