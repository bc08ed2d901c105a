#pragma once

#include <QString>

#include "Utils/DbUpdater/databasepatch.h"

// Adds a column unless the table has one of that name in any letter case;
// an existing column counts as success, so a packet can run again.
class ColumnCreator : public BreakerPatch
{
public:
    // type is the declaration after the name and may carry a DEFAULT clause.
    ColumnCreator(const QString& table, const QString& column, const QString& type);

    bool apply(QSqlDatabase* db) override;

private:
    bool columnExists(QSqlDatabase* db) const;

    QString m_table;
    QString m_column;
    QString m_type;
};
