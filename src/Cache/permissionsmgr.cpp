/*
 * Works out what a user may do with a document from a tree of nodes built out of documents and
 * doc_permissions. A node has entries of its own or inherits those of the nearest ancestor that
 * has them, up to the root entries. singleLevelMask joins the matching entry, the status rules and
 * the user's rights for one item; getPermission combines the levels on the way up, and
 * getSubtreeAccess carries the inherited state down. init replaces the whole tree, and the setters
 * keep it in step afterwards. Where a method takes both locks, the data lock comes before the
 * mutex.
 */
#include "Cache/permissionsmgr.h"

#include "Cache/documentscache.h"
#include "Cache/reloadconnection.h"
#include "Cache/statusescache.h"
#include "Cache/userscache.h"
#include "databaseApi/api/ismetadb.h"
#include "databaseApi/database.h"
#include "logging.h"
#include "pacedoutput.h"
#include "records/docinfo.h"
#include "records/rightsmask.h"
#include "records/sessionuserinfo.h"

#include <QElapsedTimer>
#include <QSet>
#include <QSqlRecord>

#include <algorithm>
#include <iterator>

namespace {

using DataLock = DocumentsCache::DataLock;

// The same number serves in two roles: as a parent or document id it is the root, as a key among
// the entries it stands for everybody. The doc_permissions rows with doc_id -1 are therefore the
// root's entries.
const qint64 kTop = -1;
const qint64 kEverybody = -1;
const qint64 kOwner = 0;

// Kinds that have no node: bare folders, conclusions and message files.
const char* const kKindsWithoutNode = "8,11,19";

// The doc_permissions rows of one document as entries. The rows of one key
// lie together in the hash.
QMap<qint64, int> entriesOf(const QHash<qint64, QSqlRecord>& rows, qint64 docId)
{
    QMap<qint64, int> entries;
    // If two rows name the same user, the one met last wins, because insert replaces the value.
    for (auto it = rows.constFind(docId); it != rows.cend() && it.key() == docId; ++it)
        entries.insert(it->value(QStringLiteral("user_id")).toLongLong(),
                       it->value(QStringLiteral("perm_mask")).toInt());
    return entries;
}

} // namespace

PermissionsMgr* PermissionsMgr::instance()
{
    static PermissionsMgr manager;
    return &manager;
}

PermissionsMgr::PermissionsMgr()
{
    // A document the documents cache is taking out is no item of the tree
    // either.
    nodes.setHidden(DocumentsCache::instance()->hiddenDocuments());
}

bool PermissionsMgr::init(QSqlDatabase* db)
{
    QElapsedTimer elapsed;
    elapsed.start();
    // Both locks stay held across the reads, so a setter cannot change the old tree in the
    // meantime and have its change lost in the swap. Taking the data lock only when it is not held
    // yet lets methods nest, as getPermission does when it calls singleLevelMask.
    DataLock data(DataLock::TakeUnlessHeld);
    QMutexLocker locker(&mutex);
    const ReloadConnection connection(db);
    if (!connection.db()) {
        LOG_ERR << "db is null";
        return false;
    }
    const QSharedPointer<ISmetaDb> smeta = Database::instance()->getSmetaDb(connection.db());
    QList<QSqlRecord> documents;
    QHash<qint64, QSqlRecord> permissions;
    const bool read =
        smeta->selectRecords(QStringLiteral("SELECT id, parent_id, parent_perm, owner FROM documents "
                                            "WHERE type NOT IN (%1)")
                                 .arg(QLatin1String(kKindsWithoutNode)),
                             &documents)
        && smeta->selectRecordsByKey(QStringLiteral("SELECT * FROM doc_permissions WHERE doc_id IN "
                                                    "(SELECT id FROM documents WHERE type NOT IN (%1)) OR doc_id=-1")
                                         .arg(QLatin1String(kKindsWithoutNode)),
                                     QStringLiteral("doc_id"), &permissions);
    // The live tree has not been touched up to here, so a failure of either query leaves it whole.
    if (!read) {
        LOG_ERR << DB_ERR << "permissions cache not refilled; it keeps its" << nodes.size() << "nodes";
        return false;
    }

    HidingTable<PermissionNode>::Table fresh;
    fresh.reserve(documents.size());
    for (const QSqlRecord& record : qAsConst(documents)) {
        PermissionNode node;
        node.id = record.value(QStringLiteral("id")).toLongLong();
        node.parent_id = record.value(QStringLiteral("parent_id")).toLongLong();
        node.parent_perm = record.value(QStringLiteral("parent_perm")).toInt() == 1;
        node.owner = record.value(QStringLiteral("owner")).toLongLong();
        // The stored rows of an inheriting item do not count, so they are
        // not kept.
        if (!node.parent_perm)
            node.entries = entriesOf(permissions, node.id);
        fresh.insert(node.id, node);
    }
    QMap<qint64, int> freshRoot = entriesOf(permissions, kTop);

    // Only the records are exchanged; the set of hidden ids given in the constructor stays
    // attached to the table.
    nodes.swap(fresh);
    // The index from parent to children still describes the old tree and is rebuilt by the next
    // visibleBelow.
    belowStale = true;
    rootEntries.swap(freshRoot);
    LOG_DBG << "permissions cache filled for:" << elapsed.elapsed() << "ms, nodes:" << nodes.size()
            << "root entries:" << rootEntries.size();
    return true;
}

