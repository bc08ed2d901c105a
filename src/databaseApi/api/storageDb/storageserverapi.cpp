/*
 * Implements the query interface with no state behind it: text given to prepare or bind is
 * dropped, and each getter returns a null QString whatever was called before.
 */
#include "databaseApi/api/storageDb/storageserverapi.h"

StorageServerApi::~StorageServerApi() = default;

void StorageServerApi::prepare(const QString&)
{
}

void StorageServerApi::bind(const QString&, const QString&)
{
}

void StorageServerApi::reset()
{
}

QString StorageServerApi::text() const
{
    return QString();
}

QString StorageServerApi::lastError() const
{
    return QString();
}

QString StorageServerApi::tableName() const
{
    return QString();
}

QString StorageServerApi::fieldName(int) const
{
    return QString();
}
