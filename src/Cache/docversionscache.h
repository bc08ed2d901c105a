#pragma once

#include "Cache/docversioninfo.h"
#include "Cache/usedates.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QPair>

class ExpandedDocInfo;
class ISmetaDb;
class QSqlRecord;

// The versions of the documents asked about (doc_versions), each with its
// agreement result. A document's versions are read on the first request that
// names it and kept until nobody has named it for more than
// UseDates::kKeepDays days.
//
// One mutex guards everything, the database reads of a load included, so two
// requests for a document not yet read cause one read; the last numbers of
// many documents are read outside it. getVersionsWithAuthors
// asks the users cache while holding it; the users cache never calls back.
class DocVersionsCache
{
public:
    static DocVersionsCache* instance();

    // Ascending by version number.
    QList<DocVersionInfo> getVersions(qint64 docId);
    // getVersions of many documents at once (the sources of a copy): those
    // held from the cache, the others read per batch on one connection,
    // outside the mutex, and held from then on; a document stored or read
    // by another request meanwhile keeps what that one gave.
    QHash<qint64, QList<DocVersionInfo>> getVersions(const QList<qint64>& docIds);
    // 0 when the document has no versions.
    int getLastVersionNumber(qint64 docId);
    // getLastVersionNumber of every document: those held from the cache, the
    // others' numbers alone read per batch, outside the mutex, and not kept
    // (a large folder's listing needs nothing else of them).
    QHash<qint64, int> getLastVersionNumbers(const QList<qint64>& docIds);
    // A default record when there is no such version.
    DocVersionInfo getVersion(qint64 docId, int version);
    // Whether the highest version has a grounding. Reads the number, then the
    // version, each under the mutex on its own.
    bool lastVersionHasGrounding(qint64 docId);
    // (num_estimate, grounding) of the highest version; two empty texts when
    // there is none. Two locked steps as above.
    QPair<QString, QString> getLastEstimateNumberAndGrounding(qint64 docId);
    // Highest version first, each with its author's record.
    QList<DocVersionAuthorInfo> getVersionsWithAuthors(qint64 docId);

    // Called before the doc_versions row is written. A version of 0 or less
    // becomes the next free number, written back into rec; a message file
    // (kind 19) gets its number but no cached version.
    void addVersion(ExpandedDocInfo& rec);
    // Replaces the version with the record's number, or adds it.
    void updateVersion(const DocVersionInfo& info, qint64 docId);
    // The versions of a document whose rows are not stored yet (a copy
    // being made), held as they are given: there is nothing to read.
    void setVersions(qint64 docId, const QList<DocVersionInfo>& versions);
    // Only the comment of an existing version changes.
    void setVersionComment(qint64 docId, int version, const DocVersionInfo& info);
    // The version numbers of each document that has versions, for many
    // documents at once: those held from the cache, the others read in one
    // query on a connection of the calling thread, outside the mutex, and not
    // kept (the documents of a deletion are not asked for again).
    QHash<qint64, QList<int>> getVersionNumbers(const QList<qint64>& docIds);
    // The next request reads the versions and agreement results again.
    void removeDocument(qint64 docId);
    // The daily clean-up.
    void clearOldData();

private:
    using Versions = QMap<int, DocVersionInfo>;

    DocVersionsCache() = default;
    Q_DISABLE_COPY(DocVersionsCache)

    // Stamps the use of each document and reads those not held.
    void ensureLoaded(const QList<qint64>& docIds);
    void loadDocuments(const QList<qint64>& docIds);
    // The versions of the documents that have any, into versions; false
    // when they could not be read.
    static bool readBatch(ISmetaDb& api, const QList<qint64>& docIds, QHash<qint64, Versions>& versions);
    static void readLastVersionNumbers(const QList<qint64>& docIds, QHash<qint64, int>& numbers);
    static DocVersionInfo versionFromRecord(const QSqlRecord& record);
    static DocVersionInfo versionOf(const ExpandedDocInfo& rec);
    // The document's versions, made empty when the document is not held.
    Versions& versionsNoLock(qint64 docId);

    QMutex m_mutex;
    QHash<qint64, Versions> m_versions;
    UseDates m_used;
};
