/*
 * Fills one shared map of estimate kinds from the database and hands out copies of it. init takes
 * the mutex before it sets up its connection and keeps it past the swap, so a getter called
 * meanwhile waits for the whole reload.
 */
#include "Cache/vidsmetscache.h"

#include "Cache/reloadconnection.h"
#include "estimates/vidsmetmgr.h"
#include "logging.h"

#include <QElapsedTimer>

VidSmetsCache* VidSmetsCache::instance()
{
    static VidSmetsCache cache;
    return &cache;
}

bool VidSmetsCache::init(QSqlDatabase* db)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QMutexLocker locker(&m_mutex);
    const ReloadConnection connection(db);
    if (!connection.db()) {
        LOG_ERR << "db could not open!";
        return false;
    }
    bool read = false;
    QMap<qint64, VidSmetInfo> kinds = VidSmetMgr::getVidSmetsMap(connection.db(), &read);
    // A failed read would otherwise leave clients with no estimate kinds until
    // the next reload.
    if (!read) {
        LOG_ERR << DB_ERR << "vidsmets cache not refilled; it keeps its" << m_kinds.size() << "kinds";
        return false;
    }
    // The old map moves into the local kinds, which is destroyed before the locker and so still
    // under the mutex.
    m_kinds.swap(kinds);
    LOG_DBG << "vidsmets cache init for:" << elapsed.elapsed();
    return true;
}

VidSmetInfo VidSmetsCache::getVidSmet(qint64 id) const
{
    QMutexLocker locker(&m_mutex);
    return m_kinds.value(id);
}

QList<VidSmetInfo> VidSmetsCache::getVidSmets() const
{
    QMutexLocker locker(&m_mutex);
    return m_kinds.values();
}

QMap<qint64, VidSmetInfo> VidSmetsCache::getVidSmetsMap() const
{
    QMutexLocker locker(&m_mutex);
    return m_kinds;
}
