#pragma once

#include "databaseApi/api/icommonbasedb.h"

// The document attribute-values facade; it offers only the transaction
// operations.
class IDocAttrValues : public virtual ICommonBaseDb
{
public:
    virtual ~IDocAttrValues() = default;
};
