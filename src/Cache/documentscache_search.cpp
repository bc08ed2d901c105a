// The documents cache: the selections of the document search, the daily
// check letters and the tender offers.
#include "Cache/documentscache.h"

#include "Cache/documentscache_shared.h"
#include "Cache/statusescache.h"
#include "Utils/Sql/dbconnectionholder.h"
#include "Utils/Sql/numberutils.h"
#include "databaseApi/api/ismetadb.h"
#include "databaseApi/database.h"
#include "records/winnerestimateinfo.h"
#include "serversettings.h"
#include "utils.h"
#include "zimpath.h"

#include <QDate>
#include <QDateTime>

#include <algorithm>

namespace {

using DocumentsCacheShared::kGeneralSchema;

// Bits of the setting check_settings: which kinds get check letters.
const unsigned kFoldersChecked = 1;
// Covers each type other than Folder, as the query below tests it.
const unsigned kDocumentsChecked = 2;
// Bits of the setting blockingMode: overdue documents left out of the check
// letters by who must act in their status.
const unsigned kBlockResponsibleOverdue = 1;
const unsigned kBlockCheckerOverdue = 2;

// " AND NOT (...)" for the overdue documents in the receiver's statuses;
// nothing when no status has that receiver.
QString overdueClause(const QMultiMap<int, qint64>& byReceiver, int receiver, const QDate& today)
{
    const QList<qint64> statuses = byReceiver.values(receiver);
    if (statuses.isEmpty())
        return QString();
    // The comparison is strict, so a finish date equal to today is not overdue yet. For statuses 3
    // and 5 on 15 March 2024 the clause reads AND NOT (status IN (3,5) AND status_date_finish <
    // 20240315).
    return QStringLiteral(" AND NOT (status IN (%1) AND status_date_finish < %2)")
        .arg(Utils::joinNumbers(statuses, QLatin1Char(',')), today.toString(QStringLiteral("yyyyMMdd")));
}

// Everything in it is a number the server itself holds.
QString checkNotificationQuery(const QDate& today)
{
    // These two conditions are always present, which is why each later part can simply start with
    // AND.
    QString query = QStringLiteral("SELECT id FROM documents WHERE type <> %1 AND type <> %2")
                        .arg(int(DocInfo::BareFolder))
                        .arg(int(DocInfo::Conclusion));
    // The mask drops other bits of the setting. A result of 1 keeps folders only and 2 keeps
    // everything but folders. With both bits set, or neither, the query is not narrowed by kind.
    const unsigned checked = ServerSettings::getCheckSettings() & (kFoldersChecked | kDocumentsChecked);
    if (checked == kFoldersChecked)
        query += QStringLiteral(" AND type = %1").arg(int(DocInfo::Folder));
    else if (checked == kDocumentsChecked)
        query += QStringLiteral(" AND type <> %1").arg(int(DocInfo::Folder));

    const StatusesCache* statuses = StatusesCache::instance();
    // Leaves out documents still in the start status of the general schema and those whose two
    // status dates are equal.
    query += QStringLiteral(" AND status <> %1 AND status_date <> status_date_finish")
                 .arg(statuses->getStartStatusId(kGeneralSchema));

    const unsigned blocking = ServerSettings::getBlockingMode();
    // The two bits are independent; with both set, both clauses are added and each excludes its
    // own overdue documents.
    if (blocking != 0) {
        const QMultiMap<int, qint64> byReceiver = statuses->getStatusIdsByReceiver();
        if (blocking & kBlockCheckerOverdue)
            query += overdueClause(byReceiver, StatusInfo::Checker, today);
        if (blocking & kBlockResponsibleOverdue)
            query += overdueClause(byReceiver, StatusInfo::Responsible, today);
    }
    return query;
}

} // namespace

