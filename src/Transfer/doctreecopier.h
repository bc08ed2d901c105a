#pragma once

#include "Cache/docversioninfo.h"
#include "Cache/historyentry.h"
#include "records/docinfo.h"
#include "records/sessionuserinfo.h"

#include <QHash>
#include <QList>

#include <functional>

class CopyRecord;
class SqlGroupCommand;
class TreeHold;

// Makes the copy of one document, link or folder under a new parent, with
// what belongs to it by its kind, or a new document from one version of a
// document. Everything goes through the document manager: the caches take
// the copies at once and every database write is appended to the group the
// copier is given, which the caller queues as one transaction.
//
// A whole copy takes a document's versions with their files, its history
// (but the download entries) and its direct attachments with their versions;
// a folder, building or contract takes its visible sub-tree, depth first
// (walked with a stack of its own, so no depth overflows the thread's); an
// estimate takes its acts, and the totals above it are summed again; a link
// becomes a new link to the same source. A version copy makes a new
// document whose one version is the copied one. What a deletion under way
// takes without waiting for the copy (TreeHold::leavesOut of the hold on the
// source) is left out, as if it had gone already.
//
// A copy costs what its rows and cache entries cost: what it reads of its
// sources besides the documents cache (versions, histories, acts) is read
// in batches, never on a connection per document.
//
// Each new document is named in the copy's record before its version files
// are put in place, so that a crash before the rows are stored leaves
// nothing that the next start cannot find; the caller settles the record
// once the rows are stored or the copy undone.
class DocTreeCopier
{
public:
    enum Result {
        Copied,
        // The stop check asked to stop; what was made before stays, but for
        // the versions of a document whose file copy it stopped.
        Stopped,
        // The version file of a version copy could not be copied or put in
        // place, or the record could not be written: what was made is to be
        // undone.
        Failed,
    };

    // Asked before every document and between the pieces of a large
    // version file; true stops the copy there.
    using StopCheck = std::function<bool()>;

    // source: the caller's hold on what it copies, kept until the copy is
    // stored. record: the copy's record of the files it puts in place.
    DocTreeCopier(const SessionUserInfo& session, SqlGroupCommand* group, const TreeHold& source,
                  CopyRecord& record, StopCheck stopped);

    // document: the source's record (as the documents cache gives it) on
    // entry, the new document's on return. version above 0 copies that
    // version of the source into a new document; 0 or less the whole source.
    Result copyDocument(ExpandedDocInfo& document, qint64 parentId, int version);

    // The document's path as the session's user is shown it: below the
    // user's root, or from the top when it lies outside.
    static QString pathForUser(qint64 id, const SessionUserInfo& session);

    // Every document made so far, in the order made.
    const QList<qint64>& createdIds() const { return m_created; }

private:
    void resetForCopy(ExpandedDocInfo& document, qint64 parentId) const;
    void startCopy(ExpandedDocInfo& document, qint64 parentId);
    Result copyVersion(ExpandedDocInfo& document, qint64 sourceId, int version);
    Result copyTree(ExpandedDocInfo& document, qint64 parentId);
    // What the copied documents' versions and histories are made from,
    // read for the whole tree at once; the acts of estimates are read a
    // level at a time (readActs), as the walk comes to them.
    void readSources(const QList<qint64>& ids);
    void readActs(const QList<DocInfo>& level);
    QList<DocVersionInfo> versionsOf(qint64 sourceId) const;
    QList<HistoryEntry> historyOf(qint64 sourceId) const;
    QList<DocActInfo> actsOf(qint64 sourceId) const;
    // masks: the session user's mask of every document of the copied tree.
    // Stopped when the stop check stopped a file copy under way, Failed
    // when the record could not be written.
    Result copyWhole(ExpandedDocInfo& document, qint64 sourceId, bool nested, const QHash<qint64, int>& masks);
    Result copyBelongings(qint64 sourceId, qint64 newId, const QHash<qint64, int>& masks);
    Result copyVersionFiles(qint64 sourceId, qint64 newId);
    void sumLevel(ExpandedDocInfo& document, bool sumsBelow);
    void rebuildTotals(ExpandedDocInfo& document);
    // The cached record of id with its attribute values; record as given
    // when the cache no longer holds it.
    static ExpandedDocInfo fullRecord(const DocInfo& record);

    SessionUserInfo m_session;
    SqlGroupCommand* m_group;
    const TreeHold& m_source;
    CopyRecord& m_record;
    StopCheck m_stopped;
    // The copy's one date: the clock asks the time zone each time.
    const QString m_now;
    QList<qint64> m_created;
    QHash<qint64, QList<DocVersionInfo>> m_versions;
    QHash<qint64, QList<HistoryEntry>> m_histories;
    QHash<qint64, QList<DocActInfo>> m_acts;
};
