/*
 * Wires up the facade: the query and query API go to DbApiBase, the table stays here.
 */
#include "databaseApi/api/storageDb/docattrvalues.h"

#include "databaseApi/api/storageDb/iqueryapi.h"
#include "databaseApi/api/storageDb/table/idocattrvaluestable.h"

DocAttrValues::DocAttrValues(const QSharedPointer<IDatabaseQuery>& query,
                             const QSharedPointer<IQueryApi>& queryApi,
                             const QSharedPointer<IDocAttrValuesTable>& attrValuesTable)
    : DbApiBase(query, queryApi)
    , attrValuesTable(attrValuesTable)
{
}

// Defined here, where the table type is complete.
DocAttrValues::~DocAttrValues() = default;
