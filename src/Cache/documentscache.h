#pragma once

#include "Cache/doclistentries.h"
#include "Cache/hidingtable.h"
#include "Cache/subscribeinfo.h"
#include "records/conclusioninfo.h"
#include "records/cumulstatementinfo.h"
#include "records/docinfo.h"
#include "records/dvkcheckinginfo.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QMultiHash>
#include <QMultiMap>
#include <QMutex>
#include <QPair>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVector>

#include <atomic>

class QDate;
class QDateTime;
class QSqlDatabase;
class SessionUserInfo;
struct WinnerEstimateInfo;
struct UserPermission;

// The process-wide in-memory image of the document tree: every document but
// conclusions (kind 11) and message files (kind 19), the parent-to-children
// index, conclusions with their approvals, subscriptions, DVK checking
// records, link sources, the rows of cumulative statements and the id
// counters for new documents, document messages and statement rows.
//
// Locking. dataMutex guards every member and is the outermost cache lock:
// while holding it an operation may call the permissions manager and the
// users, statuses, schemas and document attributes caches, never the other
// way round. It is not recursive. Every public operation takes it for its
// whole run, except those named ...NoLock, whose caller must hold it already
// (through DataLock), and the listing of a long folder of the tree
// (getFolderContents), which lets it go between slices of a few thousand
// entries. Readers get copies; nothing handed out points into the maps.
//
// A reload builds the new content aside while holding dataMutex and puts it
// in place only when every read worked, so readers wait for it and then see
// the old tree or the new one, and a failed reload keeps the old one.
//
// The operations live in files by theme: load, locking and counters in
// documentscache.cpp; tree, links, subscriptions and DVK in
// documentscache_tree.cpp; conclusions in documentscache_conclusions.cpp;
// statement rows in documentscache_cumul.cpp; single lookups, paths and
// walks in documentscache_lookups.cpp; the operations that reach into the
// other caches in documentscache_crosscache.cpp; folder listings in
// documentscache_listings.cpp; the searches in documentscache_search.cpp;
// the link, attachment and subscriber lists in documentscache_lists.cpp; the
// setters, the reload of single entries and the daily step in
// documentscache_updates.cpp.
class DocumentsCache
{
public:
    // Row id -> row of one cumulative statement.
    using StatementRows = QMap<qint64, QSharedPointer<CumulStatementInfo>>;
    using RowList = QList<QSharedPointer<CumulStatementInfo>>;

    // Holds dataMutex for its scope. TakeUnlessHeld lets the permissions
    // manager serve callers that hold the mutex already and callers that
    // hold no lock at all; every other locking operation uses Take, which
    // must not meet the mutex held by its own thread (a debug check).
    class DataLock
    {
    public:
        enum Mode { Take, TakeUnlessHeld };
        explicit DataLock(Mode mode = Take);
        ~DataLock();

    private:
        Q_DISABLE_COPY(DataLock)
        bool m_taken;
    };

    static DocumentsCache* instance();
    // Whether the calling thread holds dataMutex.
    bool holdsDataLock() const;

    // --- Load, counters (documentscache.cpp) ---

    // Rebuilds everything from the storage database; with no connection it
    // opens (and closes) its own. False, and the old content kept, when no
    // connection can be had ("db is null") or a read fails. The counters
    // never move back: each continues from the largest of its value, the
    // stored sequence and the table's largest id.
    bool init(QSqlDatabase* db = nullptr);
    // A copy of the record as stored (attribute values not refreshed);
    // false, and the record untouched, when the id is not cached.
    bool getDocumentNoLock(qint64 id, DocInfo& document) const;
    qint64 nextCumulativeStatementId();
    qint64 nextDocMessageId();

    // --- Operations across the caches (documentscache_crosscache.cpp) ---

    // Gives the record the next document id and parent_perm; for every kind
    // but 19 it also sets the start status of the owner's company schema,
    // registers the document with the permissions manager, applies the code
    // mask and enters the document in the tree.
    void addDocument(DocInfo& document);
    // The permissions manager's single-level mask (1, 3 or 7; 0 none; -1 not
    // in the permission tree).
    int getPermission(qint64 id, const SessionUserInfo& user, bool statusOnly);
    // Takes the users out of the permission entries and out of every
    // subscription.
    void removeUsersFromSubscriptions(const QList<qint64>& userIds);