// If 30 inherits from 20 and 20 from 10, which has its own entries, the source is 10; if 10
// inherits too and lies at the top, the source is the root. A parent that is unknown or hidden, or
// a way that runs in a circle, gives false and leaves sourceId unset.
bool PermissionsMgr::getPermissionSource(qint64 docId, qint64* sourceId) const
{
    if (docId == kTop) {
        *sourceId = kTop;
        return true;
    }
    QSet<qint64> passed;
    for (auto node = nodes.constFind(docId); node != nodes.cend(); node = nodes.constFind(node->parent_id)) {
        if (!node->parent_perm) {
            *sourceId = node->id;
            return true;
        }
        if (node->parent_id == kTop) {
            *sourceId = kTop;
            return true;
        }
        passed.insert(node->id);
        if (passed.contains(node->parent_id))
            return false;
    }
    return false;
}

// The pointer leads into the tree or to the root entries, so it is good only while the data lock
// is held and the tree is unchanged. Null means that the way up to a source is broken.
const QMap<qint64, int>* PermissionsMgr::applicableEntries(const PermissionNode& node) const
{
    if (!node.parent_perm)
        return &node.entries;
    qint64 source = 0;
    if (!getPermissionSource(node.id, &source))
        return nullptr;
    // The lookup needs no check, since getPermissionSource has just found this node in the same
    // table.
    return source == kTop ? &rootEntries : &nodes.constFind(source)->entries;
}

// The owner gets the owner entry alone. Anyone else the first present of
// the own entry, the group's, the company's and everybody's. A user the
// users cache does not hold (removed while logged in) has no group or
// company; its empty record's parent 0 would name the owner entry.
int PermissionsMgr::entriesMask(const QMap<qint64, int>& entries, const PermissionNode& node,
                                const SessionUserInfo& user, const UserInfo& cached) const
{
    const bool known = cached.id != 0;
    // The owner does not fall back on other entries: without an owner entry the result is 0, even
    // if everybody has more.
    if (known && user.id == node.owner)
        return entries.value(kOwner, 0);
    QList<qint64> keys;
    // A user id of 0 or -1 would pick up the owner's or everybody's entry as if it were personal.
    if (user.id != kOwner && user.id != kEverybody)
        keys << user.id;
    if (known) {
        keys << cached.parent_id;
        const qint64 company = UsersCache::instance()->getCompanyId(cached.parent_id);
        if (company != kEverybody)
            keys << company;
    }
    keys << kEverybody;
    // The first entry present decides even when its mask is 0, so a personal entry can take away
    // what the group has. With 0 stored for user 7 and 4 for group 3, user 7 of that group gets 0.
    for (qint64 key : qAsConst(keys)) {
        const auto entry = entries.constFind(key);
        if (entry != entries.cend())
            return *entry;
    }
    return 0;
}

int PermissionsMgr::getPermissionNoLock(qint64 docId, const SessionUserInfo& user, bool statusOnly)
{
    return singleLevelMask(docId, user, statusOnly ? Grants::StatusOnly : Grants::All);
}

