#pragma once

#include "Utils/DbUpdater/databasepatch.h"

// Creates the nine roles and turns the rights users held before roles into
// user_roles rows.
class UserRolesCreator : public NonBreakerPatch
{
public:
    bool apply(QSqlDatabase* db) override;
};
