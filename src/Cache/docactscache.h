#pragma once

#include "Cache/usedates.h"
#include "records/docactinfo.h"

#include <QHash>
#include <QList>
#include <QMultiHash>
#include <QMutex>

// The acts of the documents asked about (doc_acts_info). A document's acts
// are read on its first request and kept until nobody has asked for them for
// more than UseDates::kKeepDays days. A document counts as held from its
// first read or store on, with or without acts: a failed read is not retried
// until the document has been purged or its acts are stored.
//
// One mutex guards everything, the database read of one document's load
// included.
class DocActsCache
{
public:
    static DocActsCache* instance();

    // Most recently added first; empty when the document has none.
    QList<DocActInfo> getActs(qint64 docId);
    // getActs of every document, with one read per batch of documents not
    // held yet, made outside the mutex.
    QHash<qint64, QList<DocActInfo>> getActs(const QList<qint64>& docIds);
    // Replaces the document's acts without touching the database; they read
    // back in the reverse of the list's order.
    void setActs(qint64 docId, const QList<DocActInfo>& acts);
    // setActs of every document, the day asked for once.
    void setActs(const QHash<qint64, QList<DocActInfo>>& acts);
    // The document keeps its use day, so it reads as held without acts (no
    // database read) until the daily purge.
    void removeDocument(qint64 docId);
    void removeDocuments(const QList<qint64>& docIds);
    // Drops the acts and the use day: the next request reads them again
    // (after a failed write of the document's acts).
    void forgetDocument(qint64 docId);
    // The daily clean-up.
    void clearOldData();

private:
    DocActsCache() = default;
    Q_DISABLE_COPY(DocActsCache)

    void loadIfNeeded(qint64 docId);
    // setActs under the held mutex.
    void replaceActs(qint64 docId, const QList<DocActInfo>& acts, const QDate& today);
    static QMultiHash<qint64, DocActInfo> readActs(const QList<qint64>& docIds);

    QMutex m_mutex;
    UseDates m_used;
    QMultiHash<qint64, DocActInfo> m_acts;
};
