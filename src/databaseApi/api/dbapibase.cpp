/*
 * Stores the shared query API object beside the query that DatabaseBase holds.
 */
#include "databaseApi/api/dbapibase.h"

DbApiBase::DbApiBase(const QSharedPointer<IDatabaseQuery>& query,
                     const QSharedPointer<IQueryApi>& queryApi)
    : DatabaseBase(query)
    , queryApi(queryApi)
{
}

DbApiBase::~DbApiBase() = default;
