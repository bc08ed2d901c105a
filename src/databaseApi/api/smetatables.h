/*
 * Joins the empty ISmetaTables interface to DatabaseBase, which receives the query object.
 */
#pragma once

#include "databaseApi/api/databasebase.h"
#include "databaseApi/api/ismetatables.h"

class SmetaTables : public ISmetaTables, public DatabaseBase
{
public:
    explicit SmetaTables(const QSharedPointer<IDatabaseQuery>& query);
};
