#pragma once

#include <QString>

// Hook that the connection manager calls on a database file before opening it.
class IFilesPreparer
{
public:
    virtual ~IFilesPreparer() = default;

    virtual bool prepare(const QString& path) = 0;
    virtual QString preparedPath(const QString& path) = 0;
    virtual QString originalPath(const QString& path) = 0;
    virtual bool exists(const QString& path) = 0;
    virtual bool remove(const QString& path) = 0;
    virtual bool release(const QString& path) = 0;
    virtual bool copy(const QString& source, const QString& target) = 0;
};
