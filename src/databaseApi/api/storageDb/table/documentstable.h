/*
 * Joins the documents interface to DbApiBase, declaring only the constructor that feeds it and a
 * destructor.
 */
#pragma once

#include "databaseApi/api/dbapibase.h"
#include "databaseApi/api/storageDb/table/idocumentstable.h"

class DocumentsTable : public IDocumentsTable, public DbApiBase
{
public:
    DocumentsTable(const QSharedPointer<IDatabaseQuery>& query,
                   const QSharedPointer<IQueryApi>& queryApi);
    ~DocumentsTable() override;
};
