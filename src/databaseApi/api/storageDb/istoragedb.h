#pragma once

#include <QSharedPointer>

#include "databaseApi/api/icommonbasedb.h"
#include "databaseApi/api/icommonbasedbapi.h"

class IDatabaseQuery;
class IUsersAndAdmins;
class IDocuments;
class IDocAttrValues;

// The storage API of one connection: the entry to the storage database's
// tables. Obtained from the registry (Database::getStorageDb) and used only
// on the thread that owns the connection. A transaction begun here covers the
// writes made through every table of the same set.
class IStorageDb : public virtual ICommonBaseDb, public virtual ICommonBaseDbApi
{
public:
    virtual ~IStorageDb() = default;

    virtual QSharedPointer<IUsersAndAdmins> getUsersAndAdmins() = 0;
    virtual QSharedPointer<IDocuments> getDocuments() = 0;
    virtual QSharedPointer<IDocAttrValues> getDocAttrValues() = 0;

    // Builds the storage set over the given query object (the registry makes
    // one of its own for the set): the query API, the tables, the facades and
    // the StorageDb on top. Defined by the storage library.
    static QSharedPointer<IStorageDb> create(const QSharedPointer<IDatabaseQuery>& query);
    // Hands create to the registry, which sits below the storage library and
    // so cannot call it itself. Runs before main in every program that uses
    // this interface, through kStorageDbFactoryInstalled.
    static bool installFactory();
};

inline const bool kStorageDbFactoryInstalled = IStorageDb::installFactory();
