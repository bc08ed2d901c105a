// The document manager: history entries and their news.
#include "DocMgr/docmgr.h"

#include "Cache/cacherefresh.h"
#include "Cache/historycache.h"
#include "Notifications/newscontroller.h"
#include "SQL/queuedwrite.h"
#include "SQL/sqlcommand.h"

namespace DocMgr {

bool insertHistory(qint64 docId, const HistoryEntry& entry, SqlGroupCommand* group)
{
    HistoryCache::instance()->addEntry(docId, entry);
    // An entry without params has no params text at all.
    const QVariant params =
        entry.params.isEmpty() ? QVariant(QString()) : QVariant(HistoryEntry::joinParams(entry.params));
    auto* insert = new SqlInsertCommand(QStringLiteral("doc_history"),
                                        {QStringLiteral("doc_id"), QStringLiteral("user_id"), QStringLiteral("date"),
                                         QStringLiteral("type"), QStringLiteral("params")},
                                        {docId, entry.user_id, entry.date, entry.type, params});
    if (group) {
        group->addCommand(insert);
        return true;
    }
    CacheRefresh refresh;
    refresh.histories << docId;
    return QueuedWrite::run(insert, refresh.handler());
}

bool addHistory(qint64 docId, const HistoryEntry& entry, SqlGroupCommand* group)
{
    const bool stored = insertHistory(docId, entry, group);
    NewsInfo news;
    news.id = docId;
    news.id_user = entry.user_id;
    news.action = entry.type;
    news.date = entry.date;
    news.params = HistoryEntry::joinParams(entry.params);
    NewsController::instance()->addNews(news, {});
    return stored;
}

} // namespace DocMgr
