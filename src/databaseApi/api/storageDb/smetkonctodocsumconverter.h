#pragma once

#include <QString>

#include "Utils/DbUpdater/databasepatch.h"

// Adds documents.sum, fills it from the old doc_params rows and drops doc_params.
class SmetKoncToDocSumConverter : public BreakerPatch
{
public:
    bool apply(QSqlDatabase* db) override;

    // The estimate's sum held in an old "smet_konc" text, with two decimals.
    static QString sumFromKonc(const QString& text);
};