    // --- Tree, links, subscriptions, DVK (documentscache_tree.cpp) ---

    // The parent chain, nearest first, ending with -1 when it reaches the
    // top; a chain that breaks (missing parent, parent 0) or comes round to
    // an id it has passed ends early with an error line.
    QList<qint64> getAncestors(qint64 id) const;
    QList<qint64> getAncestorsNoLock(qint64 id) const;
    // The source of a link; 0 when the id is not a link.
    qint64 getLinkSource(qint64 linkId) const;
    qint64 getLinkSourceNoLock(qint64 linkId) const;
    // The links whose source the document is, in no particular order.
    QList<qint64> getLinksOfDocument(qint64 sourceId) const;
    QList<qint64> getLinksOfDocumentNoLock(qint64 sourceId) const;
    // The links to any of the sources, by source, in one pass over the
    // links.
    QMultiHash<qint64, qint64> getLinksOfDocuments(const QSet<qint64>& sourceIds) const;
    // A cumulative statement of exactly that name (case counts); 0 when none.
    qint64 findType35DocByName(const QString& name) const;

    // Every subscription whose mask_subscribe shares a bit with mask.
    QMultiHash<qint64, SubscribeInfo> getSubscriptionsByMask(int mask) const;
    // (mask_subscribe, mask_types_changes) of the user's subscription to the
    // document, the later one of two; (-1, 0x7fff) when there is none.
    QPair<int, int> getUserSubscription(qint64 docId, qint64 userId) const;
    // The users whose subscription to the document shares a bit with mask.
    QList<qint64> getSubscribersByMask(qint64 docId, int mask) const;
    // The documents the user subscribes to, then those waiting for the
    // user's agreement.
    QList<qint64> getWatchedDocIds(qint64 userId) const;
    // The documents waiting for the user's agreement, read from the
    // database on a connection of its own; empty when it cannot be read.
    static QList<qint64> loadAgreementDocIds(qint64 userId);
    // Replaces the document's subscriptions; nothing for an uncached id.
    void setSubscriptions(qint64 docId, const QList<QSharedPointer<SubscriberEntry>>& entries);
    // docIds are decimal texts; one that is no number stands for 0.
    void removeUserSubscriptions(qint64 userId, const QStringList& docIds);

    DvkCheckingInfo getDvkChecking(qint64 docId) const;
    void setDvkChecking(qint64 docId, const DvkCheckingInfo& checking);

    // --- Conclusions and approvals (documentscache_conclusions.cpp) ---

    // The conclusion gets the next document id (written back) and is stored
    // with its approvals.
    void addConclusion(ConclusionInfo& conclusion);
    // Replaces the record and its approvals; the parent index is left alone.
    void updateConclusion(qint64 id, const ConclusionInfo& conclusion);
    void removeConclusions(const QList<qint64>& ids);
    // Replaces an approval the conclusion already has; false otherwise.
    bool setReconcilement(qint64 conclusionId, const ReconcilementInfo& reconcilement);
    // The record without touching the caller's approval list.
    bool getConclusion(qint64 id, ConclusionInfo& conclusion) const;
    // The record with its approvals in ascending user id.
    bool getConclusionWithReconcilements(qint64 id, ConclusionInfo& conclusion) const;
    QList<ReconcilementInfo> getReconcilements(qint64 conclusionId) const;
    // Most recently added first.
    QList<qint64> getDocConclusions(qint64 docId) const;
    QList<ConclusionInfo> getDocConclusionsInfo(qint64 docId) const;

    // --- Cumulative-statement rows (documentscache_cumul.cpp) ---
    // A statement id of -1 stands for every statement. Rows handed out are
    // new copies.