int PermissionsMgr::getEntriesPermissionNoLock(qint64 docId, const SessionUserInfo& user)
{
    // Unlike the full calculation, this one ends with kNotInTree when entries and statuses leave
    // nothing, before the rights to read or write all documents are added.
    return singleLevelMask(docId, user, Grants::EntriesAndStatuses);
}

int PermissionsMgr::getListedPermissionNoLock(const DocInfo& record, const SessionUserInfo& user,
                                              const UserInfo& cached)
{
    const Listed listed{record, cached};
    return singleLevelMask(record.id, user, Grants::All, nullptr, &listed);
}

// The steps build on each other: entries first, then statuses, then the rights no status can
// reduce. known is the state already worked out for docId by inheritedFor, and listed is a record
// and user the caller has at hand; either one only saves lookups.
int PermissionsMgr::singleLevelMask(qint64 docId, const SessionUserInfo& user, Grants grants,
                                    const Inherited* known, const Listed* listed)
{
    DataLock data(DataLock::TakeUnlessHeld);
    // This comes before the node lookup, so an administrator gets full access even for an id the
    // tree does not hold.
    if (user.hasRight(RightsMask::Admin))
        return kFullAccess;
    if (docId == kTop)
        return rootEntries.value(kEverybody, 0);
    const auto node = nodes.constFind(docId);
    if (node == nodes.cend())
        return kNotInTree;
    const QMap<qint64, int>* entries = known ? known->entries : applicableEntries(*node);
    if (!entries)
        return kNotInTree;

    // Declared outside the condition because the reference below may be bound to it for the rest
    // of the method.
    UserInfo ownCached;
    if (!listed)
        ownCached = UsersCache::instance()->getUser(user.id);
    const UserInfo& cached = listed ? listed->cached : ownCached;
    int mask = entriesMask(*entries, *node, user, cached);

    // A link is judged by the statuses of its source and of every link to
    // that source.
    DocumentsCache* documents = DocumentsCache::instance();
    // For a document 10 with links 11 and 12, a question about any of the three judges 10 first
    // and then the links. The list stays empty when the documents cache has no record, and then no
    // status rule applies.
    QList<qint64> judged;
    DocInfo ownDocument;
    const DocInfo* document = listed ? &listed->record : nullptr;
    if (!document && documents->getDocumentNoLock(docId, ownDocument))
        document = &ownDocument;
    if (document) {
        const qint64 source = document->type == DocInfo::Link ? documents->getLinkSourceNoLock(docId) : docId;
        judged << source << documents->getLinksOfDocumentNoLock(source);
    }

    // The entries were still looked up, because a missing source of entries has to end in
    // kNotInTree for this kind of question as well.
    if (grants == Grants::StatusOnly)
        mask = 0;
    // This right is added before the status rules, so an edit lock can cut it back to reading.
    // WriteAllDocuments is added after them and withstands the lock.
    if (user.hasRight(RightsMask::WriteAllDocumentsExceptCheck))
        mask |= kReadWrite;
    for (qint64 id : qAsConst(judged)) {
        bool stop = false;
        // The state handed in describes docId alone; its source and the other links are worked out
        // from their own chains. stop starts afresh for each item, so only the item just judged
        // can end the loop.
        if (known && id == docId) {
            mask = (mask & known->keep) | known->grant;
            stop = known->stop;
        } else {
            applyStatusRules(id, user, cached, mask, stop, document);
        }
        if (stop)
            break;
    }
    // The test precedes the rights below, so for these two kinds of question even a user who may
    // read all documents gets kNotInTree when nothing was granted.
    if (grants != Grants::All && mask == 0) {
        // Asked again and again by one user, it is written once a second.
        const PacedOutput::Scope paced(PacedOutput::ofUser(user.id));
        LOG_ERR << "permission none";
        return kNotInTree;
    }
    if (user.hasRight(RightsMask::ReadAllDocuments))
        mask |= Read;
    if (user.hasRight(RightsMask::WriteAllDocuments))
        mask |= kReadWrite;
    if (user.hasRight(RightsMask::FullAccessAllDocuments))
        mask |= kFullAccess;
    return mask;
}

