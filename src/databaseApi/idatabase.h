#pragma once

#include <QSharedPointer>

class QSqlDatabase;
class ISmetaDb;
class IStorageDb;

// The registry of per-connection database API objects.
class IDatabase
{
public:
    virtual ~IDatabase() = default;

    virtual QSharedPointer<ISmetaDb> getSmetaDb(QSqlDatabase* db) = 0;
    virtual QSharedPointer<IStorageDb> getStorageDb(QSqlDatabase* db) = 0;
};
