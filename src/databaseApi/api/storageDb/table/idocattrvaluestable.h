#pragma once

#include "databaseApi/api/icommonbasedb.h"

// The document attribute-values table; it has no operations beyond the
// transaction ones.
class IDocAttrValuesTable : public virtual ICommonBaseDb
{
public:
    virtual ~IDocAttrValuesTable() = default;
};
