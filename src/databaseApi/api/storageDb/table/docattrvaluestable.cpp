/*
 * Hands the query object and the query API to DbApiBase; the class keeps nothing of its own.
 */
#include "databaseApi/api/storageDb/table/docattrvaluestable.h"

#include "databaseApi/api/storageDb/iqueryapi.h"

DocAttrValuesTable::DocAttrValuesTable(const QSharedPointer<IDatabaseQuery>& query,
                                       const QSharedPointer<IQueryApi>& queryApi)
    : DbApiBase(query, queryApi)
{
}

DocAttrValuesTable::~DocAttrValuesTable() = default;
