/*
 * Implements intValue() once, over a virtual base that descendants share.
 */
#pragma once

#include "databaseApi/api/icommonbasedbapi.h"

class CommonBaseDbApi : public virtual ICommonBaseDbApi
{
public:
    // Always -1.
    int intValue() override;

protected:
    ~CommonBaseDbApi() = default;
};
