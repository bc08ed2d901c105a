#include "Cache/documentscache.h"

#include "Cache/documentscache_shared.h"
#include "Cache/documentsloader.h"
#include "Cache/reloadconnection.h"
#include "databaseApi/api/ismetadb.h"
#include "databaseApi/database.h"
#include "logging.h"
#include "serversettings.h"

#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>

namespace {

using DocumentsCacheShared::kDvkClientId;

// The last id given out in a table: the larger of its sqlite_sequence value
// and its largest id. The sequence row is missing until AUTOINCREMENT first
// hands out an id, and a sequence that cannot be read must not let new ids
// collide with stored rows. False when the largest id cannot be read.
bool readLastId(ISmetaDb& smeta, const QString& table, qint64* lastId)
{
    qint64 sequence = 0;
    smeta.selectLongLong(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name='%1'").arg(table), &sequence);
    qint64 largest = 0;
    if (!smeta.selectLongLong(QStringLiteral("SELECT MAX(id) FROM %1").arg(table), &largest))
        return false;
    *lastId = qMax(sequence, largest);
    return true;
}

} // namespace

DocumentsCache* DocumentsCache::instance()
{
    static DocumentsCache cache;
    return &cache;
}

DocumentsCache::DataLock::DataLock(Mode mode)
{
    DocumentsCache* cache = instance();
    const bool held = cache->holdsDataLock();
    Q_ASSERT_X(!(held && mode == Take), "DocumentsCache::DataLock",
               "the documents cache's data mutex is already held by this thread");
    m_taken = !held;
    if (m_taken) {
        cache->dataMutex.lock();
        cache->dataHolder.store(QThread::currentThreadId());
    }
}

DocumentsCache::DataLock::~DataLock()
{
    if (!m_taken)
        return;
    DocumentsCache* cache = instance();
    cache->dataHolder.store(nullptr);
    cache->dataMutex.unlock();
}

bool DocumentsCache::holdsDataLock() const
{
    return dataHolder.load() == QThread::currentThreadId();
}

DocumentsCache::DocumentsCache()
{
    content.documents.setHidden(&leaving);
}

bool DocumentsCache::init(QSqlDatabase* db)
{
    QElapsedTimer elapsed;
    elapsed.start();
    DataLock lock;
    const ReloadConnection connection(db);
    if (!connection.db()) {
        LOG_ERR << "db is null";
        return false;
    }

    // A server of another client keeps the DVK records it has.
    Content fresh;
    fresh.dvkChecking = content.dvkChecking;
    if (!readContent(connection.db(), fresh)) {
        LOG_ERR << DB_ERR << "documents cache not refilled; it keeps its" << content.documents.size() << "documents";
        return false;
    }
    // Ids given out since the last load may not have reached the database
    // yet; a counter that went back would hand them out again.
    fresh.lastDocId = qMax(content.lastDocId, fresh.lastDocId);
    fresh.lastDocMessageId = qMax(content.lastDocMessageId, fresh.lastDocMessageId);
    fresh.lastCumulStatementId = qMax(content.lastCumulStatementId, fresh.lastCumulStatementId);
    // A removal under way goes on over the new records.
    fresh.documents.setHidden(&leaving);
    std::swap(content, fresh);
    LOG_DBG << "documents cache init for:" << elapsed.elapsed() << "ms, documents:" << content.documents.size()
            << "conclusions:" << content.conclusions.size() << "statements:" << content.cumulStatementRows.size()
            << "last id:" << content.lastDocId;
    return true;
}

// Statement rows come first: the document loader marks each cumulative
// statement that has changes to show by its rows.
bool DocumentsCache::readContent(QSqlDatabase* db, Content& fresh)
{
    const QSharedPointer<ISmetaDb> smeta = Database::instance()->getSmetaDb(db);
    QList<QSqlRecord> records;

    if (!smeta->selectRecords(QStringLiteral("SELECT * FROM cumulative_statements ORDER BY id"), &records))
        return false;
    for (const QSqlRecord& record : qAsConst(records)) {
        QSharedPointer<CumulStatementInfo> row(new CumulStatementInfo, &CumulStatementInfo::sharedDelete);
        row->fromSqlRecord(record);
        fresh.cumulStatementRows[row->smet_id].insert(row->id, row);
    }
    if (!readLastId(*smeta, QStringLiteral("cumulative_statements"), &fresh.lastCumulStatementId))
        return false;

    loadingStatementRows = &fresh.cumulStatementRows;
    // The tree index is filled from the same rows: a node per document, in
    // id order, no read of its own.
    const bool documentsRead = DocMgr::loadAllDocuments(db, fresh.documents.all(), &fresh.children);
    loadingStatementRows = nullptr;
    if (!documentsRead)
        return false;
    if (!readLastId(*smeta, QStringLiteral("documents"), &fresh.lastDocId))
        return false;

    if (!smeta->selectRecords(QStringLiteral("SELECT * FROM subscribe"), &records))
        return false;
    for (const QSqlRecord& record : qAsConst(records)) {
        const qint64 docId = record.value(QStringLiteral("id_doc")).toLongLong();
        const SubscribeInfo subscription = SubscribeInfo::fromSqlRecord(record);
        fresh.subscribedDocsByUser.insert(subscription.id_user, docId);
        fresh.subscriptions.insert(docId, subscription);
    }

    if (!smeta->selectRecords(QStringLiteral("SELECT * FROM doc_links"), &records))
        return false;
    for (const QSqlRecord& record : qAsConst(records))
        fresh.linkSources.insert(record.value(QStringLiteral("link_id")).toLongLong(),
                                 record.value(QStringLiteral("src_id")).toLongLong());

    if (!smeta->selectRecords(DocumentsCacheShared::conclusions(), &records))
        return false;
    for (const QSqlRecord& record : qAsConst(records)) {
        ConclusionInfo conclusion;
        conclusion.fromSqlRecord(record);
        fresh.conclusions.insert(conclusion.id, conclusion);
        fresh.conclusionsByParent.insert(conclusion.parent_id, conclusion.id);
    }

    if (!smeta->selectRecords(DocumentsCacheShared::reconcilements(), &records))
        return false;
    for (const QSqlRecord& record : qAsConst(records)) {
        ReconcilementInfo reconcilement;
        reconcilement.fromSqlRecord(record);
        fresh.reconcilements[record.value(0).toLongLong()].insert(reconcilement.user_id, reconcilement);
    }

    if (ServerSettings::getClientId() == kDvkClientId) {
        if (!smeta->selectRecords(QStringLiteral("SELECT * FROM doc_dvk_checking"), &records))
            return false;
        for (const QSqlRecord& record : qAsConst(records)) {
            DvkCheckingInfo checking;
            checking.id_from = record.value(QStringLiteral("id_from")).toLongLong();
            checking.id_to = record.value(QStringLiteral("id_to")).toLongLong();
            checking.checking_on = record.value(QStringLiteral("checking_on")).toInt() == 1;
            fresh.dvkChecking.insert(record.value(QStringLiteral("doc_id")).toLongLong(), checking);
        }
    }
    // Messages are written by every server, so their ids continue from the
    // stored ones whatever the client.
    return readLastId(*smeta, QStringLiteral("doc_messages"), &fresh.lastDocMessageId);
}

bool DocumentsCache::getDocumentNoLock(qint64 id, DocInfo& document) const
{
    const auto it = content.documents.constFind(id);
    if (it == content.documents.cend())
        return false;
    document = *it;
    return true;
}

qint64 DocumentsCache::nextCumulativeStatementId()
{
    DataLock lock;
    return ++content.lastCumulStatementId;
}

qint64 DocumentsCache::nextDocMessageId()
{
    DataLock lock;
    return ++content.lastDocMessageId;
}
