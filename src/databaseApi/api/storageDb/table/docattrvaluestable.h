/*
 * Joins the attribute-values interface to DbApiBase and declares nothing beyond a constructor and
 * a destructor.
 */
#pragma once

#include "databaseApi/api/dbapibase.h"
#include "databaseApi/api/storageDb/table/idocattrvaluestable.h"

class DocAttrValuesTable : public IDocAttrValuesTable, public DbApiBase
{
public:
    DocAttrValuesTable(const QSharedPointer<IDatabaseQuery>& query,
                       const QSharedPointer<IQueryApi>& queryApi);
    ~DocAttrValuesTable() override;
};
