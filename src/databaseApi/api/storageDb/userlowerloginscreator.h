#pragma once

#include "Utils/DbUpdater/databasepatch.h"

// Fills users.login_lower for the existing users.
class UserLowerLoginsCreator : public NonBreakerPatch
{
public:
    bool apply(QSqlDatabase* db) override;
};
