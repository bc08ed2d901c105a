/*
 * Borrows a storage-database connection for the object's lifetime and wraps it on request, so a
 * caller keeps the object alive until its queries are done.
 */
#include "Cache/loadconnection.h"

#include "databaseApi/api/ismetadb.h"
#include "databaseApi/database.h"
#include "logging.h"
#include "zimpath.h"

LoadConnection::LoadConnection()
    : m_db(m_holder.getDb(zimPath::getPath(zimPath::StorageDb), false))
{
    if (!m_db)
        LOG_ERR << "db" << "is null";
}

LoadConnection::~LoadConnection()
{
    if (m_db)
        m_holder.releaseDb(m_db);
}

QSharedPointer<ISmetaDb> LoadConnection::api() const
{
    if (!m_db)
        return {};
    return Database::instance()->getSmetaDb(m_db);
}
