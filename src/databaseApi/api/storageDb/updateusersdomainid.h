#pragma once

#include "Utils/DbUpdater/databasepatch.h"

// Moves the domain account of the settings into the domains table and links
// the users to it, when domain authentication is on.
class UpdateUsersDomainId : public NonBreakerPatch
{
public:
    bool apply(QSqlDatabase* db) override;
};
