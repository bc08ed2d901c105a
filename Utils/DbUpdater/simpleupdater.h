#pragma once

#include <QString>

#include "Utils/DbUpdater/databasepatch.h"

// One SQL statement of a packet.
class SimpleUpdater : public NonBreakerPatch
{
public:
    explicit SimpleUpdater(const QString& sql);

    bool apply(QSqlDatabase* db) override;

private:
    QString m_sql;
};
