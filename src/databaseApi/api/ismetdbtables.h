#pragma once

// A table set of the general API; it has no operations of its own.
class ISmetDbTables
{
public:
    virtual ~ISmetDbTables() = default;
};