// Walks the inheriting chain of the item from the top down. The responsible
// user or checker a status names gets read and write, so does the checking
// group with right 12; an edit lock cuts the mask to reading and stops the
// caller's loop unless a later item grants again.
void PermissionsMgr::applyStatusRules(qint64 docId, const SessionUserInfo& user, const UserInfo& cached,
                                      int& mask, bool& stop, const DocInfo* record) const
{
    const auto node = nodes.constFind(docId);
    if (node == nodes.cend())
        return;
    // Passing no state from above makes inheritedFor walk the whole chain itself. The record may
    // belong to another item than docId, which statusStep notices by the id.
    Inherited state = inheritedFor(*node, nullptr, user, cached, record);
    // Cutting comes before adding: with keep at Read and a grant of read and write, the item ends
    // up writable although a level above was locked.
    mask = (mask & state.keep) | state.grant;
    // A keep with all bits set and a grant of 0 change nothing, which means no status on the chain
    // had a say.
    if (state.keep != ~0 || state.grant != 0)
        stop = state.stop;
}

// Applies the status of one item to the state gathered from the levels above it. An item without a
// record, or a link, leaves that state as it came.
void PermissionsMgr::statusStep(qint64 docId, const SessionUserInfo& user, const UserInfo& cached,
                                Inherited& state, const DocInfo* record) const
{
    // A record handed in serves only for its own id.
    DocInfo own;
    if (!record || record->id != docId) {
        if (!DocumentsCache::instance()->getDocumentNoLock(docId, own))
            return;
        record = &own;
    }
    const DocInfo& item = *record;
    if (item.type == DocInfo::Link)
        return;
    const StatusInfo status = StatusesCache::instance()->getStatus(item.status);
    // The tests against 0 matter because a user missing from the users cache has the id 0 and
    // would otherwise match an item with nobody assigned.
    const bool acts = (status.receiver == StatusInfo::Responsible && item.responsible_id != 0
                       && item.responsible_id == cached.id)
                      || (status.receiver == StatusInfo::Checker && item.checker_id != 0
                          && item.checker_id == cached.id);
    // Here the checker is the user's group, not the user. An empty cached record has parent 0 and
    // would match an unset checker, hence the test of its id.
    const bool groupChecks =
        cached.id != 0 && item.checker_id == cached.parent_id && user.hasRight(RightsMask::AssignChecker);
    if (acts || groupChecks) {
        // A grant lifts a stop set higher up, so a lower level can reopen what an upper one
        // locked. keep stays reduced, which does no harm because grant is added after it.
        state.grant |= kReadWrite;
        state.stop = false;
    } else if ((status.abilities & StatusInfo::EditLock) && !user.hasRight(RightsMask::IgnoreCheckLimits)) {
        // An earlier grant is cut as well; otherwise write access given by an upper level would
        // survive the lock of this one.
        state.keep &= Read;
        state.grant &= Read;
        state.stop = true;
    }
}

// Gives the entries that apply to a node and the combined effect of the statuses down to it. With
// above, which must be the state of the node's direct parent, this takes a single step; without it
// the chain is walked.
PermissionsMgr::Inherited PermissionsMgr::inheritedFor(const PermissionNode& node, const Inherited* above,
                                                       const SessionUserInfo& user, const UserInfo& cached,
                                                       const DocInfo* record) const
{
    // A node with its own entries, or one directly below the root, starts from a neutral state:
    // statuses above it have no effect on it.
    const bool inherits = node.parent_perm && node.parent_id != kTop;
    Inherited state;
    if (!node.parent_perm)
        state.entries = &node.entries;
    else if (!inherits)
        state.entries = &rootEntries;
    else if (above)
        state.entries = above->entries;
    else
        state.entries = applicableEntries(node);

    if (inherits && above) {
        state.keep = above->keep;
        state.grant = above->grant;
        state.stop = above->stop;
    } else if (inherits) {
        // The inheriting chain above, top first.
        QList<qint64> chain;
        // Starting with the node's own id ends the walk when the parents lead back to it.
        QSet<qint64> passed{node.id};
        for (auto up = nodes.constFind(node.parent_id); up != nodes.cend() && !passed.contains(up->id);) {
            chain.prepend(up->id);
            passed.insert(up->id);
            // The test follows the prepend, so the ancestor that ends the inheritance still
            // contributes its status. For 30 below 20 below 10, where 10 has its own entries, the
            // steps are 10, 20 and finally 30.
            if (!up->parent_perm || up->parent_id == kTop)
                break;
            up = nodes.constFind(up->parent_id);
        }
        for (qint64 id : qAsConst(chain))
            statusStep(id, user, cached, state);
    }
    // The node's own status comes last, since a later step can override an earlier lock or grant.
    statusStep(node.id, user, cached, state, record);
    return state;
}

