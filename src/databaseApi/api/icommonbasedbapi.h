#pragma once

class ICommonBaseDbApi
{
public:
    virtual int intValue() = 0;

protected:
    // Objects are never deleted through this interface.
    ~ICommonBaseDbApi() = default;
};
