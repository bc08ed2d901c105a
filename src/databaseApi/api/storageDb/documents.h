/*
 * Declares the facade over the documents table, with the shared query objects kept in DbApiBase.
 */
#pragma once

#include <QSharedPointer>

#include "databaseApi/api/dbapibase.h"
#include "databaseApi/api/storageDb/idocuments.h"

class IDocumentsTable;

class Documents : public IDocuments, public DbApiBase
{
public:
    Documents(const QSharedPointer<IDatabaseQuery>& query,
              const QSharedPointer<IQueryApi>& queryApi,
              const QSharedPointer<IDocumentsTable>& documentsTable);
    ~Documents() override;

private:
    /* Shared ownership keeps the table alive as long as this facade. */
    QSharedPointer<IDocumentsTable> documentsTable;
};
