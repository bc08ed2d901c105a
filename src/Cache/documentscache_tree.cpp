// The documents cache: parent chains, links, subscriptions and DVK checking.
#include "Cache/documentscache.h"

#include "Utils/Sql/sqlmgr.h"
#include "databaseApi/api/ismetadb.h"
#include "databaseApi/database.h"
#include "logging.h"
#include "zimpath.h"

namespace {

// The end of a parent chain. getAncestors includes it as the last entry of a complete chain.
const qint64 kTop = -1;

} // namespace

// The record's parent; for an id that only the children index knows (a
// building or plan whose data row is missing) the index entry's key.
qint64 DocumentsCache::parentOfNoLock(qint64 id, bool* found) const
{
    const auto it = content.documents.constFind(id);
    if (it != content.documents.cend()) {
        *found = true;
        return it->parent_id;
    }
    // Has to come before the index search: the index may still name a hidden document, which would
    // then be reported with a parent.
    if (content.documents.isHidden(id)) {
        *found = false;
        return 0;
    }
    // The index is keyed by parent, so finding a child means walking through its entries; the
    // first one that names the id decides.
    for (auto child = content.children.cbegin(); child != content.children.cend(); ++child) {
        if (child.value() == id) {
            *found = true;
            return child.key();
        }
    }
    *found = false;
    return 0;
}

QList<qint64> DocumentsCache::getAncestors(qint64 id) const
{
    DataLock lock;
    return getAncestorsNoLock(id);
}

// Lists the parents from the nearest upwards, without id itself. If 30 lies in 20 and 20 directly
// below the top, the result for 30 is 20, -1. A broken chain returns what was gathered so far, so
// only a last entry of -1 shows that it is complete. The caller holds the lock.
QList<qint64> DocumentsCache::getAncestorsNoLock(qint64 id) const
{
    QList<qint64> chain;
    QSet<qint64> passed{id};
    for (qint64 current = id; current != kTop;) {
        bool found = false;
        const qint64 parent = parentOfNoLock(current, &found);
        // A parent of 0 counts as none. As id is in the passed set from the start, a document that
        // is its own parent is caught here too.
        if (!found || parent == 0 || passed.contains(parent)) {
            LOG_ERR << "doc with invalid parent:" << current;
            break;
        }
        chain.append(parent);
        passed.insert(parent);
        current = parent;
    }
    return chain;
}

qint64 DocumentsCache::getLinkSource(qint64 linkId) const
{
    DataLock lock;
    return getLinkSourceNoLock(linkId);
}

// The index leads from a link to its source document; 0 stands for an id that is not a link. The
// caller holds the lock.
qint64 DocumentsCache::getLinkSourceNoLock(qint64 linkId) const
{
    return content.linkSources.value(linkId, 0);
}

QList<qint64> DocumentsCache::getLinksOfDocument(qint64 sourceId) const
{
    DataLock lock;
    return getLinksOfDocumentNoLock(sourceId);
}

// The index is keyed by link, so the reverse question walks all of it, and the cost grows with the
// links in the cache rather than with those of this document. Hidden links are left out.
QList<qint64> DocumentsCache::getLinksOfDocumentNoLock(qint64 sourceId) const
{
    QList<qint64> links;
    for (auto it = content.linkSources.cbegin(); it != content.linkSources.cend(); ++it) {
        if (it.value() == sourceId && !content.documents.isHidden(it.key()))
            links.append(it.key());
    }
    return links;
}

// Answers for many sources in a single walk, where getLinksOfDocument would need one per source.
// The result is turned round: the source is the key and its links are the values. A source without
// visible links has no key.
QMultiHash<qint64, qint64> DocumentsCache::getLinksOfDocuments(const QSet<qint64>& sourceIds) const
{
    DataLock lock;
    QMultiHash<qint64, qint64> links;
    for (auto it = content.linkSources.cbegin(); it != content.linkSources.cend(); ++it) {
        if (sourceIds.contains(it.value()) && !content.documents.isHidden(it.key()))
            links.insert(it.value(), it.key());
    }
    return links;
}

// The first visible document of that type with exactly this name is taken; 0 means there is none.
qint64 DocumentsCache::findType35DocByName(const QString& name) const
{
    DataLock lock;
    for (const DocInfo& document : content.documents.visible()) {
        if (document.type == DocInfo::CumulativeStatement && document.name == name)
            return document.id;
    }
    return 0;
}

// One common bit is enough: a subscription with mask 6 matches 2 and also 12, since 6 & 12 is 4. A
// mask of 0 matches nothing. Subscriptions to hidden documents are left out.
QMultiHash<qint64, SubscribeInfo> DocumentsCache::getSubscriptionsByMask(int mask) const
{
    DataLock lock;
    QMultiHash<qint64, SubscribeInfo> matching;
    for (auto it = content.subscriptions.cbegin(); it != content.subscriptions.cend(); ++it) {
        if ((it->mask_subscribe & mask) && !content.documents.isHidden(it.key()))
            matching.insert(it.key(), it.value());
    }
    return matching;
}

