/*
 * Builds the storage set for one database connection and gives out its three facades. create()
 * works from the bottom up: first the query API, then the tables on the query and that API, then
 * the facades on the tables, and last the StorageDb that holds the facades. installFactory()
 * passes create to Database as a function pointer, so Database can build a set later for a query
 * it supplies.
 */
#include "databaseApi/api/storageDb/storagedb.h"

#include "databaseApi/api/storageDb/docattrvalues.h"
#include "databaseApi/api/storageDb/documents.h"
#include "databaseApi/api/storageDb/storageserverapi.h"
#include "databaseApi/api/storageDb/table/adminstablewithoutautoincrement.h"
#include "databaseApi/api/storageDb/table/docattrvaluestable.h"
#include "databaseApi/api/storageDb/table/documentstable.h"
#include "databaseApi/api/storageDb/table/rolestable.h"
#include "databaseApi/api/storageDb/table/userrolestable.h"
#include "databaseApi/api/storageDb/table/userstable.h"
#include "databaseApi/api/storageDb/usersandadmins.h"
#include "databaseApi/database.h"

StorageDb::StorageDb(const QSharedPointer<IDatabaseQuery>& query,
                     const QSharedPointer<IUsersAndAdmins>& usersAndAdmins,
                     const QSharedPointer<IDocuments>& documents,
                     const QSharedPointer<IDocAttrValues>& docAttrValues)
    : DatabaseBase(query)
    , usersAndAdmins(usersAndAdmins)
    , documents(documents)
    , docAttrValues(docAttrValues)
{
}

StorageDb::~StorageDb() = default;

// The caller gets a share of its own, so the facade stays alive while the caller holds it, even
// after the set is gone. The two getters below work the same way.
QSharedPointer<IUsersAndAdmins> StorageDb::getUsersAndAdmins()
{
    return usersAndAdmins;
}

QSharedPointer<IDocuments> StorageDb::getDocuments()
{
    return documents;
}

QSharedPointer<IDocAttrValues> StorageDb::getDocAttrValues()
{
    return docAttrValues;
}

// Every object of the set shares the one query object, so that a transaction
// on any of them covers the writes of all.
QSharedPointer<IStorageDb> IStorageDb::create(const QSharedPointer<IDatabaseQuery>& query)
{
    const QSharedPointer<IQueryApi> queryApi(new StorageServerApi);

    const QSharedPointer<IUsersTable> usersTable(new UsersTable(query, queryApi));
    // The schema's admins id is not filled by the database.
    const QSharedPointer<IAdminsTable> adminsTable(
        new AdminsTableWithoutAutoIncrement(query, queryApi));
    const QSharedPointer<IRolesTable> rolesTable(new RolesTable(query, queryApi));
    const QSharedPointer<IUserRolesTable> userRolesTable(new UserRolesTable(query, queryApi));
    const QSharedPointer<IDocumentsTable> documentsTable(new DocumentsTable(query, queryApi));
    const QSharedPointer<IDocAttrValuesTable> attrValuesTable(
        new DocAttrValuesTable(query, queryApi));

    // The facades take the tables as constructor arguments, so the tables have to exist by now.
    const QSharedPointer<IUsersAndAdmins> usersAndAdmins(new UsersAndAdmins(
        query, queryApi, usersTable, adminsTable, rolesTable, userRolesTable));
    const QSharedPointer<IDocuments> documents(new Documents(query, queryApi, documentsTable));
    const QSharedPointer<IDocAttrValues> docAttrValues(
        new DocAttrValues(query, queryApi, attrValuesTable));

    return QSharedPointer<IStorageDb>(
        new StorageDb(query, usersAndAdmins, documents, docAttrValues));
}

bool IStorageDb::installFactory()
{
    // Nothing is built here, only the function is stored. The result is always true and so tells
    // nothing about a failure.
    Database::setStorageDbFactory(&IStorageDb::create);
    return true;
}
