/*
 * Passes the connection's query object to DatabaseBase, which keeps it.
 */
#include "databaseApi/api/datadbtables.h"

DataDbTables::DataDbTables(const QSharedPointer<IDatabaseQuery>& query)
    : DatabaseBase(query)
{
}
