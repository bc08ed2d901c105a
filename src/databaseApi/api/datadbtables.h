/*
 * Joins the empty table-set interface to DatabaseBase, which brings transactions and the query.
 */
#pragma once

#include "databaseApi/api/databasebase.h"
#include "databaseApi/api/idatadbtables.h"

class DataDbTables : public IDataDbTables, public DatabaseBase
{
public:
    explicit DataDbTables(const QSharedPointer<IDatabaseQuery>& query);
};
