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
    QHash<qint64, QList<DocActInfo>> acts;
    acts.reserve(docIds.size());
    QList<qint64> missing;
    {
        QMutexLocker locker(&m_mutex);
        const QDate today = UseDates::today();
        for (qint64 docId : docIds) {
            if (m_used.touch(docId, today))
                acts.insert(docId, m_acts.values(docId));
            else
                missing << docId;
        }
        // The others stay not held while they are read: another request
        // reads them too rather than find them held without acts, and a
        // store meanwhile wins over this read.
        for (qint64 docId : qAsConst(missing))
            m_used.remove(docId);
    }
    if (missing.isEmpty())
        return acts;
    const QMultiHash<qint64, DocActInfo> read = readActs(missing);
    QMutexLocker locker(&m_mutex);
    const QDate today = UseDates::today();
    for (qint64 docId : qAsConst(missing)) {
        // Stored or read by another request while this one read.
        if (m_used.touch(docId, today)) {
            acts.insert(docId, m_acts.values(docId));
            continue;
        }
        // values() lists the last inserted first; inserting in the table's
        // order keeps what the read of one document gives.
        const QList<DocActInfo> own = read.values(docId);
        for (auto act = own.crbegin(); act != own.crend(); ++act)
            m_acts.insert(docId, *act);
        acts.insert(docId, m_acts.values(docId));
    }
    return acts;
}

QMultiHash<qint64, DocActInfo> DocActsCache::readActs(const QList<qint64>& docIds)
{
    QMultiHash<qint64, DocActInfo> acts;
    const LoadConnection connection;
    const QSharedPointer<ISmetaDb> api = connection.api();
    if (!api)
        return acts;
    for (int from = 0; from < docIds.size(); from += kLoadBatch) {
        QList<QSqlRecord> rows;
        api->selectRecords(kSelectActsOf.arg(Utils::joinNumbers(docIds.mid(from, kLoadBatch), QLatin1Char(','))),
                           &rows);
        for (const QSqlRecord& row : qAsConst(rows)) {
            DocActInfo act;
            act.fromSqlRecord(row);
            acts.insert(row.value(QStringLiteral("doc_id")).toLongLong(), act);
        }
    }
    return acts;
}

void DocActsCache::setActs(qint64 docId, const QList<DocActInfo>& acts)
{
    QMutexLocker locker(&m_mutex);
    replaceActs(docId, acts, UseDates::today());
}

void DocActsCache::setActs(const QHash<qint64, QList<DocActInfo>>& acts)
{
    QMutexLocker locker(&m_mutex);
    const QDate today = UseDates::today();
    for (auto it = acts.cbegin(); it != acts.cend(); ++it)
        replaceActs(it.key(), it.value(), today);
}

void DocActsCache::replaceActs(qint64 docId, const QList<DocActInfo>& acts, const QDate& today)
{
    m_acts.remove(docId);
    for (const DocActInfo& act : acts)
        m_acts.insert(docId, act);
    m_used.touch(docId, today);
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
