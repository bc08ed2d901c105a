#pragma once

#include "Utils/DbUpdater/databasepatch.h"

// Creates the company "Наша организация" above every entry at the top of the
// users tree, with its status schema.
class SuperGroupCreator : public NonBreakerPatch
{
public:
    bool apply(QSqlDatabase* db) override;
};
