#pragma once

#include "databaseApi/api/icommonbasedb.h"

// The documents facade; it offers only the transaction operations.
class IDocuments : public virtual ICommonBaseDb
{
public:
    virtual ~IDocuments() = default;
};
