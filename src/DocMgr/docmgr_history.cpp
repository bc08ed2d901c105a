// The document manager: history entries and their news.
#include "DocMgr/docmgr.h"

#include "Cache/cacherefresh.h"
#include "Cache/historycache.h"
#include "Notifications/newscontroller.h"
#include "SQL/queuedwrite.h"
#include "SQL/sqlcommand.h"

namespace {

// joined: the entry's params joined, made once for the row and its news:
// tens of thousands of them for a list at its bound.
// skipLoad: the document's history is held already, or is all there is.
SQLCommand* historyInsert(qint64 docId, const HistoryEntry& entry, const QString& joined, bool skipLoad = false)
{
    // The cache takes the entry while the command is being built, before any write has run. That
    // is why the callers that run the write hand over historyRefresh for the case of failure.
    HistoryCache::instance()->addEntry(docId, entry, skipLoad);
    // An entry without params has no params text at all.
    const QVariant params = entry.params.isEmpty() ? QVariant(QString()) : QVariant(joined);
    // Values match the column names by position, so both lists must change together. The bare
    // pointer goes to the caller, which passes it on to a group, a unit or QueuedWrite.
    auto* insert = new SqlInsertCommand(QStringLiteral("doc_history"),
                                        {QStringLiteral("doc_id"), QStringLiteral("user_id"), QStringLiteral("date"),
                                         QStringLiteral("type"), QStringLiteral("params")},
                                        {docId, entry.user_id, entry.date, entry.type, params});
    return insert;
}

// Makes the handler for a failed write: it refreshes the history of this one document, whose
// cached copy already holds the entry.
QueuedWrite::FailureHandler historyRefresh(qint64 docId)
{
    CacheRefresh refresh;
    refresh.histories << docId;
    return refresh.handler();
}

void addNews(qint64 docId, const HistoryEntry& entry, const QString& joined)
{
    NewsInfo news;
    news.id = docId;
    news.id_user = entry.user_id;
    news.action = entry.type;
    news.date = entry.date;
    news.params = joined;
    NewsController::instance()->addNews(news, {});
}

// With a group the insert is only added to it, so true means queued, not written. Without one the
// insert runs here and the result is that of the write.
bool storeHistory(qint64 docId, const HistoryEntry& entry, const QString& joined, SqlGroupCommand* group)
{
    SQLCommand* insert = historyInsert(docId, entry, joined);
    if (group) {
        group->addCommand(insert);
        return true;
    }
    return QueuedWrite::run(insert, historyRefresh(docId));
}

} // namespace

namespace DocMgr {

bool insertHistory(qint64 docId, const HistoryEntry& entry, SqlGroupCommand* group)
{
    return storeHistory(docId, entry, HistoryEntry::joinParams(entry.params), group);
}

void insertHistory(qint64 docId, const HistoryEntry& entry, QObject* context, QueuedWrite::Completion done)
{
    QueuedWrite::runAsync(historyInsert(docId, entry, HistoryEntry::joinParams(entry.params)), context,
                          std::move(done), historyRefresh(docId));
}

// All the inserts share one unit and one failure handler, and the cache is told to skip loading
// for each entry.
bool copyHistory(qint64 docId, const QList<HistoryEntry>& entries, SqlGroupCommand* group)
{
    QueuedWrite::Unit unit(group);
    for (const HistoryEntry& entry : entries)
        unit.add(historyInsert(docId, entry, HistoryEntry::joinParams(entry.params), true));
    return unit.finish(historyRefresh(docId));
}

bool addHistory(qint64 docId, const HistoryEntry& entry, SqlGroupCommand* group)
{
    const QString joined = HistoryEntry::joinParams(entry.params);
    const bool stored = storeHistory(docId, entry, joined, group);
    // The news is added whatever the store returned, so a false result does not mean that no news
    // went out.
    addNews(docId, entry, joined);
    return stored;
}

void addHistory(qint64 docId, const HistoryEntry& entry, QObject* context, QueuedWrite::Completion done)
{
    const QString joined = HistoryEntry::joinParams(entry.params);
    // The news below does not wait for the completion; a failed write reaches only the failure
    // handler and done.
    QueuedWrite::runAsync(historyInsert(docId, entry, joined), context, std::move(done), historyRefresh(docId));
    addNews(docId, entry, joined);
}

} // namespace DocMgr
