#pragma once

#include <QString>

// The query-API object every storage table and facade holds. Kept for the
// shape of the storage set; nothing in the system calls these operations.
class IQueryApi
{
public:
    virtual ~IQueryApi() = default;

    virtual void prepare(const QString& text) = 0;
    virtual void bind(const QString& name, const QString& value) = 0;
    virtual void reset() = 0;

    virtual QString text() const = 0;
    virtual QString lastError() const = 0;
    virtual QString tableName() const = 0;
    virtual QString fieldName(int index) const = 0;
};
