/*
 * Patch that drops one table, together with its rows and its indexes.
 */
#pragma once

#include <QString>

#include "Utils/DbUpdater/databasepatch.h"

class TableRemover : public BreakerPatch
{
public:
    explicit TableRemover(const QString& table);

    bool apply(QSqlDatabase* db) override;

private:
    QString m_table;
};
