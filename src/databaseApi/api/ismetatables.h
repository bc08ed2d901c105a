#pragma once

// A table set of the general API; it has no operations of its own.
class ISmetaTables
{
public:
    virtual ~ISmetaTables() = default;
};
