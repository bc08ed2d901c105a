#pragma once

#include "Cache/hidingtable.h"
#include "records/userinfo.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>

class DocInfo;
class QSqlDatabase;
class SessionUserInfo;

// One item of the permission tree: a folder or document (kinds 8, 11 and 19
// have none).
struct PermissionNode
{
    qint64 id = 0;
    qint64 parent_id = -1; // -1 at the top of the tree
    qint64 owner = 0;
    // The item takes its permissions from its parent; its own entries do
    // not count then.
    bool parent_perm = false;
    // Entry key -> mask: -1 everybody, 0 the owner of the document asked
    // about, any other key a user, group or company.
    QMap<qint64, int> entries;
};

// One entry of a document's permissions together with its user.
struct UserPermission
{
    qint64 user_id = 0;
    UserInfo user; // the empty record for -1, 0 and unknown ids
    int mask = 0;
};

// The process-wide permission tree: one node per folder and document, and
// the root entries (the doc_permissions rows of document -1) that apply
// wherever inheritance reaches the top. It answers a session user's
// permission mask on a document from the entries, the user's place in the
// users tree, the user's rights and the statuses of the document, of its
// links and of the folders it inherits from.
//
// Masks: bit 1 read, 2 write, 4 full access (values 0, 1, 3, 7); -1 says the
// document is not in the tree, or a node on its way up is missing.
//
// Locking. The nodes and root entries are written only while both the
// documents cache's data mutex and this manager's mutex are held (taken in
// that order), so a reader holding either of them sees no change while it
// reads. The documents cache and the operations that read documents-cache
// records hold the data mutex; the list readers hold this mutex. The
// operations named ...NoLock and the tree walks take the data mutex
// themselves when their caller does not hold it yet, so they serve callers
// inside the documents cache and commands holding no lock alike. A reload
// builds the new tree aside and swaps it in only when both reads worked.
class PermissionsMgr
{
public:
    enum Bits { Read = 1, Write = 2, Full = 4 };
    static constexpr int kReadWrite = Read | Write;
    static constexpr int kFullAccess = Read | Write | Full;
    static constexpr int kNotInTree = -1;

    static PermissionsMgr* instance();

    // With no connection it opens (and closes) its own. False, and the old
    // tree kept, when no connection can be had or a read fails.
    bool init(QSqlDatabase* db = nullptr);

    // The AND of the single-level masks of the document and every folder
    // up to the top; the root entry -1 for document -1.
    int getPermission(qint64 docId, const SessionUserInfo& user);
    // The mask of the document alone. With statusOnly only what the status
    // rules and right 58 grant counts, and nothing granted answers -1.
    int getPermissionNoLock(qint64 docId, const SessionUserInfo& user, bool statusOnly);
    // The mask of the document alone, as getPermissionNoLock gives it, when
    // its entries, its statuses or right 58 grant the user something, and -1
    // ("permission none") when only the rights that open every document (3,
    // 4 and 5) would: what lets a user open a folder outside the root of his
    // session.
    int getEntriesPermissionNoLock(qint64 docId, const SessionUserInfo& user);
    // getPermissionNoLock(record.id, user, false) for a listing: record is
    // the document as the documents cache holds it, read under the same hold
    // of its data lock, and cached the user's record in the users cache,
    // read once for the whole listing; neither is copied again per entry.
    int getListedPermissionNoLock(const DocInfo& record, const SessionUserInfo& user, const UserInfo& cached);
    // The entries that apply to the document (its own, or those of the item
    // it inherits from), in ascending key.
    QList<UserPermission> getPermissionsList(qint64 docId) const;
    // A copy of the node's own entries, also while it inherits.
    QMap<qint64, int> getDocPermissions(qint64 docId) const;
    void setRootPermission(int allMask, int ownerMask);

    // Changes after the database was written. addDocument replaces a node
    // of the same id; the others do nothing for an id without a node.
    void addDocument(const DocInfo& document);
    void setParent(qint64 docId, qint64 parentId);
    // A later entry of the same user wins; the entries are kept even when
    // parentPerm is set.
    void setPermissions(qint64 docId, const QList<UserPermission>& permissions, bool parentPerm);
    // The nodes below stay.
    void removeDocument(qint64 docId);
    void removeDocuments(const QList<qint64>& docIds);
    // From every node's entries; the root entries stay.
    void removeUsers(const QList<qint64>& userKeys);

