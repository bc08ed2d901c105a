/*
 * Answers questions about statuses from memory: one content object holds everything, guarded by
 * one mutex. A reload fills a second object through StatusMgr, derives the start statuses from the
 * statuses just read and moves the whole in, or drops it when a read fails. Readers lock, look up
 * or filter, and hand out copies, so a result stays usable after a later reload.
 */
#include "Cache/statusescache.h"

#include "Cache/reloadconnection.h"
#include "documentStatus/statusmgr.h"
#include "logging.h"

#include <QElapsedTimer>

namespace {

// Given to getStatusRelations in place of a schema id, so that the transitions of all schemas are
// read.
const qint64 kAllSchemas = -1;

// Walks the statuses in ascending id order, so that of several start
// statuses of one schema the highest id wins.
QMap<qint64, qint64> startStatusesOf(const QMap<qint64, StatusInfo>& statuses)
{
    // With start statuses 3 and 8 in schema 2, 8 replaces 3 under key 2.
    QMap<qint64, qint64> starts;
    for (const StatusInfo& status : statuses) {
        if (status.abilities & StatusInfo::StartStatus)
            starts.insert(status.id_schema, status.id);
    }
    return starts;
}

} // namespace

StatusesCache* StatusesCache::instance()
{
    static StatusesCache cache;
    return &cache;
}

bool StatusesCache::init(QSqlDatabase* db)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QMutexLocker locker(&m_mutex);
    // Declared after the locker, so it is destroyed first: a connection of its own is gone before
    // waiting readers go on.
    const ReloadConnection connection(db);
    if (!connection.db()) {
        LOG_ERR << "db could not open!";
        return false;
    }
    db = connection.db();

    Content fresh;
    bool statusesRead = false;
    bool groupsRead = false;
    bool relationsRead = false;
    fresh.statuses = StatusMgr::getStatusMap(db, &statusesRead);
    fresh.groupNames = StatusMgr::getGroupNames(db, &groupsRead);
    fresh.startStatuses = startStatusesOf(fresh.statuses);
    fresh.relations = StatusMgr::getStatusRelations(db, kAllSchemas, &relationsRead);
    // Without a holidays row the texts stay as the previous reload left them.
    fresh.excludedWorkdays = m_content.excludedWorkdays;
    fresh.excludedHolidays = m_content.excludedHolidays;
    const bool holidaysRead = StatusMgr::getHolidays(db, &fresh.excludedWorkdays, &fresh.excludedHolidays);
    // One failed read drops the whole fresh content, since the new statuses would otherwise stand
    // beside transitions or names that do not belong to them.
    if (!(statusesRead && groupsRead && relationsRead && holidaysRead)) {
        LOG_ERR << DB_ERR << "statuses cache not refilled; it keeps its" << m_content.statuses.size()
                << "statuses";
        return false;
    }

    m_content = std::move(fresh);
    LOG_DBG << "statuses cache init for:" << elapsed.elapsed();
    return true;
}

StatusInfo StatusesCache::getStatus(qint64 id) const
{
    QMutexLocker locker(&m_mutex);
    return m_content.statuses.value(id);
}

QMap<qint64, StatusInfo> StatusesCache::getStatusesMap() const
{
    QMutexLocker locker(&m_mutex);
    return m_content.statuses;
}

QList<StatusInfo> StatusesCache::getStatuses() const
{
    QMutexLocker locker(&m_mutex);
    return m_content.statuses.values();
}

qint64 StatusesCache::getStartStatusId(qint64 schemaId) const
{
    QMutexLocker locker(&m_mutex);
    return m_content.startStatuses.value(schemaId);
}

QString StatusesCache::getGroupName(qint64 groupId) const
{
    QMutexLocker locker(&m_mutex);
    return m_content.groupNames.value(groupId);
}

QMultiMap<int, qint64> StatusesCache::getStatusIdsByReceiver() const
{
    QMutexLocker locker(&m_mutex);
    // Statuses may share a receiver, hence the multimap. Under one receiver the id inserted last
    // comes first, so the ids there run from highest to lowest.
    QMultiMap<int, qint64> byReceiver;
    for (const StatusInfo& status : m_content.statuses)
        byReceiver.insert(status.receiver, status.id);
    return byReceiver;
}

// The caller holds the mutex, which is not recursive: locking it here again would deadlock. An id
// that is not cached counts as inactive.
bool StatusesCache::isActiveStatusNoLock(qint64 id) const
{
    const auto it = m_content.statuses.constFind(id);
    return it != m_content.statuses.cend() && it->is_active;
}

QList<StatusRelationInfo> StatusesCache::getActiveRelations() const
{
    QMutexLocker locker(&m_mutex);
    QList<StatusRelationInfo> active;
    for (const StatusRelationInfo& relation : m_content.relations) {
        if (isActiveStatusNoLock(relation.id_in) && isActiveStatusNoLock(relation.id_out))
            active.append(relation);
    }
    return active;
}

QList<StatusRelationInfo> StatusesCache::getRelationsOfStatus(qint64 statusId) const
{
    QMutexLocker locker(&m_mutex);
    QList<StatusRelationInfo> open;
    for (const StatusRelationInfo& relation : m_content.relations) {
        // For status 5, a relation from 5 to 7 is open if 7 is active; one from 4 to 5 needs the
        // Undo flag and an active 4. Joining both cases in one condition keeps a relation from
        // being listed twice.
        const bool leaving = relation.id_in == statusId && isActiveStatusNoLock(relation.id_out);
        const bool undoable = relation.id_out == statusId && (relation.flags & StatusRelationInfo::Undo)
                              && isActiveStatusNoLock(relation.id_in);
        if (leaving || undoable)
            open.append(relation);
    }
    return open;
}

void StatusesCache::getHolidays(QString* excludedWorkdays, QString* excludedHolidays) const
{
    QMutexLocker locker(&m_mutex);
    *excludedWorkdays = m_content.excludedWorkdays;
    *excludedHolidays = m_content.excludedHolidays;
}