// The pair holds mask_subscribe first and mask_types_changes second; both are plain numbers, so
// the compiler does not notice a swap.
QPair<int, int> DocumentsCache::getUserSubscription(qint64 docId, qint64 userId) const
{
    QList<SubscribeInfo> ofDocument;
    {
        DataLock lock;
        // Copied out so that the lock is released before the search begins.
        ofDocument = content.subscriptions.values(docId);
    }
    for (const SubscribeInfo& subscription : qAsConst(ofDocument)) {
        if (subscription.id_user == userId)
            return {subscription.mask_subscribe, subscription.mask_types_changes};
    }
    // A user without a subscription gets the default values of SubscribeInfo, so the caller needs
    // no separate not-found case.
    const SubscribeInfo none;
    return {none.mask_subscribe, none.mask_types_changes};
}

// A user is listed once for each subscription that shares a bit with mask.
QList<qint64> DocumentsCache::getSubscribersByMask(qint64 docId, int mask) const
{
    QList<SubscribeInfo> ofDocument;
    {
        DataLock lock;
        ofDocument = content.subscriptions.values(docId);
    }
    QList<qint64> users;
    for (const SubscribeInfo& subscription : qAsConst(ofDocument)) {
        if (subscription.mask_subscribe & mask)
            users.append(subscription.id_user);
    }
    return users;
}

// Joins two sources: the cached subscriptions, without hidden documents, and the agreement ids
// from the database. The latter are appended as they are, so an id present in both occurs twice.
QList<qint64> DocumentsCache::getWatchedDocIds(qint64 userId) const
{
    DataLock lock;
    QList<qint64> watched;
    for (qint64 id : content.subscribedDocsByUser.values(userId)) {
        if (!content.documents.isHidden(id))
            watched.append(id);
    }
    watched.append(loadAgreementDocIds(userId));
    return watched;
}

// Without a database the list is empty, and getWatchedDocIds then returns the subscriptions alone.
QList<qint64> DocumentsCache::loadAgreementDocIds(qint64 userId)
{
    QList<qint64> ids;
    SqlMgr connections;
    QSqlDatabase* db = connections.openDb(zimPath::getPath(zimPath::StorageDb), false);
    if (!db)
        return ids;
    Database::instance()->getSmetaDb(db)->selectColumnLongLongs(
        QStringLiteral("SELECT doc_id FROM doc_agree_check WHERE user_id=(%1)").arg(userId),
        QStringLiteral("doc_id"), &ids);
    return ids;
}

// Replaces all subscriptions of the document in the cache, so an empty list clears them. The index
// by document and the index by user describe the same subscriptions and must change under one
// lock. An unknown document is turned away before anything is removed.
void DocumentsCache::setSubscriptions(qint64 docId, const QList<QSharedPointer<SubscriberEntry>>& entries)
{
    DataLock lock;
    if (!content.documents.contains(docId))
        return;
    content.subscriptions.remove(docId);
    // This index is keyed by user, so the document's entries can only be found by value across all
    // users. erase returns the next position, which is why that branch does not step forward.
    for (auto it = content.subscribedDocsByUser.begin(); it != content.subscribedDocsByUser.end();) {
        if (it.value() == docId)
            it = content.subscribedDocsByUser.erase(it);
        else
            ++it;
    }
    for (const QSharedPointer<SubscriberEntry>& entry : entries) {
        SubscribeInfo subscription;
        subscription.id_user = entry->user_id;
        subscription.mask_types_changes = entry->mask_types_changes;
        subscription.mask_subscribe = entry->mask_subscribe;
        subscription.auto_subscribe = entry->auto_subscribe;
        content.subscriptions.insert(docId, subscription);
        content.subscribedDocsByUser.insert(subscription.id_user, docId);
    }
}

// Removes the pairs from both subscription indexes in the cache. The set merges ids named more
// than once, and text that is not a number becomes 0.
void DocumentsCache::removeUserSubscriptions(qint64 userId, const QStringList& docIds)
{
    QSet<qint64> ids;
    ids.reserve(docIds.size());
    for (const QString& text : docIds)
        ids.insert(text.toLongLong());
    DataLock lock;
    // The user's range of the index is walked once: taking out each
    // document by itself would walk it once per document, and a user may
    // watch as many documents as a request may name.
    for (auto it = content.subscribedDocsByUser.find(userId);
         it != content.subscribedDocsByUser.end() && it.key() == userId;) {
        if (ids.contains(it.value()))
            it = content.subscribedDocsByUser.erase(it);
        else
            ++it;
    }
    // The other index is keyed by document, so each removal walks just the subscriptions of that
    // document.
    for (qint64 docId : qAsConst(ids))
        removeSubscriptionNoLock(docId, userId);
}

// Every subscription the user holds to the document; the per-user index is
// the caller's.
void DocumentsCache::removeSubscriptionNoLock(qint64 docId, qint64 userId)
{
    for (auto it = content.subscriptions.find(docId); it != content.subscriptions.end() && it.key() == docId;) {
        if (it->id_user == userId)
            it = content.subscriptions.erase(it);
        else
            ++it;
    }
}

// A document without a checking record gives a default DvkCheckingInfo, not an error.
DvkCheckingInfo DocumentsCache::getDvkChecking(qint64 docId) const
{
    DataLock lock;
    return content.dvkChecking.value(docId);
}

// Does not test whether the document exists, unlike setSubscriptions. After a repeated call
// getDvkChecking answers with the latest value.
void DocumentsCache::setDvkChecking(qint64 docId, const DvkCheckingInfo& checking)
{
    DataLock lock;
    content.dvkChecking.insert(docId, checking);
}
