// The documents cache: single lookups, paths, bread crumbs and tree walks.
#include "Cache/documentscache.h"

#include "Cache/docattrscache.h"
#include "Cache/documentscache_shared.h"
#include "Cache/permissionsmgr.h"
#include "Cache/schemascache.h"
#include "Cache/statusescache.h"
#include "Cache/userscache.h"
#include "logging.h"
#include "records/requestlist.h"
#include "records/sessionuserinfo.h"

#include <algorithm>

namespace {


// Walks up the tree stop at this id, and findDocByPath starts its descent from it. A failed lookup
// of it is not logged as an error.
const qint64 kTop = -1;
// Paths start below this document.
const qint64 kPathRoot = 4;
// The folder of a document being renamed: its own parent.
const qint64 kOwnFolder = -2;
const QLatin1Char kSlash('/');

} // namespace

// The id is written before the lookup, so it is set even when false comes back; callers must go by
// the return value.
bool DocumentsCache::getDocument(qint64 id, DocInfo& document) const
{
    document.id = id;
    DataLock lock;
    if (getDocumentNoLock(id, document)) {
        // The attribute values are kept in a cache of their own, which is asked while this cache's
        // lock is still held.
        document.attr_values = DocAttrsCache::instance()->getDocAttrValues(id);
        return true;
    }
    if (id != kTop)
        LOG_ERR << "invalid doc id!" << id;
    return false;
}

// Returns one entry per requested id, in the order of ids. An id without a record gets an entry
// too, with parent -1, type and rows 0 and false as its last value. The list behind conclusions is
// appended to, not cleared, and the pointer must not be null.
QVector<DocumentsCache::DeletedDocument> DocumentsCache::getDeletedDocuments(const QList<qint64>& ids,
                                                                              QList<qint64>* conclusions) const
{
    QVector<DeletedDocument> found;
    found.reserve(ids.size());
    DataLock lock;
    for (qint64 id : ids) {
        const auto it = content.documents.constFind(id);
        if (it == content.documents.cend()) {
            if (id != kTop)
                LOG_ERR << "invalid doc id!" << id;
            found.append({id, -1, 0, 0, false});
        } else {
            found.append({id, it->parent_id, it->type, it->rows, true});
        }
        *conclusions += content.conclusionsByParent.values(id);
    }
    return found;
}

bool DocumentsCache::getPath(qint64 id, QString& basePath, bool trailingSlash) const
{
    DataLock lock;
    return getPathNoLock(id, basePath, trailingSlash);
}

// Collects the names from id upwards and joins them with slashes. If A lies in kPathRoot, B in A
// and C in B, the id of C gives A/B/C. basePath is also input: when the path starts with it, that
// part is cut off. A broken chain returns false and leaves basePath as it was. The caller holds
// the lock.
bool DocumentsCache::getPathNoLock(qint64 id, QString& basePath, bool trailingSlash) const
{
    if (id == kTop) {
        basePath.clear();
        return true;
    }
    QStringList names;
    QSet<qint64> passed;
    for (qint64 current = id; current != kTop;) {
        const auto it = content.documents.constFind(current);
        // The set of passed ids ends a parent chain that runs in a circle, which would otherwise
        // reach neither kPathRoot nor the top.
        if (it == content.documents.cend() || passed.contains(current)) {
            LOG_ERR << "invalid doc id:" << current;
            return false;
        }
        passed.insert(current);
        names.prepend(it->name);
        // Tested after the name was taken, so the document directly below kPathRoot is part of the
        // path and kPathRoot itself is not.
        if (it->parent_id == kPathRoot)
            break;
        current = it->parent_id;
    }

    QString path = names.join(kSlash);
    // For A/B/C the base A/B/ removes four characters and leaves C. The base A/B removes its three
    // characters plus the slash after them, and the result then ends in a slash whatever the
    // caller asked for: C/.
    if (!basePath.isEmpty() && path.startsWith(basePath)) {
        const bool baseEndsWithSlash = basePath.endsWith(kSlash);
        path.remove(0, basePath.size() + (baseEndsWithSlash ? 0 : 1));
        if (!baseEndsWithSlash)
            trailingSlash = true;
    }
    // A path equal to its base is empty by now and must not turn into a lone slash.
    if (!path.isEmpty() && trailingSlash)
        path += kSlash;
    basePath = path;
    return true;
}

