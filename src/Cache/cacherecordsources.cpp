/*
 * Forwards each lookup to the one shared instance of the cache that holds the data and returns the
 * answer by value, keeping no state of its own. The document name and the building search take the
 * documents cache's data mutex here and use its unlocked lookup.
 */
#include "Cache/cacherecordsources.h"

#include "Cache/docactscache.h"
#include "Cache/docversionscache.h"
#include "Cache/documentscache.h"
#include "Cache/statusescache.h"
#include "Cache/userscache.h"

UserInfo CacheRecordSources::getUser(qint64 id) const
{
    return UsersCache::instance()->getUser(id);
}

int CacheRecordSources::getLastVersionNumber(qint64 docId) const
{
    return DocVersionsCache::instance()->getLastVersionNumber(docId);
}

QList<DocActInfo> CacheRecordSources::getActs(qint64 docId) const
{
    return DocActsCache::instance()->getActs(docId);
}

QString CacheRecordSources::getDocumentName(qint64 docId) const
{
    // Must live until the return, because getDocumentNoLock() leaves the locking to its caller. An
    // unknown id gives an empty string, just like a document without a name.
    DocumentsCache::DataLock lock;
    DocInfo document;
    return DocumentsCache::instance()->getDocumentNoLock(docId, document) ? document.name : QString();
}

// One hold of the data mutex for the whole walk, so that a move in between
// cannot mix two trees.
bool CacheRecordSources::findBuildingAbove(qint64 parentId, DocInfo& building) const
{
    DocumentsCache::DataLock lock;
    const DocumentsCache* documents = DocumentsCache::instance();
    // The lambda runs under the lock above, so it must not use a lookup that takes the data mutex
    // itself.
    return DocInfo::findBuilding(
        parentId, [documents](qint64 id, DocInfo& document) { return documents->getDocumentNoLock(id, document); },
        building);
}

QList<ReconcilementInfo> CacheRecordSources::getReconcilements(qint64 conclusionId) const
{
    return DocumentsCache::instance()->getReconcilements(conclusionId);
}

QString CacheRecordSources::getPath(qint64 docId) const
{
    QString path;
    DocumentsCache::instance()->getPath(docId, path, false);
    return path;
}

QString CacheRecordSources::getStatusName(qint64 statusId) const
{
    return StatusesCache::instance()->getStatus(statusId).name;
}