    // Sets the named fields of the row; names as the update knows them.
    void updateCumulativeStatement(const QStringList& fields, const QVariantList& values,
                                   qint64 rowId, qint64 statementId);
    // Appends a copy of every row whose named fields all equal the values;
    // names as the search knows them.
    void findCumulativeStatementRows(RowList& found, const QStringList& fields,
                                     const QVariantList& values, qint64 statementId) const;
    void findCumulativeStatementRowsNoLock(RowList& found, const QStringList& fields,
                                           const QVariantList& values, qint64 statementId) const;
    // Copies the row into the caller's record (whose smet_id should be 0);
    // the record stays as it was when there is no such row.
    void getCumulativeStatementRow(CumulStatementInfo& row, qint64 rowId, qint64 statementId) const;
    bool hasCumulativeStatementRow(const QString& grounding, const QString& estimateNumber) const;
    // Whether a row of the statement carries changes (type_version -1).
    bool hasCumulativeStatementChanges(qint64 statementId) const;
    bool hasCumulativeStatementChangesNoLock(qint64 statementId) const;
    RowList getChangedCumulativeStatementRows(qint64 statementId) const;
    // (estimate number of the row's section, grounding) of every row that
    // carries no changes.
    void getCumulativeStatementNumbers(QList<QPair<QString, QString>>& numbers) const;

    // The display order: col_number_main, then col_number_secondary.
    static bool lessByColumnNumbers(const QSharedPointer<CumulStatementInfo>& a,
                                    const QSharedPointer<CumulStatementInfo>& b);
    // Every row in row id order (allRows), or the rows a statement shows.
    void getCumulativeStatementColumns(qint64 statementId, RowList& rows, bool allRows) const;
    // The rows an estimate contributes to the statement, in display order.
    void getEstimateRowsInStatement(RowList& rows, qint64 estimateId, qint64 statementId) const;
    // Stores the row object itself (not a copy) and ties its estimate to the
    // statement.
    void addCumulativeStatement(const QSharedPointer<CumulStatementInfo>& row, qint64 statementId);
    void removeCumulativeStatementRows(const QList<qint64>& rowIds, qint64 statementId);
    void removeCumulativeStatement(qint64 statementId);

    // --- Single lookups, paths and walks (documentscache_lookups.cpp) ---

    // The record with its attribute values from the attributes cache. The
    // record's id is set to the asked id in any case; a miss logs "invalid
    // doc id!" (silently for -1).
    bool getDocument(qint64 id, DocInfo& document) const;
    // What a deletion reads of each document, under one hold of the lock and
    // without copying records: the parent (-1 for one not held, as
    // getDocument leaves it), the kind and rows of those held, and the
    // conclusions on each document, appended in the order of ids.
    struct DeletedDocument
    {
        qint64 id;
        qint64 parentId;
        int type;
        int rows;
        bool held;
    };
    QVector<DeletedDocument> getDeletedDocuments(const QList<qint64>& ids, QList<qint64>* conclusions) const;
    // The names from the top (below document 4) joined by "/", cut by the
    // base path when it starts with it; see the unit tests for the shapes.
    // false, and the text unchanged, when the chain breaks.
    bool getPath(qint64 id, QString& basePath, bool trailingSlash) const;
    bool getPathNoLock(qint64 id, QString& basePath, bool trailingSlash) const;
    // The record's bread-crumb trail up to the top, one lookup per step.
    void fillBreadCrumbs(DocInfo& document) const;
    // Leading, trailing and doubled slashes do not count. -1 when no
    // document has the path, 0 when the index names a missing child.
    qint64 findDocByPath(const QString& path) const;
    // The document on the chain from docId up whose parent is folderId; 0
    // when the chain ends first.
    qint64 findAncestorIdUnder(qint64 folderId, qint64 docId) const;
    // Direct children by ascending id, without kind 29.
    QList<DocInfo> getChildRecords(qint64 parentId) const;
    // The sub-tree below parentId, each record before its descendants;
    // without includeAll a child of kind 8 is skipped with its sub-tree.
    void collectChildren(qint64 parentId, QList<DocInfo>& records, bool includeAll) const;
    // The ids of the whole sub-tree below parentId, every kind included, in
    // time linear in its size however deep it is.
    QList<qint64> getSubtreeIds(qint64 parentId) const;
    void getChildren(qint64 parentId, QList<DocInfo>& records) const;
    // The listed estimates with the user's access, then the estimates in
    // the listed folders' sub-trees.
    QList<DocInfo> getEstimateDocs(const QList<qint64>& ids, const SessionUserInfo& user) const;
    // Whether another document of the folder has exactly that name. A
    // folderId of -2 stands for the document's own parent.
    bool checkDocName(const QString& name, qint64 folderId, qint64 docId, int kind) const;
    QStringList getSiblingNamesWithPrefix(qint64 folderId, const QString& prefix) const;
    // The status schema of the owner's company; 0 for -1 and uncached ids.
    qint64 getDocSchemaId(qint64 docId) const;
    // The nearest document from docId up whose status is not the start
    // status of docId's schema; docId itself when there is none.
    qint64 findStatusedAncestor(qint64 docId) const;

