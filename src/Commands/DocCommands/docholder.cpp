/*
 * Finds a document's parent folder and opens it as the given user sees it. openDocHolder stops at
 * the first obstacle and records it as the outcome, leaving later fields unfilled, so callers must
 * pass the result through docHolderErrorCode before using the folder or items.
 */
#include "Commands/DocCommands/docholder.h"

#include "Cache/documentscache.h"
#include "Cache/permissionsmgr.h"
#include "Commands/DocCommands/userroot.h"
#include "records/sessionuserinfo.h"

#include <algorithm>

namespace {

// The name a folder answer gives the top of the tree.
const QString kTopName = QStringLiteral("...");

// "information::error" codes.
const int kNotFound = 10;
const int kNoAccess = 11;

// Any single right is enough here, not Read in particular; an empty mask and kNotInTree both count
// as nothing.
bool grantsSomething(int access)
{
    return access != 0 && access != PermissionsMgr::kNotInTree;
}

} // namespace

DocHolder openDocHolder(qint64 docId, const SessionUserInfo& user, bool checkChain)
{
    DocumentsCache* cache = DocumentsCache::instance();
    const UserRoot root(user);
    DocHolder holder;
    DocInfo document;
    // A miss does not end the work: the default record's parent is used, and docCached keeps the
    // miss for the error code.
    holder.docCached = cache->getDocument(docId, document);
    const qint64 parentId = document.parent_id;
    holder.path = root.text();

    if (parentId == 0) {
        holder.outcome = DocHolder::ParentIsZero;
        return holder;
    }
    if (parentId > 0) {
        if (!cache->getDocument(parentId, holder.folder)) {
            holder.outcome = DocHolder::ParentNotCached;
            return holder;
        }
        const int access = cache->getPermission(parentId, user, false);
        if (!grantsSomething(access)) {
            holder.outcome = DocHolder::ParentNotReadable;
            return holder;
        }
        // Narrowed only after the test above has seen the full int.
        holder.folder.access = qint8(access);
        holder.path = root.folderPathText(parentId, root.text());
    } else {
        holder.folder.id = parentId;
        holder.folder.name = kTopName;
        if (parentId == DocumentsCache::TopFolder)
            holder.folder.access = qint8(cache->getPermission(parentId, user, false));
    }
    if (checkChain && !grantsSomething(PermissionsMgr::instance()->getPermission(parentId, user))) {
        holder.outcome = DocHolder::ChainNotReadable;
        return holder;
    }

    holder.items = cache->getFolderContents(parentId, user);
    cache->addAttrTexts(holder.items, user);
    // Being cached under this parent is not enough: the document must be in the user's own listing
    // with some right on it.
    const bool visible = std::any_of(holder.items.cbegin(), holder.items.cend(), [docId](const DocInfo& item) {
        return item.id == docId && grantsSomething(item.access);
    });
    if (!visible) {
        holder.outcome = DocHolder::NotVisible;
        return holder;
    }
    cache->fillBreadCrumbs(holder.folder);
    return holder;
}

int docHolderErrorCode(const DocHolder& holder)
{
    // Tested before the outcome, which for an uncached document may be NotVisible and would give
    // 11 instead of 10.
    if (!holder.docCached)
        return kNotFound;
    switch (holder.outcome) {
    case DocHolder::Opened:
        return 0;
    case DocHolder::ParentIsZero:
    case DocHolder::ParentNotCached:
        return kNotFound;
    case DocHolder::ParentNotReadable:
    case DocHolder::ChainNotReadable:
    case DocHolder::NotVisible:
        break;
    }
    return kNoAccess;
}
