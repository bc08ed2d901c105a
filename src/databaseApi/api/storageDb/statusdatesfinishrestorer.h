#pragma once

#include "Utils/DbUpdater/databasepatch.h"

// Computes the missing deadlines (status_date_finish) of documents under check,
// counting working days of the holidays calendar.
class StatusDatesFinishRestorer : public NonBreakerPatch
{
public:
    bool apply(QSqlDatabase* db) override;
};
