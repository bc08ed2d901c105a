/*
 * Declares the facade over the attribute values table, with the shared query objects kept in
 * DbApiBase.
 */
#pragma once

#include <QSharedPointer>

#include "databaseApi/api/dbapibase.h"
#include "databaseApi/api/storageDb/idocattrvalues.h"

class IDocAttrValuesTable;

class DocAttrValues : public IDocAttrValues, public DbApiBase
{
public:
    DocAttrValues(const QSharedPointer<IDatabaseQuery>& query,
                  const QSharedPointer<IQueryApi>& queryApi,
                  const QSharedPointer<IDocAttrValuesTable>& attrValuesTable);
    ~DocAttrValues() override;

private:
    /* Shared ownership keeps the table alive as long as this facade. */
    QSharedPointer<IDocAttrValuesTable> attrValuesTable;
};
