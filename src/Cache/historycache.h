#pragma once

#include "Cache/historyentry.h"
#include "Cache/usedates.h"

#include <QHash>
#include <QList>
#include <QMultiHash>
#include <QMutex>

class QSqlRecord;

// The document history (doc_history) of the documents asked about, in two
// parts: the check history (types 11, 14, 15, 16) and the general history
// (every other type). Each part of a document is read from the database on
// its first use and then kept until it has not been used for more than
// UseDates::kKeepDays days; the document manager writes the rows and tells
// this cache in the same step, the cache never writes.
//
// One mutex guards everything, and the database read of a load runs under
// it. It is never held together with another cache's mutex: the answers
// that need user names copy the entries, let the mutex go, and only then ask
// the users cache.
class HistoryCache
{
public:
    static HistoryCache* instance();

    // The general entries, last added first.
    QList<HistoryEntry> getHistory(qint64 docId);
    // getHistory of many documents at once (the sources of a copy): those
    // held from the cache, the others read per batch on one connection,
    // outside the mutex, and held from then on; a document stored or read
    // by another request meanwhile keeps what that one gave.
    QHash<qint64, QList<HistoryEntry>> getHistories(const QList<qint64>& docIds);
    // The part the entry's type belongs to is read first unless skipLoad is
    // set (the copy of a document passes it for the entries it copies).
    void addEntry(qint64 docId, const HistoryEntry& entry, bool skipLoad = false);
    // The distinct non-zero user ids that type-11 entries name as old or new
    // checker; no defined order.
    QList<qint64> getCheckHistoryMap(qint64 docId);
    // The old status id of the newest status change; 0 when there is none.
    qint64 getLastCheckEntry(qint64 docId);
    // The general and the check entries with user names, newest first.
    QList<HistoryItem> getHistoryTexts(qint64 docId);
    QList<HistoryItem> getCheckHistory(qint64 docId);

    // Called by the documents cache's removal, without its mutex held.
    void removeDocument(qint64 docId);
    void removeDocuments(const QList<qint64>& docIds);
    // The daily clean-up.
    void clearOldData();

private:
    // One part of the history: entries by document, and use days.
    struct Part
    {
        bool check = false;
        QMultiHash<qint64, HistoryEntry> entries;
        UseDates used;
    };

    HistoryCache();
    Q_DISABLE_COPY(HistoryCache)

    Part& partOf(int type) { return HistoryEntry::isCheckType(type) ? m_check : m_general; }
    // Loads the part for the document unless it holds it, and stamps the
    // use; a copy of the document's entries of that part.
    QList<HistoryEntry> useNoLock(Part& part, qint64 docId);
    static void loadNoLock(Part& part, qint64 docId);
    static bool holdsNoLock(const Part& part, qint64 docId);
    // The part's entries of the documents, in the order of the table; false
    // when they could not be read.
    static bool read(const Part& part, const QList<qint64>& docIds, QList<QSqlRecord>* rows);
    static HistoryEntry entryFromRecord(const QSqlRecord& record);
    static QList<HistoryEntry> newestFirst(QList<HistoryEntry> entries);
    static QList<HistoryItem> render(const QList<HistoryEntry>& entries, bool check);

    QMutex m_mutex;
    Part m_general;
    Part m_check;
};
