#pragma once

#include "Cache/documentsloader.h"
#include "Cache/cacherefresh.h"
#include "Cache/historyentry.h"
#include "Cache/permissionsmgr.h"
#include "Cache/subscribeinfo.h"
#include "SQL/queuedwrite.h"
#include "records/conclusioninfo.h"
#include "records/cumulstatementinfo.h"
#include "records/docchangeinfo.h"
#include "records/docinfo.h"
#include "records/docmessageinfo.h"
#include "records/dvkcheckinginfo.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QSharedPointer>
#include <QString>

#include <functional>

class QObject;
class QSqlDatabase;
class SessionUserInfo;
class SqlGroupCommand;
class UserInfo;
struct DocVersionInfo;

// The document manager: how the document tree is read from and written to
// the storage database. Free functions, grouped below by what they serve.
//
// Writes. A function that changes documents updates the caches at once and
// turns each database change into a command for the SQL command thread, so
// readers see the change in the caches before it reaches the file. Where a
// function takes a group, a caller that passes one gets the commands
// appended (the caller queues the group, and learns its outcome by the
// group's completion); with none the function queues its commands itself,
// several of them as one transaction, and waits for the outcome (at most
// QueuedWrite::kWaitMs): false then says the write failed or was not
// confirmed, and the cache entries it touched have been, or will be, read
// again from the database. Call them holding no cache's lock.
//
// A thread that serves clients never waits so: the forms that take a context
// and a QueuedWrite::Completion queue the same commands and return at once;
// the completion hears the outcome on the context's thread (see
// QueuedWrite::runAsync), a failure only after the caches are back.
namespace DocMgr {


// --- Document store and tree changes (docmgr_tree.cpp) ---

// The lower-case hexadecimal MD5 digest of the UTF-8 text; empty stays empty.
QString passwordDigest(const QString& password);
// Enters the document in the documents cache (which gives it its id,
// parent_perm, start status and masked code, written back into doc) and
// writes its documents row with the rows of its kind: attribute values
// (every kind but 8), the doc_message_files row of a message file (19), the
// buildings_data row of a building (30), the plans_data row of a plan (5).
// With hashPassword a non-empty password is stored as its digest. The
// record gets its bread-crumb trail unless withTrail is false (a copy of a
// deep tree would walk the whole way up for every level).
bool createDocument(DocInfo& doc, bool hashPassword, SqlGroupCommand* group, bool withTrail = true);
// The same without a group, not waited for.
void createDocument(DocInfo& doc, bool hashPassword, QObject* context, QueuedWrite::Completion done,
                    bool withTrail = true);
// Moves the document under parent; no history entry, no date stamp.
bool setParent(qint64 id, qint64 parent, SqlGroupCommand* group);
// The move of an attachment (kinds 8 and 24): setParent, and a history entry
// (type 19: the name, the old and the new parent's path) on the nearest
// document above it of another kind.
bool moveDocument(qint64 id, qint64 parent, const QString& oldPath, const QString& newPath, qint64 userId,
                  SqlGroupCommand* group);
// A link to srcId (a cached document, not a link): enters it in the cache
// (id, parent_perm, status, rows written back into link), writes its row and
// its doc_links row and adds its rows to its ancestors. False, nothing
// written, when the source is not cached.
bool createLink(DocInfo& link, qint64 srcId, SqlGroupCommand* group = nullptr);
// The same, not waited for; done hears Failed when the source is not cached.
void createLink(DocInfo& link, qint64 srcId, QObject* context, QueuedWrite::Completion done);
// The changes of category 1: name (attr 0), source (attr 7). The caller
// updates the cache (DocumentsCache::setLinkSource).
bool editLink(qint64 linkId, const QList<DocChangeInfo>& changes, SqlGroupCommand* group = nullptr);
// Adds delta to the rows count of each document once (ids of 0 and below are
// passed over); an id the cache does not hold counts from 0.
bool addRowsToDocuments(const QList<qint64>& ids, int delta, SqlGroupCommand* group);
// Stores the digest of the password (empty stays empty).
bool setDocPassword(qint64 id, const QString& password, SqlGroupCommand* group = nullptr);
// The check fields that the changes of category 2 name (attr 0 status, 1
// status date, 2 status end date, 3 checker, 4 responsible person, 5 status
// comment), in one update; nothing when none applies. The caller updates
// the cache (DocumentsCache::setCheckInfo).
bool updateCheckFields(qint64 id, const QList<DocChangeInfo>& changes);
bool updateCheckFields(qint64 id, const QList<DocChangeInfo>& changes, SqlGroupCommand* group);
void updateCheckFields(qint64 id, const QList<DocChangeInfo>& changes, QObject* context,
                       QueuedWrite::Completion done);
// Asked between the pieces of a file being copied (a large one has many);
// true stops the copy there.
using CopyStop = std::function<bool()>;
// Copies each of the versions of srcId (as the versions cache gives them)
// to dstId, a new document whose rows are not stored yet: its file, its
// doc_versions row, and the versions cache holds those copied as dstId's
// whole list. A version whose file cannot be copied is logged ("copy
// error!") and left out. False when stopped asked to stop within a file:
// that version and the ones after it are left out, and nothing of its file
// is left.
bool copyVersions(qint64 srcId, const QList<DocVersionInfo>& versions, qint64 dstId, SqlGroupCommand* group,
                  const CopyStop& stopped = CopyStop());

// --- Version files (docmgr_tree.cpp) ---

// "./storage/<id>_<version>.ver".
QString versionFilePath(qint64 docId, int version);
// A copy of source as a fresh file in the temporary folder ("copy_*"),
// ready for moveTempFileToStorage; empty when it cannot be made or stopped
// asks to stop between two pieces of it (nothing is left then).
QString copyToTempFile(const QString& source, const CopyStop& stopped = CopyStop());
// Puts a file the server received in its temporary folder
// ("./storage/temp/") into the storage under target, replacing a file of
// that name in one step. False, nothing changed, when source is not a
// regular file inside the temporary folder or the rename fails.
bool moveTempFileToStorage(const QString& source, const QString& target);

// --- Document history (docmgr_history.cpp) ---

// Records the entry in the history cache and writes its doc_history row.
bool insertHistory(qint64 docId, const HistoryEntry& entry, SqlGroupCommand* group);
// The entries, oldest first, as the whole history of docId, a new document
// whose rows are not stored yet (a copy being made): their rows, and the
// history cache holds them without reading what the database has.
bool copyHistory(qint64 docId, const QList<HistoryEntry>& entries, SqlGroupCommand* group);
// insertHistory, and the matching item of the news journal.
bool addHistory(qint64 docId, const HistoryEntry& entry, SqlGroupCommand* group);
// The two without a group, not waited for.
void insertHistory(qint64 docId, const HistoryEntry& entry, QObject* context, QueuedWrite::Completion done);
void addHistory(qint64 docId, const HistoryEntry& entry, QObject* context, QueuedWrite::Completion done);

// --- Permissions, subscriptions and documents on check (docmgr_permissions.cpp) ---

// Replaces the document's own permission rows and its inherit flag (with
// inherit no own rows are written). The caller then stores the same in the
// cache (DocumentsCache::setPermissions) when this returns true.
bool setPermissions(qint64 docId, const QList<UserPermission>& permissions, bool inherit,
                    SqlGroupCommand* group = nullptr);
// Replaces the document's subscriptions in the cache and the database.
bool setSubscriptions(qint64 docId, const QList<QSharedPointer<SubscriberEntry>>& entries,
                      SqlGroupCommand* group);
// Switches one user's subscription on (false when it exists already) or off.
// The documents cache is not touched. db reads whether it exists ("db==0"
// and false without one).
bool subscribeUser(qint64 docId, qint64 userId, bool on, QSqlDatabase* db);
// Captions of a permission mask and a subscription mask; empty for -1 and
// for masks without a caption.
QString permissionText(int mask);
QString subscriptionText(int mask);

// --- Conclusions and reconcilement (docmgr_conclusions.cpp) ---

// An edit of a conclusion: the approvers taken off, the changes (category 1
// name, 2 mail list) and the approvers added.
struct ConclusionEdit
{
    QList<qint64> removedUsers;
    QList<DocChangeInfo> changes;
    QList<ReconcilementInfo> added;
};

// Enters the conclusion in the cache (its id written back), puts the
// uploaded file (a temporary file of the server) in place as its version 1
// and writes its rows. False, and the conclusion taken out of the cache
// again, when the file cannot be put in place.
bool createConclusion(ConclusionInfo& conclusion, const QString& filePath, SqlGroupCommand* group);
// The caller has updated the cache (DocumentsCache::updateConclusion).
bool editConclusion(qint64 id, const ConclusionEdit& edit);
// The caller has stored the answer in the cache.
bool setReconcilement(qint64 id, const ReconcilementInfo& reconcilement);
// The two without waiting, for the command channel: done hears the outcome
// on context's thread (QueuedWrite::runAsync).
void editConclusion(qint64 id, const ConclusionEdit& edit, QObject* context, QueuedWrite::Completion done);
void setReconcilement(qint64 id, const ReconcilementInfo& reconcilement, QObject* context,
                      QueuedWrite::Completion done);
// Takes the conclusions out of the cache and the database, and removes their
// files on the global pool: after the rows are gone without a group; with a
// caller's group at once, unless filesLeft is given: the paths are then
// appended there, for the caller to remove once its group is stored.
bool deleteConclusions(const QList<qint64>& ids, SqlGroupCommand* group, QStringList* filesLeft = nullptr);

// --- Files of approval sheets (docmgr_agreements.cpp) ---

// A document attached to one approver's entry (an agreements row) of the
// approval sheet of another document.
struct ApprovalFile
{
    qint64 entryId = 0;    // the agreements row
    qint64 sheetDocId = 0; // the document the sheet belongs to
    qint64 docId = 0;      // the attached document
    QString fileName;      // "name.extension"
};

// Whether entryId names an entry of sheetDocId's sheet whose approver is
// userId; false also when the storage database cannot be read.
bool isApproverEntry(qint64 entryId, qint64 sheetDocId, qint64 userId);
// The doc_agreements row of the file, whose id is appended to the entry's
// "file_id" list ("a,b"); *rowId gets that id once the row is stored. The
// entry is looked up again when the write runs: gone by then, the write
// fails.
bool attachApprovalFile(const ApprovalFile& file, const QSharedPointer<qint64>& rowId, SqlGroupCommand* group);

// --- Acts and estimate indicators (docmgr_acts.cpp) ---

// One doc_acts_info row per act, in list order; the acts cache is the
// caller's.
bool insertActsInfo(qint64 docId, const QList<DocActInfo>& acts, SqlGroupCommand* group);
// How far a sum goes up: to the top, or the document alone (for a walk
// that sums a whole new sub-tree bottom up, once per level).
enum class SumReach { UpToTop, OneLevel };
// From id up to the top, each document's acts become those of its children
// (cache and rows); nothing while folder acts are switched off.
bool updateActsInfo(qint64 id, SqlGroupCommand* group, SumReach reach = SumReach::UpToTop);
// From id up to the top, each document's indicators become the column-wise
// sums of its children's (eleven numbers, two decimals, joined by "##").
bool updateSmetaIndicators(qint64 id, SqlGroupCommand* group, SumReach reach = SumReach::UpToTop);

// --- Upload and download checks (docmgr_access.cpp) ---
// They decide from the caches and the user's rights and change nothing.

// What getVersionFile answers; the file channel turns the refusals into its
// status frames.
enum VersionFileResult {
    VersionFileFound = 0,
    WrongDocPassword = -1,
    VersionFileMissing = -2,
    DocAccessDenied = -3,
};

// Whether the user may upload a file for the document docId as kind kind:
// an administrator always; a conclusion (kind 11) by the checking rights;
// a file of a document message (kind 19) for a document the user may read,
// or for a message file of a message the user sent or whose document the
// user may read; any other kind with write access to the document.
bool canUpload(qint64 docId, int kind, const SessionUserInfo& user);

// DocAccessDenied unless the user may read the document (of a file kept
// under a document, kind 8, its parent decides), then WrongDocPassword
// unless password is the document's own. With conclusion, and only when
// docId is a cached conclusion, the conclusion rights decide instead and no
// password is asked. Every path that sends a document's bytes asks this.
int checkReadAccess(qint64 docId, const SessionUserInfo& user, const QString& password, bool conclusion);
// The stored file of a version to send: read access and password as above,
// then the version, where 0 or less stands for the last one and is replaced
// by it.
int getVersionFile(qint64 docId, const SessionUserInfo& user, int& version, const QString& password,
                   QString& path, bool conclusion);

// The document's sum as a number; 0 for a document not cached.
double getDocSum(qint64 docId);

// --- Document versions (docmgr_versions.cpp) ---

// Adds a version: numbers it (a version of 0 or less becomes the next after
// the highest stored one; the number is written into rec.version), puts the
// received file rec.path (a temporary file of the server) in place as its
// version file, writes its doc_versions row and the document's new values,
// adds the rows delta to the ancestors and to the links with theirs, stamps
// the change date and records the history entry (type 1 on the document;
// for an attachment, kind 8, type 4 with its path on the document above its
// holders). False, nothing changed, when the file cannot be put in place.
bool createVersion(ExpandedDocInfo& rec, SqlGroupCommand* group);
// The comment of version rec.version, with a change stamp on the document
// and a history entry (type 18) by rec.author.
bool editVersionComment(qint64 docId, const DocVersionInfo& rec, SqlGroupCommand* group);
// The version files of the document's versions, ascending.
QStringList getVersionFilePaths(qint64 docId);
// The version files of many documents, found at once; any thread.
QStringList getVersionFilePaths(const QList<qint64>& docIds);

// --- Editing documents, buildings and plans (docmgr_edit.cpp) ---
// Each writes the changes of its kind of document as one transaction: the
// documents columns (name also as name_lower) with the change stamp and the
// code the code mask makes, which wins over a code sent; attribute values
// (category 4 and above) replaced, and taken by the attributes cache at
// once; the buildings_data or plans_data columns. The cached document
// record is the caller's to update. An empty list writes nothing.

bool editDocument(qint64 docId, const QString& dateChanged, const QList<DocChangeInfo>& changes,
                  SqlGroupCommand* group = nullptr);
// Name, description and kind of estimate; the building's columns (10 to
// 21). No code and no attribute values.
bool editBuilding(qint64 docId, const QString& dateChanged, const QList<DocChangeInfo>& changes,
                  SqlGroupCommand* group = nullptr);
// Name, description, code and kind of estimate, attribute values, the
// plan's columns (22 to 39).
bool editPlan(qint64 docId, const QString& dateChanged, const QList<DocChangeInfo>& changes,
              SqlGroupCommand* group = nullptr);

// --- Deleting documents (docmgr_delete.cpp) ---
// The caches let the documents go at once. Their files are removed on the
// global pool once the rows are gone for good: a failed deletion keeps them
// (and the documents come back into the caches).

// The documents (each once) with the entries the user sees below them,
// their conclusions, messages with their files, and every row that hangs
// on them, in one transaction; their rows leave the ancestors' counts and
// the parents' acts and indicators are summed again.
bool deleteDocumentTree(const QList<qint64>& ids, const SessionUserInfo& user);
// The documents rows and versions only; each deletion stamps its parent's
// change date and is recorded (type 5, its path) on the document that owns
// the first of them.
bool deleteDocuments(const QList<QSharedPointer<DocInfo>>& docs, const UserInfo& user);
// deleteDocuments without history.
bool deleteDocumentsWithoutHistory(const QList<QSharedPointer<DocInfo>>& docs);
// deleteDocuments of the attachments and deleteDocumentTree of the tree ids
// as one transaction, waited for.
bool deleteDocuments(const QList<QSharedPointer<DocInfo>>& attachments, const UserInfo& attachmentsUser,
                     const QList<qint64>& treeIds, const SessionUserInfo& treeUser);
// What a deletion reads from the storage file, read ahead of it on any
// thread for the documents named, so that the deletion itself reads
// nothing for them: their version files, and their messages with the
// messages' files. The deletion names each of them together with
// everything below it, so it need not look below them either.
struct DeletionReads
{
    QSet<qint64> docs;
    QStringList versionFiles;
    QStringList messageStatements;
    QStringList messageFiles;
    // The statements that delete the rows of docs.
    QStringList treeDeletions;
};
DeletionReads readForDeletion(const QList<qint64>& docIds);
// The same, not waited for; reads holds what was read ahead.
void deleteDocuments(const QList<QSharedPointer<DocInfo>>& attachments, const UserInfo& attachmentsUser,
                     const QList<qint64>& treeIds, const SessionUserInfo& treeUser, QObject* context,
                     QueuedWrite::Completion done, const DeletionReads& reads = DeletionReads());
// One document message with its files, the files' versions left to go once
// the rows are gone. Failed when its files cannot be read.
void deleteDocMessage(qint64 messageId, QObject* context, QueuedWrite::Completion done);

// --- Cumulative statements (docmgr_cumulative.cpp) ---

// When the document is a cumulative statement: its rows, and the tie of the
// estimates that point to it, in the cache and the database. Nothing for
// other documents and for ids not cached.
bool removeCumulativeStatement(qint64 docId, SqlGroupCommand* group = nullptr);

// The operations below decide from the documents cache alone, change it at
// once and put their writes into group (see Writes above; a null group
// queues them as one transaction of their own and waits). A statement's rows
// are read through the cache's locking readers, as copies.

using CumulRow = QSharedPointer<CumulStatementInfo>;
using CumulRows = QList<CumulRow>;

// Results of the connection operations.
enum ConnectionResult {
    ConnectionDone = 0,
    ConnectionPendingRows = 1,  // the statement has rows waiting for an update
    ConnectionDependentPart = 2, // an estimate hangs under the part concerned
    ConnectionNoSuchRow = 3,     // an id names no row of the statement
};
// Results of removeEstimateFromStatement.
enum RemoveResult {
    RemoveNothing = 0,    // no such row in the statement, or no such part
    RemoveTextRowDone = 1,
    RemovePendingRows = 2,
    RemoveDependentPart = 3,
    RemoveEstimateDone = 4,
};

// A text column behind main column numProject; the columns behind it move
// one place right.
void createTextRow(qint64 smetId, int numProject, SqlGroupCommand* group);
// Main column numForCut put right behind the column numbered numForPaste
// before the move; numbers stay without gaps.
void cutAndPasteRow(qint64 smetId, int numForCut, int numForPaste, SqlGroupCommand* group);
// "N" (the last main column of a new estimate) or "N.M" (the column of an
// estimate already in the statement and its last secondary number).
QString nextColumnNumberText(qint64 smetId, qint64 docId);

// The statement of the first live row with that grounding; 0 when none.
qint64 findStatementByGrounding(int estimateType, const QString& grounding);
// The columns an estimate of the kind may be connected to, as
// "ids$$numbers$$kinds$$versions$$costs$$names$$dates$$match"; empty when none.
QString getEstimatesForConnect(const QString& grounding, int estimateType, qint64 smetId);
int createConnection(qint64 smetId, qint64 id1, qint64 id2, SqlGroupCommand* group);
int breakConnection(qint64 smetId, qint64 id, int type, SqlGroupCommand* group);

// Removal of a row of statement smetId (removeCode 1 the estimate, 2 its
// normative part, 3 its contractor part, 4 a text row); a RemoveResult.
int removeEstimateFromStatement(qint64 rowId, int removeCode, qint64 smetId, SqlGroupCommand* group);
int removeEstimateRows(const CumulRow& row, SqlGroupCommand* group);
int removeNormativePart(const CumulRow& row, SqlGroupCommand* group);
int removeContractorPart(const CumulRow& row, SqlGroupCommand* group);
void closeColumnGap(const CumulRow& row, int removeCode, SqlGroupCommand* group);
// Pending rows become the statement's content, its current rows its
// previous version; false when nothing was pending.
bool applyPendingRows(qint64 smetId, SqlGroupCommand* group);
void removeDuplicatePendingRows(qint64 smetId, SqlGroupCommand* group);
void replaceTypeVersion(qint64 smetId, int fromValue, int toValue, SqlGroupCommand* group);
// The annulled caption on oldRow's own number and, for a project row, the
// replacement caption in newRow's name of works.
void markReplacedRow(const CumulRow& newRow, const CumulRow& oldRow, int version, int typeVersion,
                     SqlGroupCommand* group);
void markConnectedRowsAnnulled(const CumulRow& row, const QString& newNumber, const QString& column,
                               int typeVersion, SqlGroupCommand* group);
bool hasConnectedNextPart(const CumulRow& row);
bool findPreviousPartRow(const CumulRow& row, CumulRow& out);

// Each row inserted as a new pending row (id, state and, for main column 0,
// position written into the caller's records).
void insertPendingRows(const CumulRows& rows, SqlGroupCommand* group);
// An estimate's rows added to their statement as pending rows; a single
// first-version row merges into the row of the estimate it is connected to.
// connectVersion: -1 for rows a client lists, else the version connected to.
void fillCumulativeStatementRows(const CumulRows& rows, int connectVersion, SqlGroupCommand* group);
// After version newVersion of the row's estimate: pending rows for it in the
// statement row->smet_id, with the captions of the replaced rows. Nothing for
// a null row.
void updateCumulativeStatementsForNewVersion(int newVersion, const CumulRow& row, SqlGroupCommand* group);
void renewConnectedPartRows(qint64 headDocId, int headVersion, int kind, SqlGroupCommand* group);
void renewHeadRows(const CumulRow& row, SqlGroupCommand* group);
void annulPreviousVersionParts(const CumulRow& newRow, const CumulRow& row, SqlGroupCommand* group);
void annulNextPartRows(const CumulRow& row, const CumulRow& markedRow, int kind, const QString& newNumber,
                       SqlGroupCommand* group);
// Cell edits (row id -> field index 2..34 -> text) of rows of statement
// smetId; other rows and other indexes are dropped. True when a text row
// was edited.
bool applyCumulativeStatementEdits(const QMap<qint64, QMap<int, QString>>& edits, qint64 smetId,
                                   SqlGroupCommand* group);
// The cached document's name; empty when it is not cached.
QString getDocumentName(qint64 docId);
// What a failed write of statement smetId leaves to read again: its rows and
// the estimates tied to it.
CacheRefresh statementRefresh(qint64 smetId);

// --- Document messages (docmgr_messages.cpp) ---
// Messages and their files are read from the storage database; a read that
// cannot be done gives nothing.

// Writes the message (its id taken from DocumentsCache::nextDocMessageId)
// with a doc_message_files row for each of its files and, when checking is
// given, the document's DVK checking record, in one transaction. The cache
// takes the record at once and gets the one before back when the write fails.
void createDocMessage(qint64 docId, const DocMessageInfo& message, const DvkCheckingInfo* checking,
                      QObject* context, QueuedWrite::Completion done);

// Who wrote a message about which document.
struct DocMessageHead
{
    qint64 id = 0;
    qint64 doc_id = 0;
    qint64 id_from = 0;
    qint64 id_to = 0;
};

// The document's messages the user may see (all with right 0 or 15, else
// those the user sent or received), newest first, each with its files in
// ascending id.
QList<DocMessageInfo> getDocMessages(qint64 docId, const SessionUserInfo& user);
// The files of one message.
QList<AttachmentInfo> getMessageAttachments(qint64 messageId);
// False when there is no such message or it cannot be read; readFailed
// tells the two apart.
bool findDocMessage(qint64 messageId, DocMessageHead* head, bool* readFailed = nullptr);
// The document whose message lists the file (the oldest such message, when
// several do); 0 when none does or the messages cannot be read.
qint64 messageFileDocument(qint64 fileId);
// Whether the user's permission on the document (an attachment's, kind 8:
// its parent's) grants reading; false for a document not cached.
bool canRead(qint64 docId, const SessionUserInfo& user);

} // namespace DocMgr
