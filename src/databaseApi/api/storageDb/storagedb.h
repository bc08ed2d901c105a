#pragma once

#include <QSharedPointer>

#include "databaseApi/api/databasebase.h"
#include "databaseApi/api/storageDb/istoragedb.h"

// The storage set of one connection. Every object of the set shares the
// set's query object, so a transaction begun here covers the writes made
// through the facades and tables.
class StorageDb : public IStorageDb, public DatabaseBase
{
public:
    StorageDb(const QSharedPointer<IDatabaseQuery>& query,
              const QSharedPointer<IUsersAndAdmins>& usersAndAdmins,
              const QSharedPointer<IDocuments>& documents,
              const QSharedPointer<IDocAttrValues>& docAttrValues);
    ~StorageDb() override;

    QSharedPointer<IUsersAndAdmins> getUsersAndAdmins() override;
    QSharedPointer<IDocuments> getDocuments() override;
    QSharedPointer<IDocAttrValues> getDocAttrValues() override;

private:
    // Declared in this order so that they are released in the reverse one,
    // before the query object of the base.
    QSharedPointer<IUsersAndAdmins> usersAndAdmins;
    QSharedPointer<IDocuments> documents;
    QSharedPointer<IDocAttrValues> docAttrValues;
};
