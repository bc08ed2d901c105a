#pragma once

// The transaction interface of every database API object.
class ICommonBaseDb
{
public:
    virtual bool begin() = 0;
    virtual bool commit() = 0;
    virtual bool rollback() = 0;

protected:
    // Objects are never deleted through this interface.
    ~ICommonBaseDb() = default;
};
