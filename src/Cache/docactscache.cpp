#include "Cache/docactscache.h"

#include "Cache/loadconnection.h"
#include "databaseApi/api/ismetadb.h"

#include <QSqlRecord>

namespace {

const QString kSelectActs = QStringLiteral("SELECT * FROM doc_acts_info WHERE doc_id=%1");

} // namespace

DocActsCache* DocActsCache::instance()
{
    static DocActsCache cache;
    return &cache;
}

void DocActsCache::loadIfNeeded(qint64 docId)
{
    if (m_used.touch(docId))
        return;
    const LoadConnection connection;
    const QSharedPointer<ISmetaDb> api = connection.api();
    if (!api)
        return;
    QList<QSqlRecord> rows;
    api->selectRecords(kSelectActs.arg(docId), &rows);
    for (const QSqlRecord& row : qAsConst(rows)) {
        DocActInfo act;
        act.fromSqlRecord(row);
        m_acts.insert(docId, act);
    }
}

QList<DocActInfo> DocActsCache::getActs(qint64 docId)
{
    QMutexLocker locker(&m_mutex);
    loadIfNeeded(docId);
    return m_acts.values(docId);
}

void DocActsCache::setActs(qint64 docId, const QList<DocActInfo>& acts)
{
    QMutexLocker locker(&m_mutex);
    m_acts.remove(docId);
    for (const DocActInfo& act : acts)
        m_acts.insert(docId, act);
    m_used.touch(docId);
}

void DocActsCache::removeDocument(qint64 docId)
{
    QMutexLocker locker(&m_mutex);
    m_acts.remove(docId);
}

void DocActsCache::removeDocuments(const QList<qint64>& docIds)
{
    QMutexLocker locker(&m_mutex);
    for (qint64 docId : docIds)
        m_acts.remove(docId);
}

void DocActsCache::forgetDocument(qint64 docId)
{
    QMutexLocker locker(&m_mutex);
    m_acts.remove(docId);
    m_used.remove(docId);
}

void DocActsCache::clearOldData()
{
    const QDate limit = UseDates::purgeLimit();
    QMutexLocker locker(&m_mutex);
    m_used.dropUsedBefore(limit, m_acts);
}
