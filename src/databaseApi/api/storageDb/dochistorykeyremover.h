#pragma once

#include "Utils/DbUpdater/databasepatch.h"

// Rebuilds doc_history without its key on (doc_id, user_id, date), keeping
// every row.
class DocHistoryKeyRemover : public BreakerPatch
{
public:
    bool apply(QSqlDatabase* db) override;
};
