/*
 * Holds the steps that warehouse requests share: reading rows and timestamps from the XML, testing
 * timestamps, and keeping the tables in step after a change. wealth rows are linked to groups
 * through wealth_groups, each group's totals are kept in wealth_states, and a storage's is_empty
 * flag is derived from those totals. updateGroupStates() therefore recomputes the totals first and
 * then passes the storages on to updateStoragesEmptiness(). None of these functions opens a
 * transaction, so a caller that needs several writes to stand or fall together must open one.
 */
#include "warehouse/commands/warehouseutils.h"

#include "Cache/userscache.h"
#include "CmdCreator/warehousereplies.h"
#include "Commands/refusedrequest.h"
#include "databaseApi/api/ismetadb.h"
#include "records/requestlist.h"
#include "records/userinfo.h"
#include "warehouse/commands/warehouseconnection.h"
#include "warehouse/setattributes.h"
#include "warehouse/wealthinfo.h"

#include <QDateTime>
#include <QDomElement>
#include <QHash>
#include <QSet>

#include <atomic>

namespace WarehouseUtils {

namespace {

bool isZero(double value)
{
    return !SetAttributes::isSet(value);
}

} // namespace

// In this code 4 stands for a failed database step or a refused request, and 12 for rows that no
// longer match what the client read.
QString error(int code)
{
    return CmdCreator::informationStoragesManageError(code);
}

// Stamps are the local time as a 17-digit number, which fits in 64 bits, and strictly increase
// within the process even if the clock is set back.
quint64 makeTimestamp()
{
    static std::atomic<quint64> last{0};
    const quint64 now =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmsszzz")).toULongLong();
    quint64 previous = last.load();
    quint64 stamp = 0;
    do {
        // If the last stamp ends in 500 and the clock still reads that millisecond, this one ends
        // in 501. Adding 1 can give a number that is no real time, so stamps are for comparing,
        // not for parsing back. When another thread gets in first, the failed exchange reloads
        // previous and the loop tries again.
        stamp = qMax(now, previous + 1);
    } while (!last.compare_exchange_weak(previous, stamp));
    return stamp;
}

QString idList(const QList<qint64>& ids)
{
    QStringList texts;
    texts.reserve(ids.size());
    for (qint64 id : ids)
        texts << QString::number(id);
    return texts.join(QLatin1Char(','));
}

// Takes every child element whatever its tag. An attribute that is missing or not a number becomes
// 0, and an id sent twice keeps its last timestamp.
QMap<qint64, quint64> readTimestamps(const QDomElement& request)
{
    QMap<qint64, quint64> timestamps;
    for (QDomElement child = request.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        timestamps.insert(child.attribute(QStringLiteral("id")).toLongLong(),
                          child.attribute(QStringLiteral("timestamp")).toULongLong());
    }
    return timestamps;
}

// Rows and date texts are added in pairs, so the same index in both lists means the same row.
SentRows::SentRows(const QDomElement& request)
{
    for (QDomElement child = request.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        WealthInfo row;
        WealthInfo::DateTexts dates;
        row.fromXml(child, &dates);
        m_rows << row;
        m_dates << dates;
    }
}

QList<WealthInfo> SentRows::rows() const
{
    // Dates are read into a copy, so the stored rows stay as sent and each call starts from them
    // again.
    QList<WealthInfo> rows = m_rows;
    for (int i = 0; i < rows.size(); ++i)
        rows[i].readDates(m_dates.at(i));
    return rows;
}

bool rowsFit(const QDomElement& request)
{
    return RequestList::childrenWithin(request, QString());
}

Command* refusedRequest(const QMetaObject& command, bool answered)
{
    return new RefusedRequest(command, answered ? error(4) : QString());
}

QString userName(qint64 userId)
{
    return UsersCache::instance()->getUser(userId).displayName();
}

// Returns an empty string when the test passes, otherwise the reply to send.
QString checkTimestamps(WarehouseConnection& db, const QString& table, const QMap<qint64, quint64>& timestamps,
                        bool exactCount)
{
    QList<QSqlRecord> rows;
    if (!db.sql().selectRecords(QStringLiteral("SELECT id, timestamp FROM %2 WHERE id IN (%1)")
                                    .arg(idList(timestamps.keys()), table),
                                &rows)) {
        return error(4);
    }
    for (const QSqlRecord& row : qAsConst(rows)) {
        // Columns are read by position, id then timestamp, in the order of the SELECT above.
        if (row.value(1).toULongLong() != timestamps.value(row.value(0).toLongLong()))
            return error(12);
    }
    // Ids without a row are not seen by the loop. With three ids sent and two rows found, an exact
    // count gives code 12, and otherwise the missing id is accepted.
    if (exactCount && rows.size() != timestamps.size())
        return error(12);
    return QString();
}

// Recomputes the flag of each storage from its states and writes only those that changed. The
// result is a notice of the changes, an error reply, or empty when nothing changed; failed tells
// an error from a notice, so callers must look at it.
QString updateStoragesEmptiness(WarehouseConnection& db, const QList<qint64>& storageIds, bool* failed)
{
    *failed = false;
    // A storage comes once for each group that stocks it: a list at its
    // bound names one ten thousand times, and each sum reads every state.
    QList<qint64> distinctIds;
    QSet<qint64> named;
    for (qint64 id : storageIds) {
        if (!named.contains(id)) {
            named.insert(id);
            distinctIds << id;
        }
    }
    QList<QSqlRecord> rows;
    if (!db.sql().selectRecords(
            QStringLiteral("SELECT id, is_empty FROM storages WHERE id IN (%1)").arg(idList(distinctIds)), &rows)) {
        *failed = true;
        return error(4);
    }
    if (rows.isEmpty())
        return QString();
    // Starts with the stored flags, is overwritten with the computed ones, and in the end keeps
    // only the storages that changed.
    QMap<qint64, bool> previous;
    for (const QSqlRecord& row : qAsConst(rows))
        previous.insert(row.value(QStringLiteral("id")).toLongLong(),
                        row.value(QStringLiteral("is_empty")).toString() == QLatin1String("1"));
    QSet<qint64> changed;
    for (qint64 id : qAsConst(distinctIds)) {
        // A storage that is gone has no flag to keep and nobody to tell.
        if (!previous.contains(id))
            continue;
        QList<QSqlRecord> sums;
        // Summed per hash, so that opposite amounts cancel only within one hash. Balances of 5 and
        // -5 under the same hash leave the storage empty, but under two different hashes they do
        // not. A storage without states yields no sums and counts as empty.
        if (!db.sql().selectRecords(QStringLiteral("SELECT SUM(balance) balance, SUM(reserve) reserve FROM "
                                                   "wealth_states WHERE storage_id=%1 GROUP BY hash")
                                        .arg(id),
                                    &sums)) {
            *failed = true;
            return error(4);
        }
        bool empty = true;
        for (const QSqlRecord& sum : qAsConst(sums)) {
            if (!isZero(sum.value(QStringLiteral("balance")).toDouble())
                || !isZero(sum.value(QStringLiteral("reserve")).toDouble())) {
                empty = false;
            }
        }
        if (empty != previous.value(id))
            changed.insert(id);
        previous.insert(id, empty);
    }
    // erase() returns the next position, so the iterator is advanced by hand only for entries that
    // stay.
    for (auto it = previous.begin(); it != previous.end();) {
        if (!changed.contains(it.key())) {
            it = previous.erase(it);
            continue;
        }
        if (!db.sql().updateField(QStringLiteral("storages"), QStringLiteral("is_empty"), it.value() ? 1 : 0,
                                  QStringLiteral("id=%1").arg(it.key()))) {
            *failed = true;
            return error(4);
        }
        ++it;
    }
    return previous.isEmpty() ? QString() : CmdCreator::informationChangeStorage(previous);
}

// Deletes the given rows and their links, then the requests' links and the states of groups left
// with no row. Returns false at the first failure, with earlier deletions already carried out.
bool deleteWealth(WarehouseConnection& db, const QStringList& wealthIds)
{
    const QString list = wealthIds.join(QLatin1Char(','));
    QStringList touched;
    // Read before the links are deleted, since afterwards nothing tells which groups these rows
    // belonged to.
    if (!db.sql().selectColumnStrings(
            QStringLiteral("SELECT DISTINCT group_id FROM wealth_groups WHERE wealth_id IN (%1)").arg(list),
            QStringLiteral("group_id"), &touched)) {
        return false;
    }
    if (!db.sql().exec(QStringLiteral("DELETE FROM wealth WHERE id IN (%1)").arg(list))
        || !db.sql().exec(QStringLiteral("DELETE FROM wealth_groups WHERE wealth_id IN(%1)").arg(list))) {
        return false;
    }
    QStringList remaining;
    // Read after the deletion, so it names only groups that still have a row. If group 5 links
    // rows 1 and 2, deleting row 1 keeps the group, while deleting both makes it an orphan.
    if (!db.sql().selectColumnStrings(QStringLiteral("SELECT DISTINCT group_id FROM wealth_groups"), QStringLiteral("group_id"),
                                      &remaining)) {
        return false;
    }
    const QSet<QString> kept(remaining.cbegin(), remaining.cend());
    QStringList orphans;
    for (const QString& group : qAsConst(touched)) {
        if (!kept.contains(group))
            orphans << group;
    }
    const QString orphanList = orphans.join(QLatin1Char(','));
    return db.sql().exec(QStringLiteral("DELETE FROM request_groups WHERE wealth_group_id IN (%1)").arg(orphanList))
           && db.sql().exec(QStringLiteral("DELETE FROM wealth_states WHERE group_id IN (%1)").arg(orphanList));
}

// Rewrites hash, balance and reserve of each group from its current rows, then refreshes the flags
// of the storages concerned. Returns what updateStoragesEmptiness() returns, or an error reply
// with failed set.
QString updateGroupStates(WarehouseConnection& db, const QList<qint64>& groupIds, bool* failed,
                          const QList<qint64>& alsoStorages)
{
    *failed = false;
    QList<qint64> storages;
    if (!db.sql().selectColumnLongLongs(
            QStringLiteral("SELECT storage_id FROM wealth_states WHERE group_id IN (%1)").arg(idList(groupIds)),
            QStringLiteral("storage_id"), &storages)) {
        *failed = true;
        return error(4);
    }
    // The rows of every group in one reading (wealth_groups has no index on
    // its group: read group by group, a list at its bound read the links ten
    // thousand times), each group's in the order of its links.
    QList<QSqlRecord> rows;
    if (!db.sql().selectRecords(QStringLiteral("SELECT g.group_id, w.* FROM wealth w INNER JOIN wealth_groups g ON "
                                               "g.wealth_id=w.id WHERE g.group_id IN (%1) ORDER BY g.id")
                                    .arg(idList(groupIds)),
                                &rows)) {
        *failed = true;
        return error(4);
    }
    QHash<qint64, QList<WealthInfo>> rowsOf;
    for (const QSqlRecord& row : qAsConst(rows)) {
        WealthInfo item;
        item.fromSqlRecord(row);
        // Column 0 is g.group_id, selected ahead of w.*, so the position stays right whatever
        // columns wealth has.
        rowsOf[row.value(0).toLongLong()] << item;
    }
    for (qint64 group : groupIds) {
        const QList<WealthInfo> items = rowsOf.value(group);
        // A group with no linked rows keeps its state as it is.
        if (items.isEmpty())
            continue;
        const WealthInfo& first = items.first();
        double balance = 0;
        double reserve = 0;
        // The first row's type decides for the whole group. Only type 2 adds up all rows:
        // quantities 3 and 4 give a balance of -7. Types 3, 4 and 6 use the first row alone, and
        // any other type sets both totals to 0.
        switch (first.operation_type) {
        case 2:
            for (const WealthInfo& item : qAsConst(items))
                balance -= item.fact_quantity;
            break;
        case 3:
            balance = first.fact_quantity;
            break;
        case 4:
            reserve = first.fact_quantity;
            break;
        case 6:
            balance = -first.fact_quantity;
            break;
        default:
            break;
        }
        if (!db.sql().update(QStringLiteral("wealth_states"),
                             {QStringLiteral("hash"), QStringLiteral("balance"), QStringLiteral("reserve")},
                             {first.stateHash(), balance, reserve}, QStringLiteral("group_id=%1").arg(group))) {
            *failed = true;
            return error(4);
        }
    }
    // Must come after the loop, because the flags are computed from the states just written.
    // alsoStorages adds storages that the groups' states do not name; duplicates are dropped
    // there.
    return updateStoragesEmptiness(db, storages + alsoStorages, failed);
}

} // namespace WarehouseUtils
