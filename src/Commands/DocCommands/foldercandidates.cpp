/*
 * Gathers documents below a folder for one user and reads single folder records, both with the
 * user's mask written into access. The filters run in turn, the caller's own first, so documents
 * it rejects cost no permission lookups.
 */
#include "Commands/DocCommands/foldercandidates.h"

#include "Cache/documentscache.h"
#include "Cache/permissionsmgr.h"
#include "records/sessionuserinfo.h"

QList<DocInfo> readableUnlockedDocsBelow(qint64 folderId, const SessionUserInfo& user,
                                         const std::function<bool(const DocInfo&)>& wanted)
{
    DocumentsCache* cache = DocumentsCache::instance();
    PermissionsMgr* permissions = PermissionsMgr::instance();
    QList<DocInfo> candidates;
    cache->getChildren(folderId, candidates);
    QList<DocInfo> kept;
    for (DocInfo& candidate : candidates) {
        // An empty wanted tests as false and lets every candidate through.
        if (wanted && !wanted(candidate))
            continue;
        // A true result here means the candidate is dropped, not that access is granted.
        if (permissions->checkSubtreeAccess(candidate.id, user))
            continue;
        const int access = cache->getPermission(candidate.id, user, false);
        if (access == PermissionsMgr::kNotInTree || !(access & PermissionsMgr::Read))
            continue;
        candidate.access = qint8(access);
        // The candidate is moved from, so it must not be read after this.
        kept.append(std::move(candidate));
    }
    return kept;
}

DocInfo folderWithAccess(qint64 folderId, const SessionUserInfo& user, bool* found)
{
    DocumentsCache* cache = DocumentsCache::instance();
    DocInfo folder;
    const bool cached = cache->getDocument(folderId, folder);
    if (found)
        *found = cached;
    folder.access = qint8(cache->getPermission(folder.id, user, false));
    return folder;
}
