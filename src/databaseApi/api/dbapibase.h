#pragma once

#include <QSharedPointer>

#include "databaseApi/api/databasebase.h"

// The query-API object of the storage set; defined with the storage API.
class IQueryApi;

// Base of the storage tables and storage facades.
class DbApiBase : public DatabaseBase
{
public:
    DbApiBase(const QSharedPointer<IDatabaseQuery>& query,
              const QSharedPointer<IQueryApi>& queryApi);
    ~DbApiBase() override;

protected:
    QSharedPointer<IQueryApi> queryApi;
};
