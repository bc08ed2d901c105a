/*
 * Wires up the facade: the query and query API go to DbApiBase, the table stays here.
 */
#include "databaseApi/api/storageDb/documents.h"

#include "databaseApi/api/storageDb/iqueryapi.h"
#include "databaseApi/api/storageDb/table/idocumentstable.h"

Documents::Documents(const QSharedPointer<IDatabaseQuery>& query,
                     const QSharedPointer<IQueryApi>& queryApi,
                     const QSharedPointer<IDocumentsTable>& documentsTable)
    : DbApiBase(query, queryApi)
    , documentsTable(documentsTable)
{
}

// Defined here, where the table type is complete.
Documents::~Documents() = default;
