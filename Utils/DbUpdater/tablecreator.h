#pragma once

#include <QString>

#include "Utils/DbUpdater/databasepatch.h"

// Creates a table unless it exists, so a packet can run again.
class TableCreator : public BreakerPatch
{
public:
    TableCreator(const QString& table, const QString& columns);

    bool apply(QSqlDatabase* db) override;

private:
    QString m_table;
    QString m_columns;
};
