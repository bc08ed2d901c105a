/*
 * Builds the table set by handing its query object to DatabaseBase.
 */
#include "databaseApi/api/smetatables.h"

SmetaTables::SmetaTables(const QSharedPointer<IDatabaseQuery>& query)
    : DatabaseBase(query)
{
}