// Needs id, name and parent_id filled in. The crumbs run from the document up to the top, with
// names and ids in step. getDocument takes the lock for each step, so the walk as a whole is not
// one locked read.
void DocumentsCache::fillBreadCrumbs(DocInfo& document) const
{
    document.bread_crumbs.clear();
    document.bread_crumb_ids.clear();
    int position = 0;
    // A nameless document gets no crumb of its own, but its ancestors are still listed.
    if (!document.name.isEmpty() && document.id != kTop) {
        document.bread_crumbs.insert(position++, document.name.simplified());
        document.bread_crumb_ids.append(document.id);
    }
    QSet<qint64> passed{document.id};
    qint64 current = document.parent_id;
    DocInfo ancestor;
    // The circle test comes first, so an id already listed is not looked up again.
    while (!passed.contains(current) && getDocument(current, ancestor)) {
        passed.insert(current);
        document.bread_crumbs.insert(position++, ancestor.name.simplified());
        document.bread_crumb_ids.append(ancestor.id);
        current = ancestor.parent_id;
    }
    // A chain that arrived at the top is closed by a crumb with an empty name and the id -1. One
    // that broke off at a missing record has no such end, which lets a reader tell the two apart.
    if (current == kTop) {
        document.bread_crumbs.insert(position, QString());
        document.bread_crumb_ids.append(kTop);
    }
}

