/*
 * Uses m_own, constructed before m_db, only when no connection is given.
 */
#include "Cache/reloadconnection.h"

#include "zimpath.h"

ReloadConnection::ReloadConnection(QSqlDatabase* given)
    : m_db(given ? given : m_own.openDb(zimPath::getPath(zimPath::StorageDb), false))
{
}
