/*
 * Forwards both constructor arguments to DbApiBase, which is all the documents table class does
 * itself.
 */
#include "databaseApi/api/storageDb/table/documentstable.h"

#include "databaseApi/api/storageDb/iqueryapi.h"

DocumentsTable::DocumentsTable(const QSharedPointer<IDatabaseQuery>& query,
                               const QSharedPointer<IQueryApi>& queryApi)
    : DbApiBase(query, queryApi)
{
}

DocumentsTable::~DocumentsTable() = default;