bool PermissionsMgr::hasDeleteLock(qint64 docId) const
{
    DocInfo item;
    return DocumentsCache::instance()->getDocumentNoLock(docId, item) && item.type != DocInfo::Link
           && (StatusesCache::instance()->getStatus(item.status).abilities & StatusInfo::DeleteLock);
}

// The way up is walked once; each level's inherited entries and statuses
// then come from the level above, so a deep document costs its depth, not
// its depth squared.
int PermissionsMgr::getPermission(qint64 docId, const SessionUserInfo& user)
{
    DataLock data(DataLock::TakeUnlessHeld);
    QMutexLocker locker(&mutex);
    if (docId == kTop)
        return rootEntries.value(kEverybody, 0);
    // Collected from the document upwards, so the last element lies directly below the root. The
    // pointers stay good because the tree is not changed while the locks are held. A gap or a
    // circle on the way makes the whole answer kNotInTree.
    QList<const PermissionNode*> way;
    QSet<qint64> passed;
    for (qint64 current = docId; current != kTop;) {
        const auto node = nodes.constFind(current);
        if (node == nodes.cend() || passed.contains(current))
            return kNotInTree;
        passed.insert(current);
        way.append(&*node);
        current = node->parent_id;
    }
    const UserInfo cached = UsersCache::instance()->getUser(user.id);
    // Starting from full access, each level can only take bits away: masks of 3 and 1 on the way
    // give 1. A document is thus no more open than the folders it lies in.
    int result = kFullAccess;
    Inherited above;
    for (int i = way.size() - 1; i >= 0; --i) {
        // The topmost node has no state above it and needs none, because its parent is the root.
        const Inherited own = inheritedFor(*way.at(i), i == way.size() - 1 ? nullptr : &above, user, cached);
        const int mask = singleLevelMask(way.at(i)->id, user, Grants::All, &own);
        // kNotInTree is a marker and not a set of bits, so it must not reach the combination
        // below.
        if (mask == kNotInTree)
            return kNotInTree;
        result &= mask;
        above = own;
    }
    return result;
}

QList<UserPermission> PermissionsMgr::getPermissionsList(qint64 docId) const
{
    DataLock data(DataLock::TakeUnlessHeld);
    QMutexLocker locker(&mutex);
    QList<UserPermission> list;
    const auto node = nodes.constFind(docId);
    if (node == nodes.cend())
        return list;
    // For an inheriting document these are the entries of its source, so the list shows what
    // applies and not what is stored at the document.
    const QMap<qint64, int>* entries = applicableEntries(*node);
    if (!entries)
        return list;
    for (auto it = entries->cbegin(); it != entries->cend(); ++it) {
        UserPermission permission;
        permission.user_id = it.key();
        // The owner and everybody are not users, so their lines keep an empty user record.
        if (it.key() != kOwner && it.key() != kEverybody)
            permission.user = UsersCache::instance()->getUser(it.key());
        permission.mask = it.value();
        list.append(permission);
    }
    return list;
}

QMap<qint64, int> PermissionsMgr::getDocPermissions(qint64 docId) const
{
    DataLock data(DataLock::TakeUnlessHeld);
    QMutexLocker locker(&mutex);
    // Gives what the node itself holds without following inheritance. An unknown or hidden id
    // gives an empty map.
    return nodes.value(docId).entries;
}

void PermissionsMgr::setRootPermission(int allMask, int ownerMask)
{
    DataLock data(DataLock::TakeUnlessHeld);
    QMutexLocker locker(&mutex);
    // Only these two keys are replaced; root entries for particular users or groups stay.
    rootEntries.insert(kEverybody, allMask);
    rootEntries.insert(kOwner, ownerMask);
}

void PermissionsMgr::addDocument(const DocInfo& document)
{
    PermissionNode node;
    node.id = document.id;
    node.parent_id = document.parent_id;
    node.owner = document.owner;
    node.parent_perm = document.parent_perm;
    DataLock data(DataLock::TakeUnlessHeld);
    QMutexLocker locker(&mutex);
    // The node starts without entries, and an existing node of the same id is replaced together
    // with its entries. An item that does not inherit therefore grants nothing by entries until
    // setPermissions fills them.
    nodes.insert(node.id, node);
    belowStale = true;
}

