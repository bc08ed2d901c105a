#include "Cache/docactscache.h"

#include "Cache/loadconnection.h"
#include "databaseApi/api/ismetadb.h"
#include "utils.h"

#include <QSqlRecord>

namespace {

const QString kSelectActs = QStringLiteral("SELECT * FROM doc_acts_info WHERE doc_id=%1");
// In the order of the table, as the read of one document gets them.
const QString kSelectActsOf = QStringLiteral("SELECT * FROM doc_acts_info WHERE doc_id IN (%1) ORDER BY id");
// Documents read by one query: the acts have no index on their document, so
// each batch is one pass over them.
const int kLoadBatch = 10000;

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

QHash<qint64, QList<DocActInfo>> DocActsCache::getActs(const QList<qint64>& docIds)
{
    QMutexLocker locker(&m_mutex);
    const QDate today = UseDates::today();
    QList<qint64> missing;
    for (qint64 docId : docIds) {
        if (!m_used.touch(docId, today))
            missing << docId;
    }
    if (!missing.isEmpty())
        load(missing);
    QHash<qint64, QList<DocActInfo>> acts;
    acts.reserve(docIds.size());
    for (qint64 docId : docIds)
        acts.insert(docId, m_acts.values(docId));
    return acts;
}

void DocActsCache::load(const QList<qint64>& docIds)
{
    const LoadConnection connection;
    const QSharedPointer<ISmetaDb> api = connection.api();
    if (!api)
        return;
    for (int from = 0; from < docIds.size(); from += kLoadBatch) {
        QList<QSqlRecord> rows;
        api->selectRecords(kSelectActsOf.arg(Utils::joinNumbers(docIds.mid(from, kLoadBatch), QLatin1Char(','))),
                           &rows);
        for (const QSqlRecord& row : qAsConst(rows)) {
            DocActInfo act;
            act.fromSqlRecord(row);
            m_acts.insert(row.value(QStringLiteral("doc_id")).toLongLong(), act);
        }
    }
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