    // --- Folder listings (documentscache_listings.cpp) ---

    // The folder ids of getFolderContents that name a listing of their own
    // rather than a folder; -1 is the top of the tree, an ordinary folder.
    enum VirtualFolder : qint64 {
        TopFolder = -1,
        WaitingForUser = -2,  // waiting for the user's check or response
        ToReconcile = -3,     // conclusions waiting for the user's answer
        WaitingForGroup = -4, // waiting for the check of the user's group
        ToAgree = -5,         // waiting for the user's agreement
        AllStatements = -6,   // every cumulative statement
    };

    // The entries of a folder (or of a virtual folder) the user may see,
    // each with the user's mask in access; a link carries its source in
    // src_info. Children come by ascending id. An unknown folder gives
    // nothing. Work of a WorkScheduler may pause between the slices of a
    // long folder, or stop there (WorkScheduler::sliceEnd): the caller holds
    // no lock, and drops what a stopped work was given.
    QList<DocInfo> getFolderContents(qint64 folderId, const SessionUserInfo& user) const;
    // The same of a plain folder, each child's mask taken from masks (as
    // PermissionsMgr::getSubtreeAccess gives them for a folder above): a
    // walk down a whole sub-tree then never asks each level's way up again.
    QList<DocInfo> getFolderContents(qint64 folderId, const SessionUserInfo& user,
                                     const QHash<qint64, int>& masks) const;
    // The cached ones of the ids, in list order, none left out for lack of
    // access: each with the user's mask and its path, a link with its
    // source instead of a path.
    QList<DocInfo> getRecordsWithPathsNoLock(const QList<qint64>& ids, const SessionUserInfo& user) const;
    // Every cumulative statement (kind 35), in no particular order.
    QList<qint64> getCumulStatementIdsNoLock() const;
    // getFolderContents reduced to folders and cumulative statements.
    QList<DocInfo> getFoldersAndStatements(qint64 folderId, const SessionUserInfo& user) const;
    // getFolderContents reduced to folders and to the estimates that can
    // still join a cumulative statement.
    QList<DocInfo> getCumulStatementEstimates(qint64 folderId, const SessionUserInfo& user) const;
    // Whether the author of the document's latest version may work with
    // cumulative statements (right 63); false without versions. Asks the
    // versions cache: not to be called with dataMutex held.
    bool isLastVersionAuthorStatementUser(qint64 docId) const;
    // Completes records for an answer: attribute values (the kind's
    // defaults when a document has none), the DVK and conclusion-tab flags
    // for client 1, a statement's display rows. Asks the attributes, history
    // and versions caches: not to be called with dataMutex held. Pauses or
    // stops between slices as getFolderContents does.
    void addAttrTexts(QList<DocInfo>& records, const SessionUserInfo& user) const;

    // --- Searches (documentscache_search.cpp) ---

    // The ids the document search restricts itself to: for ToReconcile the
    // conclusions waiting for the user's answer, for WaitingForUser and
    // WaitingForGroup the documents whose status waits for the user (as its
    // responsible, its checker, or anybody). Any other scope gives nothing.
    QList<qint64> findDocs(qint64 scopeId, qint64 userId) const;
    // The documents whose check letters are due, chosen by the settings
    // check_settings (which kinds are checked) and blockingMode (overdue
    // documents left out by the receiver of their status), in query order.
    // Empty when the storage database cannot be read.
    QList<DocInfo> getDocsForCheckNotification(const QDate& today) const;
    QList<DocInfo> getDocsForCheckNotification() const;
    // Replaces offers with the documents dated at or after since that lie in
    // a folder whose path ends with "Оферта потенциального победителя/" and
    // names a lot (case ignored), in the cache's order.
    void getTenderOffers(const QDateTime& since, QList<WinnerEstimateInfo>& offers) const;

