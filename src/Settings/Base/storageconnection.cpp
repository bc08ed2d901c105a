/*
 * Opens the storage database once, in the constructor, and each getter asks the Database singleton
 * for an interface on that connection. m_connections must stay declared before m_db, whose
 * initializer uses it.
 */
#include "Settings/Base/storageconnection.h"

#include "databaseApi/api/ismetadb.h"
#include "databaseApi/api/storageDb/istoragedb.h"
#include "databaseApi/database.h"
#include "logging.h"
#include "zimpath.h"

StorageConnection::StorageConnection()
    : m_db(m_connections.openDb(zimPath::getPath(zimPath::StorageDb), false))
{
    if (!m_db)
        LOG_ERR << "db is null";
}

QSharedPointer<ISmetaDb> StorageConnection::api() const
{
    return Database::instance()->getSmetaDb(m_db);
}

QSharedPointer<IUsersAndAdmins> StorageConnection::users() const
{
    return Database::instance()->getStorageDb(m_db)->getUsersAndAdmins();
}
