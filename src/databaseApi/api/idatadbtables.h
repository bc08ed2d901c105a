#pragma once

// A table set of the general API; it has no operations of its own.
class IDataDbTables
{
public:
    virtual ~IDataDbTables() = default;
};