    // --- Link, attachment and subscriber lists (documentscache_lists.cpp) ---

    // The links whose source the document is, with the user's mask on each
    // link; a link missing from the documents is logged and left out.
    QList<DocLinkEntry> getDocLinksInfo(qint64 sourceId, const SessionUserInfo& user) const;
    // The direct children by ascending id, without kind 29.
    QList<DocAttachmentEntry> getChildrenInfo(qint64 docId) const;
    // One entry per subscription of a user that still exists, in the
    // subscriptions' order, with the user's record and flags.
    QList<QSharedPointer<SubscriberEntry>> getDocSubscribers(qint64 docId) const;

    // --- Updates and expiry (documentscache_updates.cpp) ---
    // The document manager and the commands store here what they have just
    // written, or queued, to the database. A setter does nothing for an id
    // that is not cached (it never makes a record), except that the move,
    // the permissions and the removal keep the permissions manager in step
    // for every id: they call it before taking dataMutex, never inside.

    void setRows(qint64 id, qint16 rows);
    void setPassword(qint64 id, const QString& password);
    void setDateChanged(qint64 id, const QString& stamp);
    void setAgreementState(qint64 id, qint64 userStartAgreeId, qint8 isAgree, bool startAgree,
                           qint16 stageAgree);
    void setShowChangesCs(qint64 id, bool show);
    // status, both status dates, the status end date, checker, responsible
    // person and status comment of the record's id.
    void setCheckInfo(const DocInfo& document);
    // The sum, kind, extension, rows, statement ties and indicators of a new
    // version; nothing for a message file (kind 19).
    void updateFromVersion(const DocInfo& document);
    // The edited values (name, desc, code, sum, rows, kind of estimate,
    // attribute values, agreement flags, indicators), and the building or
    // plan part by the cached kind. A building's state and years are also
    // queued to buildings_data; should that write fail, the record is read
    // again.
    void updateDocument(const DocInfo& document);
    void setParent(qint64 id, qint64 parentId);
    void setPermissions(qint64 id, const QList<UserPermission>& permissions, bool parentPerm);
    // Re-points a link and renames it; false, nothing changed, when the new
    // source or the link is not cached.
    bool setLinkSource(qint64 linkId, qint64 sourceId, const QString& name);
    // Gives the link the next document id, parent_perm, the start status of
    // the owner's company schema and the source's rows, and enters it; false,
    // nothing changed and no id used, when the source is not cached.
    bool addLinkDocument(qint64 sourceId, DocInfo& link);
    // Out of the permissions manager, the history cache, the tree, the
    // subscriptions, the links and the DVK records. The document's
    // conclusions, statement rows, children and the links pointing to it
    // stay.
    void removeDocument(qint64 id);
    // removeDocument of each, in time linear in their number: the children
    // of a parent are passed once, however many of them go. Many at once,
    // asked on a thread that runs an event loop, are hidden at once from
    // every lookup of the tree and the permissions and then taken out
    // kRemovalBatch at a time, one batch per turn of that loop, so that the
    // thread answers other requests between batches.
    void removeDocuments(const QList<qint64>& ids);
    // Takes out at once whatever a removal still hides: a record read again
    // after a failed write must not be taken out by a later batch.
    void finishRemovals();
    // The ids a removal hides, for the permissions manager's table; guarded
    // by dataMutex.
    const QSet<qint64>* hiddenDocuments() const { return &leaving; }
    static const int kRemovalBatch = 2000;
    // The daily clean-up: every document is loaded at start, so nothing
    // expires here.
    void clearOldData();

