#include "Cache/cacherefresh.h"

#include "Cache/docactscache.h"
#include "Cache/documentscache.h"
#include "Cache/docversionscache.h"
#include "Cache/historycache.h"

namespace {

// Ids at or below 0 (the top -1, "none" 0) name no document.
bool namesDocument(qint64 id)
{
    return id > 0;
}

} // namespace

bool CacheRefresh::isEmpty() const
{
    return documents.isEmpty() && conclusions.isEmpty() && statements.isEmpty() && histories.isEmpty() && versions.isEmpty()
        && acts.isEmpty();
}

void CacheRefresh::apply() const
{
    DocumentsCache* cache = DocumentsCache::instance();
    for (qint64 id : statements) {
        if (namesDocument(id))
            cache->reloadCumulativeStatement(id);
    }
    for (qint64 id : documents) {
        if (namesDocument(id))
            cache->reloadDocument(id);
    }
    for (qint64 id : conclusions) {
        if (namesDocument(id))
            cache->reloadConclusion(id);
    }
    for (qint64 id : histories)
        HistoryCache::instance()->removeDocument(id);
    for (qint64 id : versions)
        DocVersionsCache::instance()->removeDocument(id);
    for (qint64 id : acts)
        DocActsCache::instance()->forgetDocument(id);
}

std::function<void()> CacheRefresh::handler() const
{
    if (isEmpty())
        return {};
    const CacheRefresh refresh = *this;
    return [refresh] { refresh.apply(); };
}
