// The documents cache: the links, attachments and subscribers of one
// document, as the document-info answer shows them.
#include "Cache/documentscache.h"

#include "Cache/permissionsmgr.h"
#include "Cache/userscache.h"
#include "logging.h"
#include "records/rightsmask.h"
#include "records/sessionuserinfo.h"

namespace {

// An id, a set type and a login are required together. getDocSubscribers leaves out a subscription
// whose user fails this test.
bool isExistingUser(const UserInfo& user)
{
    return user.id != 0 && user.type != UserInfo::TypeUnset && !user.login.isEmpty();
}

// The rights that make a subscriber take part in checking.
const QList<int> kCheckingRights{RightsMask::DoCheck, RightsMask::AssignChecker, RightsMask::SendToCheck,
                                 RightsMask::IgnoreCheckLimits, RightsMask::Admin};

// HideHistoryTab works in the negative: its absence sets SeesHistory, so a user with none of the
// rights tested here still gets that flag.
quint8 subscriberFlags(const SessionUserInfo& subscriber)
{
    quint8 flags = 0;
    if (!subscriber.hasRight(RightsMask::HideHistoryTab))
        flags |= SubscriberEntry::SeesHistory;
    // One right from the list is enough, so the loop stops at the first hit.
    for (int right : kCheckingRights) {
        if (subscriber.hasRight(right)) {
            flags |= SubscriberEntry::TakesPartInChecking;
            break;
        }
    }
    return flags;
}

} // namespace

// The lock covers the whole walk, because getLinksOfDocumentNoLock and getPathNoLock read the
// cached content without taking it themselves.
QList<DocLinkEntry> DocumentsCache::getDocLinksInfo(qint64 sourceId, const SessionUserInfo& user) const
{
    DataLock lock;
    const UsersCache* users = UsersCache::instance();
    PermissionsMgr* permissions = PermissionsMgr::instance();
    QList<DocLinkEntry> entries;
    const QList<qint64> links = getLinksOfDocumentNoLock(sourceId);
    for (qint64 id : links) {
        // A link id without a record is logged and skipped; the remaining links are still listed.
        const auto link = content.documents.constFind(id);
        if (link == content.documents.cend()) {
            LOG_ERR << "invalid link id:" << id;
            continue;
        }
        DocLinkEntry entry;
        entry.id = link->id;
        entry.name = link->name;
        // The path argument is input as well as output: a base passed in would be cut from the
        // front of the result. The entry is new in each round, so the path of the previous link
        // cannot act as that base.
        getPathNoLock(id, entry.path, false);
        entry.owner = users->getUser(link->owner).displayName();
        entry.date = link->date;
        entry.access = permissions->getPermissionNoLock(id, user, false);
        entries.append(entry);
    }
    return entries;
}

// The owners are looked up after the children were copied out.
QList<DocAttachmentEntry> DocumentsCache::getChildrenInfo(qint64 docId) const
{
    const UsersCache* users = UsersCache::instance();
    QList<DocAttachmentEntry> entries;
    // Takes the lock itself and returns copies in id order without approval files, so the entries
    // keep that order.
    const QList<DocInfo> children = getChildRecords(docId);
    for (const DocInfo& child : children) {
        DocAttachmentEntry entry;
        entry.id = child.id;
        entry.type = child.type;
        entry.name = child.name;
        entry.extension = child.extension;
        entry.owner = users->getUser(child.owner);
        entry.desc = child.desc;
        // The record holds its date as 14 digits: 20240131093000 becomes 31 January 2024,
        // 09:30:00. Text that does not fit the format gives an invalid QDateTime.
        entry.date = QDateTime::fromString(child.date, QStringLiteral("yyyyMMddhhmmss"));
        entry.path = child.path;
        entries.append(entry);
    }
    return entries;
}

// The users cache is asked after dataMutex is let go: a subscription removed
// meanwhile may still be listed.
QList<QSharedPointer<SubscriberEntry>> DocumentsCache::getDocSubscribers(qint64 docId) const
{
    QList<SubscribeInfo> subscriptions;
    {
        DataLock lock;
        subscriptions = content.subscriptions.values(docId);
    }
    const UsersCache* users = UsersCache::instance();
    QList<QSharedPointer<SubscriberEntry>> entries;
    for (const SubscribeInfo& subscription : qAsConst(subscriptions)) {
        const UserInfo user = users->getUser(subscription.id_user);
        if (!isExistingUser(user))
            continue;
        QSharedPointer<SubscriberEntry> entry(new SubscriberEntry);
        entry->mask_types_changes = subscription.mask_types_changes;
        entry->mask_subscribe = subscription.mask_subscribe;
        entry->auto_subscribe = subscription.auto_subscribe;
        entry->user_id = qint32(subscription.id_user);
        entry->user = user;
        // The flags follow from the subscriber's own rights, not from those of the user who asks
        // for the list.
        entry->flags = subscriberFlags(SessionUserInfo::fromUser(user));
        entries.append(entry);
    }
    return entries;
}