void PermissionsMgr::setParent(qint64 docId, qint64 parentId)
{
    DataLock data(DataLock::TakeUnlessHeld);
    QMutexLocker locker(&mutex);
    const auto node = nodes.find(docId);
    if (node != nodes.end()) {
        node->parent_id = parentId;
        // The index is keyed by parent id, so the item would otherwise still be found under its
        // old parent.
        belowStale = true;
    }
}

void PermissionsMgr::setPermissions(qint64 docId, const QList<UserPermission>& permissions, bool parentPerm)
{
    DataLock data(DataLock::TakeUnlessHeld);
    QMutexLocker locker(&mutex);
    const auto node = nodes.find(docId);
    if (node == nodes.end())
        return;
    // The new list replaces the old entries completely. The place in the tree does not change, so
    // the index of children stays valid.
    node->parent_perm = parentPerm;
    node->entries.clear();
    for (const UserPermission& permission : permissions)
        node->entries.insert(permission.user_id, permission.mask);
}

void PermissionsMgr::removeDocument(qint64 docId)
{
    DataLock data(DataLock::TakeUnlessHeld);
    QMutexLocker locker(&mutex);
    // Only this node goes. Items still below it lose their way up, and getPermission answers
    // kNotInTree for them.
    nodes.remove(docId);
    belowStale = true;
}

void PermissionsMgr::removeDocuments(const QList<qint64>& docIds)
{
    DataLock data(DataLock::TakeUnlessHeld);
    QMutexLocker locker(&mutex);
    // Removal works for hidden ids too, unlike the lookups.
    for (qint64 docId : docIds)
        nodes.remove(docId);
    belowStale = true;
}

// One walk over the tree for the whole list: a walk per key would make a
// list of users cost its length times the tree.
void PermissionsMgr::removeUsers(const QList<qint64>& userKeys)
{
    if (userKeys.isEmpty())
        return;
    const QSet<qint64> keys(userKeys.cbegin(), userKeys.cend());
    DataLock data(DataLock::TakeUnlessHeld);
    QMutexLocker locker(&mutex);
    for (PermissionNode& node : nodes.all()) {
        QMap<qint64, int>& entries = node.entries;
        // The shorter side is walked: a node with 3 entries costs 3 lookups against a list of 500
        // users, not 500 removals. The walk covers hidden nodes as well.
        if (entries.size() <= keys.size()) {
            for (auto it = entries.begin(); it != entries.end();)
                it = keys.contains(it.key()) ? entries.erase(it) : std::next(it);
        } else {
            for (qint64 key : keys)
                entries.remove(key);
        }
    }
}

// True means that the item or something above it has a status with a delete lock that binds this
// user. The walk does not stop where inheritance of entries stops, so a lock also reaches items
// with their own entries. It ends at the root, which has no node.
bool PermissionsMgr::checkSubtreeAccess(qint64 docId, const SessionUserInfo& user)
{
    if (user.hasRight(RightsMask::Admin) || user.hasRight(RightsMask::IgnoreCheckLimits))
        return false;
    DataLock data(DataLock::TakeUnlessHeld);
    const DocumentsCache* documents = DocumentsCache::instance();
    QSet<qint64> passed;
    for (auto node = nodes.constFind(docId); node != nodes.cend() && !passed.contains(node->id);
         node = nodes.constFind(node->parent_id)) {
        passed.insert(node->id);
        DocInfo item;
        if (documents->getDocumentNoLock(node->id, item) && item.type != DocInfo::Link
            && (StatusesCache::instance()->getStatus(item.status).abilities & StatusInfo::DeleteLock))
            return true;
    }
    return false;
}