    // The deletion lock: whether the document or an item above it (links
    // aside) is in a status that forbids deletion, unless the user holds
    // right 0 or 15.
    bool checkSubtreeAccess(qint64 docId, const SessionUserInfo& user);
    // Every node below the document, each before its own sub-tree.
    QList<qint64> getDescendants(qint64 docId);
    // A node of getDescendants() with what a deletion asks of it: its mask
    // (as getPermissionNoLock gives it) and its deletion lock (as
    // checkSubtreeAccess gives it).
    struct SubtreeAccess
    {
        qint64 id = 0;
        int mask = 0;
        bool locked = false;
    };
    // getDescendants() with each node's access, in one walk down that
    // carries the inherited entries, statuses and lock from level to level:
    // time linear in the sub-tree, however deep.
    QList<SubtreeAccess> getSubtreeAccess(qint64 docId, const SessionUserInfo& user);
    // Whether a lies on b's way to the top (a == b included); true as well
    // when that way meets an item the tree does not know.
    bool isAncestor(qint64 a, qint64 b);

private:
    // What a single-level mask is made of.
    enum class Grants { All, StatusOnly, EntriesAndStatuses };

    // What an item takes from the items above it: the entries that apply
    // to it, and what the status rules of its inheriting chain do to a mask
    // (keep those bits, then add grant; stop as applyStatusRules leaves it).
    // A walk down computes each level's from the one above.
    struct Inherited
    {
        const QMap<qint64, int>* entries = nullptr;
        int keep = ~0;
        int grant = 0;
        bool stop = false;
    };

    PermissionsMgr();
    // listed: the document's record and the user's cached record, when the
    // caller has them (getListedPermissionNoLock).
    struct Listed
    {
        const DocInfo& record;
        const UserInfo& cached;
    };
    int singleLevelMask(qint64 docId, const SessionUserInfo& user, Grants grants,
                        const Inherited* known = nullptr, const Listed* listed = nullptr);
    // above: the parent's, or null to walk up for it. record: the node's
    // document when the caller holds it, or null to look it up.
    Inherited inheritedFor(const PermissionNode& node, const Inherited* above, const SessionUserInfo& user,
                           const UserInfo& cached, const DocInfo* record = nullptr) const;
    // The status rule of one item, added to state; record as above.
    void statusStep(qint64 docId, const SessionUserInfo& user, const UserInfo& cached, Inherited& state,
                    const DocInfo* record = nullptr) const;
    bool hasDeleteLock(qint64 docId) const;
    // Calls visit(id) for each item below docId, parents before children.
    template<typename Visit>
    void walkBelow(qint64 docId, Visit visit) const;
    // The items right below docId in the order walkBelow takes them, those a
    // removal hides left out.
    QList<qint64> visibleBelow(qint64 docId) const;
    Q_DISABLE_COPY(PermissionsMgr)

    // The item whose entries apply to docId: -1 for the root entries; false
    // when a node on the way is missing.
    bool getPermissionSource(qint64 docId, qint64* sourceId) const;
    // The applicable entries; null when the source cannot be found.
    const QMap<qint64, int>* applicableEntries(const PermissionNode& node) const;
    int entriesMask(const QMap<qint64, int>& entries, const PermissionNode& node,
                    const SessionUserInfo& user, const UserInfo& cached) const;
    void applyStatusRules(qint64 docId, const SessionUserInfo& user, const UserInfo& cached, int& mask,
                          bool& stop, const DocInfo* record = nullptr) const;

    mutable QMutex mutex;
    HidingTable<PermissionNode> nodes;
    // The items below each item, hidden ones included; made again for the
    // first walk after the tree has changed, not for every walk: a walk
    // below one item would cost the whole tree, and the check of a deletion
    // of many items the tree times their number. Guarded, like the tree, by
    // the documents cache's data lock, which every walk and change holds.
    mutable QMultiHash<qint64, qint64> below;
    mutable bool belowStale = true;
    QMap<qint64, int> rootEntries;
};
