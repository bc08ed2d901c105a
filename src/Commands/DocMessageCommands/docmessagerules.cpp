/*
 * Holds the shared checks of the message commands: access to the document, a valid recipient and
 * the user's standing. They read the caches and rights and change nothing.
 */
#include "Commands/DocMessageCommands/docmessagerules.h"

#include "Cache/documentscache.h"
#include "Cache/userscache.h"
#include "CmdCreator/cmdcreator.h"
#include "CmdCreator/documentreplies.h"
#include "DocMgr/docmgr.h"
#include "records/rightsmask.h"
#include "records/sessionuserinfo.h"

namespace DocMessageRules {

QString documentRefusal(qint64 docId, const SessionUserInfo& user)
{
    DocumentsCache* cache = DocumentsCache::instance();
    DocInfo doc;
    // Existence comes first, since the access refusal below needs parent_perm from the loaded
    // record.
    if (!cache->getDocument(docId, doc))
        return CmdCreator::deleteDoc({docId});
    if (DocMgr::canRead(docId, user))
        return QString();
    return CmdCreator::accessDenied(docId, cache->getPermission(docId, user, false), doc.parent_perm);
}

bool recipientExists(qint64 userId)
{
    const UserInfo user = UsersCache::instance()->getUser(userId);
    // An id of 0 marks a user the cache did not find.
    return user.id != 0 && !user.is_deleted;
}

bool administers(const SessionUserInfo& user)
{
    return user.hasRight(RightsMask::Admin) || user.hasRight(RightsMask::IgnoreCheckLimits);
}

bool leadsChecking(qint64 userId)
{
    // Works from an id, so the cached user is turned into session form to have hasRight judge him
    // like a logged-in user.
    return SessionUserInfo::fromUser(UsersCache::instance()->getUser(userId))
        .hasRight(RightsMask::IgnoreCheckLimits);
}

} // namespace DocMessageRules
