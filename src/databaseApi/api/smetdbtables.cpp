/*
 * Builds the table set by handing its query object to DatabaseBase.
 */
#include "databaseApi/api/smetdbtables.h"

SmetDbTables::SmetDbTables(const QSharedPointer<IDatabaseQuery>& query)
    : DatabaseBase(query)
{
}
