// The document manager: history entries and their news.
#include "DocMgr/docmgr.h"

#include "Cache/cacherefresh.h"
#include "Cache/historycache.h"
#include "Notifications/newscontroller.h"
#include "SQL/queuedwrite.h"
#include "SQL/sqlcommand.h"

namespace {

SQLCommand* historyInsert(qint64 docId, const HistoryEntry& entry)
{
    HistoryCache::instance()->addEntry(docId, entry);
    // An entry without params has no params text at all.
    const QVariant params =
        entry.params.isEmpty() ? QVariant(QString()) : QVariant(HistoryEntry::joinParams(entry.params));
    auto* insert = new SqlInsertCommand(QStringLiteral("doc_history"),
                                        {QStringLiteral("doc_id"), QStringLiteral("user_id"), QStringLiteral("date"),
                                         QStringLiteral("type"), QStringLiteral("params")},
                                        {docId, entry.user_id, entry.date, entry.type, params});
    return insert;
}

QueuedWrite::FailureHandler historyRefresh(qint64 docId)
{
    CacheRefresh refresh;
    refresh.histories << docId;
    return refresh.handler();
}

void addNews(qint64 docId, const HistoryEntry& entry)
{
    NewsInfo news;
    news.id = docId;
    news.id_user = entry.user_id;
    news.action = entry.type;
    news.date = entry.date;
    news.params = HistoryEntry::joinParams(entry.params);
    NewsController::instance()->addNews(news, {});
}

} // namespace

namespace DocMgr {

bool insertHistory(qint64 docId, const HistoryEntry& entry, SqlGroupCommand* group)
{
    SQLCommand* insert = historyInsert(docId, entry);
    if (group) {
        group->addCommand(insert);
        return true;
    }
    return QueuedWrite::run(insert, historyRefresh(docId));
}

void insertHistory(qint64 docId, const HistoryEntry& entry, QObject* context, QueuedWrite::Completion done)
{
    QueuedWrite::runAsync(historyInsert(docId, entry), context, std::move(done), historyRefresh(docId));
}

bool addHistory(qint64 docId, const HistoryEntry& entry, SqlGroupCommand* group)
{
    const bool stored = insertHistory(docId, entry, group);
    addNews(docId, entry);
    return stored;
}

void addHistory(qint64 docId, const HistoryEntry& entry, QObject* context, QueuedWrite::Completion done)
{
    insertHistory(docId, entry, context, std::move(done));
    addNews(docId, entry);
}

} // namespace DocMgr
