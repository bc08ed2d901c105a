/*
 * Brings named cache entries back in line with the database. apply() reloads statements, documents
 * and conclusions at once over one shared connection, then only drops histories, versions and
 * acts. handler() wraps a copy of the id lists for a later call.
 */
#include "Cache/cacherefresh.h"

#include "Cache/docactscache.h"
#include "Cache/documentscache.h"
#include "Cache/docversionscache.h"
#include "Cache/historycache.h"
#include "Cache/reloadconnection.h"
#include "logging.h"

namespace {

// Ids at or below 0 (the top -1, "none" 0) name no document.
bool namesDocument(qint64 id)
{
    return id > 0;
}

QList<qint64> documentIds(const QList<qint64>& ids)
{
    QList<qint64> named;
    named.reserve(ids.size());
    for (qint64 id : ids) {
        if (namesDocument(id))
            named << id;
    }
    return named;
}

} // namespace

bool CacheRefresh::isEmpty() const
{
    return documents.isEmpty() && conclusions.isEmpty() && statements.isEmpty() && histories.isEmpty() && versions.isEmpty()
        && acts.isEmpty();
}

// Whatever it reads, on one connection: an undone copy names tens of
// thousands of documents.
void CacheRefresh::apply() const
{
    // Filtered before a connection is opened: a list such as {0, -1} leaves nothing to read, so
    // none is made for it.
    const QList<qint64> statementIds = documentIds(statements);
    const QList<qint64> docIds = documentIds(documents);
    const QList<qint64> conclusionIds = documentIds(conclusions);
    if (!statementIds.isEmpty() || !docIds.isEmpty() || !conclusionIds.isEmpty()) {
        DocumentsCache* cache = DocumentsCache::instance();
        const ReloadConnection connection(nullptr);
        if (!connection.db()) {
            LOG_ERR << "db is null; the caches keep what a failed write left";
        } else {
            for (qint64 id : statementIds)
                cache->reloadCumulativeStatement(id, connection.db());
            cache->reloadDocuments(docIds, connection.db());
            for (qint64 id : conclusionIds)
                cache->reloadConclusion(id, connection.db());
        }
    }
    // Runs even when no connection could be had above, since these calls are given none.
    HistoryCache::instance()->removeDocuments(histories);
    for (qint64 id : versions)
        DocVersionsCache::instance()->removeDocument(id);
    for (qint64 id : acts)
        DocActsCache::instance()->forgetDocument(id);
}

std::function<void()> CacheRefresh::handler() const
{
    if (isEmpty())
        return {};
    // A copy, because the handler may run after this object is gone; capturing the pointer would
    // leave it dangling.
    const CacheRefresh refresh = *this;
    return [refresh] { refresh.apply(); };
}