// ToReconcile lists the conclusions that still wait for this user's answer. The two waiting scopes
// share one walk over the documents and are not told apart in it. Any other scope gives an empty
// list before the lock is taken.
QList<qint64> DocumentsCache::findDocs(qint64 scopeId, qint64 userId) const
{
    QList<qint64> ids;
    if (scopeId != ToReconcile && scopeId != WaitingForUser && scopeId != WaitingForGroup)
        return ids;
    DataLock lock;

    if (scopeId == ToReconcile) {
        // Each conclusion holds its answers by user. One without an entry for this user is
        // skipped, and so is one that content.conclusions does not know.
        for (auto it = content.reconcilements.cbegin(); it != content.reconcilements.cend(); ++it) {
            const auto answer = it->constFind(userId);
            if (answer != it->cend() && answer->result == ReconcilementInfo::Waiting
                && content.conclusions.contains(it.key()))
                ids.append(it.key());
        }
        return ids;
    }

    // Sorted so that the result comes in id order.
    QList<qint64> all = content.documents.keys();
    std::sort(all.begin(), all.end());
    const QMap<qint64, StatusInfo> statuses = StatusesCache::instance()->getStatusesMap();
    for (qint64 id : qAsConst(all)) {
        const DocInfo& document = *content.documents.constFind(id);
        // Status 0 drops the document for all but its responsible user, who must still pass the
        // receiver test below.
        if (document.status == 0 && document.responsible_id != userId)
            continue;
        const auto status = statuses.constFind(document.status);
        if (document.type == DocInfo::BareFolder || status == statuses.cend())
            continue;
        // The receiver of the status decides who is waited for: Nobody rules the document out,
        // Responsible and Checker compare the matching id with the user. Any other receiver leaves
        // this true, so the document is listed whoever the user is.
        bool waits = true;
        switch (status->receiver) {
        case StatusInfo::Nobody:
            waits = false;
            break;
        case StatusInfo::Responsible:
            waits = document.responsible_id == userId;
            break;
        case StatusInfo::Checker:
            waits = document.checker_id == userId;
            break;
        default:
            break;
        }
        if (waits)
            ids.append(id);
    }
    return ids;
}

// The server's local date sets the limit for what counts as overdue.
QList<DocInfo> DocumentsCache::getDocsForCheckNotification() const
{
    return getDocsForCheckNotification(QDate::currentDate());
}

// The query runs before dataMutex is taken, so the cache is not held while
// the database works.
QList<DocInfo> DocumentsCache::getDocsForCheckNotification(const QDate& today) const
{
    const QString query = checkNotificationQuery(today);
    QList<DocInfo> records;
    DbConnectionHolder connections;
    // Without a database the result is an empty list, which looks the same to the caller as no
    // matching document.
    QSqlDatabase* db = connections.getDb(zimPath::getPath(zimPath::StorageDb), false);
    if (!db)
        return records;
    QList<qint64> ids;
    Database::instance()->getSmetaDb(db)->selectColumnLongLongs(query, QStringLiteral("id"), &ids);

    {
        // The database only picks the ids; the records come from the cache. An id the cache does
        // not find is dropped, and the others keep the order of the query.
        DataLock lock;
        for (qint64 id : qAsConst(ids)) {
            DocInfo record;
            if (getDocumentNoLock(id, record))
                records.append(std::move(record));
        }
    }
    connections.releaseDb(db);
    return records;
}

// Replaces the contents of offers. A document gets in when it is visible, not a folder, dated at
// or after since, and its parent's path is that of an offer folder.
void DocumentsCache::getTenderOffers(const QDateTime& since, QList<WinnerEstimateInfo>& offers) const
{
    const double threshold = NumberUtils::parseDouble(ServerSettings::getWinnerImportantValue());
    DataLock lock;
    offers.clear();
    for (const DocInfo& document : content.documents.visible()) {
        if (document.type == DocInfo::Folder)
            continue;
        const QDateTime date = QDateTime::fromString(document.date, QStringLiteral("yyyyMMddhhmmss"));
        if (date < since)
            continue;
        WinnerEstimateInfo offer;
        // Asks for the path of the parent, not of the document. offer.path is still empty here, so
        // nothing is cut off and a non-empty path ends in a slash, which is the form the next test
        // receives.
        if (!getPathNoLock(document.parent_id, offer.path, true))
            continue;
        if (!WinnerEstimateInfo::isOfferFolderPath(offer.path))
            continue;
        offer.id = document.id;
        offer.parent_id = document.parent_id;
        offer.name = document.name;
        offer.owner = document.owner;
        offer.date = document.date;
        // Strictly greater: with a threshold of 1000, a sum of 1000 is not important and 1000.01
        // is.
        offer.important = NumberUtils::parseDouble(document.doc_sum) > threshold;
        offers.append(offer);
    }
}