    // After a write that failed: the entry read again from the database on
    // db, or on a connection of its own when none is given. A document comes
    // back with its permissions, subscriptions, link source and attribute
    // values, or leaves the caches when its row is gone; likewise a
    // conclusion with its approvals. False when the database cannot be read
    // (the entry stays as it was).
    bool reloadDocument(qint64 id, QSqlDatabase* db = nullptr);
    // reloadDocument of each, on one connection: which of them are still
    // stored is read per batch, and those gone (the new documents of an
    // undone change, tens of thousands for a copy) leave the caches
    // together, in time linear in their number.
    bool reloadDocuments(const QList<qint64>& ids, QSqlDatabase* db = nullptr);
    bool reloadConclusion(qint64 id, QSqlDatabase* db = nullptr);
    // The rows of one cumulative statement as stored; a statement without
    // stored rows leaves the cache.
    bool reloadCumulativeStatement(qint64 statementId, QSqlDatabase* db = nullptr);

private:
    DocumentsCache();
    Q_DISABLE_COPY(DocumentsCache)

    void removeNowNoLock(const QList<qint64>& ids);
    void removeNextBatch();
    // reloadDocument on db, the removals under way finished.
    bool reloadStoredDocument(qint64 id, QSqlDatabase* db);
    // Documents whose rows are gone, out of every cache at once.
    void removeGone(const QList<qint64>& ids);

    // What the cache keeps of a document besides its record: subscriptions,
    // the link's source and the DVK check.
    void dropDocumentExtrasNoLock(qint64 id);

    // Everything a reload replaces at once.
    struct Content
    {
        HidingTable<DocInfo> documents;
        QHash<qint64, ConclusionInfo> conclusions;
        QHash<qint64, QMap<qint64, ReconcilementInfo>> reconcilements;
        QMultiHash<qint64, qint64> conclusionsByParent;
        // The tree index; top-level documents lie under -1.
        QMultiMap<qint64, qint64> children;
        QMultiHash<qint64, SubscribeInfo> subscriptions;
        QHash<qint64, DvkCheckingInfo> dvkChecking;
        QMultiMap<qint64, qint64> subscribedDocsByUser;
        QHash<qint64, qint64> linkSources; // link id -> source id
        // The last ids given to a document (conclusions and links share it),
        // a document message and a statement row.
        qint64 lastDocId = 0;
        qint64 lastDocMessageId = 0;
        qint64 lastCumulStatementId = 0;
        QHash<qint64, StatementRows> cumulStatementRows; // by statement id
    };

    bool readContent(QSqlDatabase* db, Content& fresh);

    qint64 docSchemaIdNoLock(qint64 docId) const;
    qint64 parentOfNoLock(qint64 id, bool* found) const;
    void removeSubscriptionNoLock(qint64 docId, qint64 userId);
    void collectChildrenNoLock(qint64 parentId, QList<DocInfo>& records, bool includeAll,
                               QSet<qint64>& visited) const;
    // The stored row, or null.
    QSharedPointer<CumulStatementInfo> storedRowNoLock(qint64 rowId, qint64 statementId) const;
    void clearStatementOfEstimateNoLock(qint64 estimateId);
    // Listings: the parts of getFolderContents.
    QList<DocInfo> conclusionsToReconcileNoLock(qint64 userId) const;
    QList<qint64> waitingDocIdsNoLock(qint64 folderId, const SessionUserInfo& user) const;
    QList<DocInfo> visibleEntriesNoLock(qint64 folderId, const SessionUserInfo& user,
                                        const QHash<qint64, int>* masks = nullptr) const;
    // The record's path from the top, its own path field as the base.
    void fillPathNoLock(DocInfo& record) const;
    void fillLinkSourceNoLock(DocInfo& link, const SessionUserInfo& user) const;

    mutable QMutex dataMutex;
    std::atomic<Qt::HANDLE> dataHolder{nullptr};

    Content content;
    // What a stepwise removal has yet to take out, hidden meanwhile.
    QSet<qint64> leaving;
    QList<qint64> pendingRemovals;
    bool removalScheduled = false;
    // While a reload runs, the statement rows it has read: the document
    // loader asks for each statement's changes before the swap.
    const QHash<qint64, StatementRows>* loadingStatementRows = nullptr;
};