// Goes down from the top one level per path part, comparing names exactly, and returns the id
// matched by the last part. The result is -1 when a part has no match, and 0 when a child without
// a record is met before the match.
qint64 DocumentsCache::findDocByPath(const QString& path) const
{
    // A client's path is a list as well: no tree is that deep, and one past
    // the bound is not split.
    if (!RequestList::piecesWithin(path, QString(kSlash)))
        return -1;
    // Empty parts are dropped, so /A//B/ and A/B lead to the same document, and a path of slashes
    // alone leaves nothing to look for.
    const QStringList parts = path.split(kSlash, Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return -1;
    DataLock lock;
    qint64 parent = kTop;
    for (const QString& part : parts) {
        const QList<qint64> ids = content.children.values(parent);
        if (ids.isEmpty())
            return -1;
        qint64 matched = -1;
        for (qint64 id : ids) {
            const auto it = content.documents.constFind(id);
            if (it == content.documents.cend())
                return 0;
            // Of several siblings with the same name, the first in index order is taken; the
            // search does not come back to try the others.
            if (it->name == part) {
                matched = id;
                break;
            }
        }
        if (matched == -1)
            return -1;
        parent = matched;
    }
    return parent;
}

// Finds the branch directly below folderId that holds docId. If 30 lies in 20, 20 in 10 and 10 in
// folder 4, then folder 4 and document 30 give 10, and document 10 gives itself. The result is 0
// when the walk up does not meet the folder.
qint64 DocumentsCache::findAncestorIdUnder(qint64 folderId, qint64 docId) const
{
    DocInfo start;
    // Looked up as getDocument does, so that a missing start is logged.
    if (!getDocument(docId, start))
        return 0;
    DataLock lock;
    QSet<qint64> passed;
    // Points at the local copy first and into the cached records later, so the lock has to stay
    // until the id has been read.
    const DocInfo* current = &start;
    while (current->parent_id != folderId) {
        if (passed.contains(current->id))
            return 0;
        passed.insert(current->id);
        const auto parent = content.documents.constFind(current->parent_id);
        if (parent == content.documents.cend())
            return 0;
        current = &*parent;
    }
    return current->id;
}

// Returns copies of the direct children only. The sort makes the order independent of the index;
// approval files and index entries without a record are left out.
QList<DocInfo> DocumentsCache::getChildRecords(qint64 parentId) const
{
    DataLock lock;
    QList<qint64> ids = content.children.values(parentId);
    std::sort(ids.begin(), ids.end());
    QList<DocInfo> records;
    for (qint64 id : qAsConst(ids)) {
        const auto it = content.documents.constFind(id);
        if (it != content.documents.cend() && it->type != DocInfo::ApprovalFile)
            records.append(*it);
    }
    return records;
}

// Appends to records without clearing them. A parent comes before its children, and parentId
// itself is not included. Without includeAll, a bare folder is left out together with everything
// reached through it, since the walk does not enter it.
void DocumentsCache::collectChildren(qint64 parentId, QList<DocInfo>& records, bool includeAll) const
{
    DataLock lock;
    QSet<qint64> visited{parentId};
    collectChildrenNoLock(parentId, records, includeAll, visited);
}

// visited keeps a cycle in the index from walking round for ever.
void DocumentsCache::collectChildrenNoLock(qint64 parentId, QList<DocInfo>& records, bool includeAll,
                                           QSet<qint64>& visited) const
{
    // The entries of one key lie side by side in the index, so the range ends where the key
    // changes.
    for (auto it = content.children.constFind(parentId); it != content.children.cend() && it.key() == parentId; ++it) {
        const qint64 id = it.value();
        const auto child = content.documents.constFind(id);
        if (child == content.documents.cend() || visited.contains(id))
            continue;
        if (!includeAll && child->type == DocInfo::BareFolder)
            continue;
        // Marked before the descent, so that a descendant pointing back to this document finds it
        // already visited.
        visited.insert(id);
        records.append(*child);
        collectChildrenNoLock(id, records, includeAll, visited);
    }
}

// Lists the ids below parentId without parentId itself, and includes bare folders, unlike
// getChildren. The order follows the stack, so it is neither by id nor by level.
QList<qint64> DocumentsCache::getSubtreeIds(qint64 parentId) const
{
    DataLock lock;
    QList<qint64> ids;
    // An explicit stack, so no depth can exhaust the thread's own; an id met
    // twice (a cycle) is not walked again.
    QSet<qint64> visited{parentId};
    QList<qint64> stack{parentId};
    while (!stack.isEmpty()) {
        const qint64 parent = stack.takeLast();
        for (auto it = content.children.constFind(parent); it != content.children.cend() && it.key() == parent;
             ++it) {
            const qint64 id = it.value();
            if (visited.contains(id) || !content.documents.contains(id))
                continue;
            // Marked when pushed, not when taken off the stack, so an id cannot enter the result
            // twice.
            visited.insert(id);
            ids << id;
            stack << id;
        }
    }
    return ids;
}

// Reaches through the whole subtree, not just the direct children, and leaves out bare folders
// with what lies below them.
void DocumentsCache::getChildren(qint64 parentId, QList<DocInfo>& records) const
{
    collectChildren(parentId, records, false);
}

// Estimates named in ids come first, followed by those found at any depth in the named folders.
// Ids without a record or of another type are passed over.
QList<DocInfo> DocumentsCache::getEstimateDocs(const QList<qint64>& ids, const SessionUserInfo& user) const
{
    DataLock lock;
    QList<DocInfo> estimates;
    QList<DocInfo> inFolders;
    for (qint64 id : ids) {
        DocInfo document;
        if (!getDocumentNoLock(id, document))
            continue;
        document.access = qint8(PermissionsMgr::instance()->getPermissionNoLock(id, user, false));
        if (document.type == DocInfo::Estimate) {
            estimates.append(document);
        } else if (document.type == DocInfo::Folder) {
            QSet<qint64> visited{id};
            collectChildrenNoLock(id, inFolders, false, visited);
        }
    }
    for (const DocInfo& document : qAsConst(inFolders)) {
        if (document.type == DocInfo::Estimate)
            estimates.append(document);
    }
    return estimates;
}

// True means the name is already taken in the folder. Approval files are neither checked nor
// counted. A docId of -1 stands for a new document; any other is excluded from the comparison, so
// a document may keep its own name.
bool DocumentsCache::checkDocName(const QString& name, qint64 folderId, qint64 docId, int kind) const
{
    if (kind == DocInfo::ApprovalFile)
        return false;
    DataLock lock;
    // Has to happen before the search, because kOwnFolder only stands for the folder and the
    // children index is searched by the real parent id.
    if (docId != -1 && folderId == kOwnFolder) {
        const auto own = content.documents.constFind(docId);
        if (own != content.documents.cend())
            folderId = own->parent_id;
    }
    for (auto it = content.children.constFind(folderId); it != content.children.cend() && it.key() == folderId; ++it) {
        const auto child = content.documents.constFind(it.value());
        if (child == content.documents.cend())
            continue;
        if (child->name == name && child->type != DocInfo::ApprovalFile && (docId == -1 || docId != child->id))
            return true;
    }
    return false;
}

// Approval files are included here, unlike in checkDocName. An empty prefix matches all names in
// the folder.
QStringList DocumentsCache::getSiblingNamesWithPrefix(qint64 folderId, const QString& prefix) const
{
    DataLock lock;
    QStringList names;
    for (auto it = content.children.constFind(folderId); it != content.children.cend() && it.key() == folderId; ++it) {
        const auto child = content.documents.constFind(it.value());
        if (child != content.documents.cend() && child->name.startsWith(prefix))
            names.append(child->name);
    }
    return names;
}

qint64 DocumentsCache::getDocSchemaId(qint64 docId) const
{
    DataLock lock;
    return docSchemaIdNoLock(docId);
}

// The schema follows from the owner: owner to company, company to schema. The top and unknown
// documents give 0, the number of the general schema. The caller holds the lock.
qint64 DocumentsCache::docSchemaIdNoLock(qint64 docId) const
{
    const auto it = content.documents.constFind(docId);
    if (docId == kTop || it == content.documents.cend())
        return 0;
    return SchemasCache::instance()->getCompanySchema(UsersCache::instance()->getCompanyId(it->owner)).id;
}

// Returns the nearest document, beginning with docId itself, that has left the start status. If 30
// and its parent 20 are in the start status and 20's parent 10 is not, the result is 10. When none
// qualifies docId comes back, so the result alone does not prove a changed status.
qint64 DocumentsCache::findStatusedAncestor(qint64 docId) const
{
    DataLock lock;
    // Taken once from the schema of docId and applied to all its ancestors, whoever owns them.
    const qint64 start = StatusesCache::instance()->getStartStatusId(docSchemaIdNoLock(docId));
    QSet<qint64> passed;
    for (qint64 current = docId; current != kTop && !passed.contains(current);) {
        const auto it = content.documents.constFind(current);
        if (it == content.documents.cend())
            break;
        if (it->status != start)
            return current;
        passed.insert(current);
        current = it->parent_id;
    }
    return docId;
}