QList<qint64> PermissionsMgr::visibleBelow(qint64 docId) const
{
    // The index is built from all nodes, hidden ones included, and filtered only when read. Hiding
    // or showing documents therefore does not make it stale; a change of the nodes or their
    // parents does.
    if (belowStale) {
        below.clear();
        below.reserve(nodes.size());
        for (const PermissionNode& node : nodes.all())
            below.insert(node.parent_id, node.id);
        belowStale = false;
    }
    QList<qint64> ids = below.values(docId);
    // What a removal hides is no item of the tree, nor a way to the items
    // below it.
    ids.erase(std::remove_if(ids.begin(), ids.end(), [this](qint64 id) { return nodes.isHidden(id); }), ids.end());
    // values() lists the last inserted first, so reversing restores the order in which the index
    // was filled.
    std::reverse(ids.begin(), ids.end());
    return ids;
}

template<typename Visit>
void PermissionsMgr::walkBelow(qint64 docId, Visit visit) const
{
    // Depth first with an explicit stack, so no depth can exhaust the
    // thread's own; an id met twice (a cycle) is not walked again.
    QSet<qint64> passed{docId};
    // The last child is taken first and its own children go on top. With 2 and 3 below the start
    // and 4 below 3, the visits are 3, 4, 2. An item is visited before anything below it, which
    // getSubtreeAccess needs, and the start itself is not visited.
    QList<qint64> stack = visibleBelow(docId);
    while (!stack.isEmpty()) {
        const qint64 id = stack.takeLast();
        if (passed.contains(id))
            continue;
        passed.insert(id);
        visit(id);
        stack.append(visibleBelow(id));
    }
}

QList<qint64> PermissionsMgr::getDescendants(qint64 docId)
{
    DataLock data(DataLock::TakeUnlessHeld);
    QList<qint64> descendants;
    walkBelow(docId, [&descendants](qint64 id) { descendants.append(id); });
    return descendants;
}

QList<PermissionsMgr::SubtreeAccess> PermissionsMgr::getSubtreeAccess(qint64 docId, const SessionUserInfo& user)
{
    DataLock data(DataLock::TakeUnlessHeld);
    QList<SubtreeAccess> access;
    const auto top = nodes.constFind(docId);
    if (top == nodes.cend())
        return access;
    // checkSubtreeAccess makes the same test of rights for the top; here it is made once for all
    // the levels below.
    const bool locksApply = !user.hasRight(RightsMask::Admin) && !user.hasRight(RightsMask::IgnoreCheckLimits);
    const UserInfo cached = UsersCache::instance()->getUser(user.id);
    struct Level
    {
        Inherited inherited;
        bool locked;
    };
    // The levels on the way down, by id; each node's own is made from its
    // parent's as the node is reached. Walked as getDescendants walks.
    QHash<qint64, Level> levels;
    // Only the top needs the full walk upwards, for its inherited state as well as for locks above
    // it.
    levels.insert(docId, {inheritedFor(*top, nullptr, user, cached), checkSubtreeAccess(docId, user)});
    walkBelow(docId, [&](qint64 id) {
        // The id comes from the index, which was built from the same table under the same lock, so
        // the node is there.
        const PermissionNode& node = *nodes.constFind(id);
        // The parent's level is already stored because the walk visits it first. A copy is taken,
        // so the insert below cannot disturb it.
        const Level parent = levels.value(node.parent_id);
        // A lock passes down to everything below: if 20 is locked, 30 and 40 under it are reported
        // as locked whatever their own statuses say.
        Level level{inheritedFor(node, &parent.inherited, user, cached),
                    parent.locked || (locksApply && hasDeleteLock(id))};
        access.append({id, singleLevelMask(id, user, Grants::All, &level.inherited), level.locked});
        levels.insert(id, level);
    });
    return access;
}

bool PermissionsMgr::isAncestor(qint64 a, qint64 b)
{
    // This precedes the comparison of equals, so the root is not its own ancestor, while any other
    // item counts as one of itself.
    if (b == kTop)
        return false;
    if (a == b)
        return true;
    DataLock data(DataLock::TakeUnlessHeld);
    QSet<qint64> passed;
    for (qint64 current = b;;) {
        const auto node = nodes.constFind(current);
        // An unknown item, or a way that comes round, could hide a; answer
        // as if it did.
        if (node == nodes.cend() || passed.contains(current))
            return true;
        passed.insert(current);
        // Tested before the stop at the root, so asking with the root as a gives true for an item
        // whose way up is complete.
        if (node->parent_id == a)
            return true;
        if (node->parent_id == kTop)
            return false;
        current = node->parent_id;
    }
}
