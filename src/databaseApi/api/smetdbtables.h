/*
 * Joins the empty ISmetDbTables interface to DatabaseBase, which receives the query object.
 */
#pragma once

#include "databaseApi/api/databasebase.h"
#include "databaseApi/api/ismetdbtables.h"

class SmetDbTables : public ISmetDbTables, public DatabaseBase
{
public:
    explicit SmetDbTables(const QSharedPointer<IDatabaseQuery>& query);
};
