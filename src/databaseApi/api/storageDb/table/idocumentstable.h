#pragma once

#include "databaseApi/api/icommonbasedb.h"

// The documents table; it has no operations beyond the transaction ones.
class IDocumentsTable : public virtual ICommonBaseDb
{
public:
    virtual ~IDocumentsTable() = default;
};
