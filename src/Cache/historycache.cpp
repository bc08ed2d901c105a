/*
 * Answers questions about a document's history from two in-memory multi-hashes that are filled
 * from doc_history on demand. A typical request takes the mutex, loads the document into the part
 * it needs, stamps the day of use and copies the entries out. Sorting, scanning and the naming of
 * users then work on that copy with the mutex released. getHistories differs in that it reads the
 * database between two locked passes, so it checks again what is held before it stores anything.
 * addEntry picks the part by the entry's type, and the removals clear both parts.
 */
#include "Cache/historycache.h"

#include "Cache/loadconnection.h"
#include "Cache/userscache.h"
#include "databaseApi/api/ismetadb.h"
#include "records/docchangeinfo.h"
#include "utils.h"

#include <QSet>
#include <QSqlRecord>
#include <QVariant>

#include <algorithm>

namespace {

// The two queries test the same four types with NOT IN and IN, so a row with a type belongs to
// exactly one part. The column order is fixed by the readers: entryFromRecord takes columns 0 to 3
// by position, and the loads take doc_id from column 4.
const QString kSelectGeneral = QStringLiteral(
    "SELECT date, type, user_id, params, doc_id FROM doc_history WHERE doc_id IN (%1) AND type NOT IN (%2, %3, %4, %5)");
const QString kSelectCheck = QStringLiteral(
    "SELECT date, type, user_id, params, doc_id FROM doc_history WHERE doc_id IN (%1) AND type IN (%2, %3, %4, %5)");
// Documents read by one query.
const int kLoadBatch = 10000;

// Permission changes name every user (-1) or the author (0) by a number.
const qint64 kAllUsers = -1;
const qint64 kAuthor = 0;

QString userName(qint64 userId)
{
    return UsersCache::instance()->getUser(userId).displayName();
}

// Puts value at pos, or after the last param when pos lies beyond the end.
void setParam(QStringList& params, int pos, const QString& value)
{
    if (pos < params.size())
        params[pos] = value;
    else
        params.append(value);
}

// A triple cut off at the end of the list is completed: value() gives an empty string past the
// end, which reads as id 0, and setParam appends. That is why pos + 1 has to be written before pos
// + 2, or the two names would land in swapped places.
void nameOldAndNew(QStringList& params, int pos)
{
    const QString oldName = userName(params.value(pos + 1).toLongLong());
    const QString newName = userName(params.value(pos + 2).toLongLong());
    setParam(params, pos + 1, oldName);
    setParam(params, pos + 2, newName);
}

// The old and new user ids of the triples with one of the codes become names.
void nameUsersInTriples(QStringList& params, std::initializer_list<int> codes)
{
    // The size is read again on each round because nameOldAndNew may lengthen the list. That can
    // happen only in the last triple, so the loop still ends: four params grow to six at pos 3,
    // and pos 6 stops it.
    for (int pos = 0; pos < params.size(); pos += 3) {
        const int code = params.at(pos).toInt();
        if (std::find(codes.begin(), codes.end(), code) != codes.end())
            nameOldAndNew(params, pos);
    }
}

// The first member of every group of size params is a user id, -1 for every
// user and, where authorText is given, 0 for the author.
void nameGroupUsers(QStringList& params, int size, const QString& authorText)
{
    // Only the first member of a group is rewritten, the masks after it stay as stored. The
    // author's text is switched off by a null string, not by an empty one, and then 0 is looked up
    // like an ordinary user id.
    for (int pos = 0; pos < params.size(); pos += size) {
        const qint64 userId = params.at(pos).toLongLong();
        QString name;
        if (userId == kAllUsers)
            name = QStringLiteral("Все");
        else if (userId == kAuthor && !authorText.isNull())
            name = authorText;
        else
            name = userName(userId);
        params[pos] = name;
    }
}

} // namespace

HistoryCache::HistoryCache()
{
    // The flag is set here once and decides which query read() sends; m_general keeps the default
    // false.
    m_check.check = true;
}

HistoryCache* HistoryCache::instance()
{
    static HistoryCache cache;
    return &cache;
}

HistoryEntry HistoryCache::entryFromRecord(const QSqlRecord& record)
{
    HistoryEntry entry;
    entry.date = record.value(0).toString();
    entry.type = record.value(1).toInt();
    entry.user_id = record.value(2).toLongLong();
    entry.params = HistoryEntry::splitParams(record.value(3).toString());
    return entry;
}

// A document without any history has no entries but does have a day of use, so the second test is
// what keeps it from being read again on each request.
bool HistoryCache::holdsNoLock(const Part& part, qint64 docId)
{
    return part.entries.contains(docId) || part.used.contains(docId);
}

// Of the part only the check flag is used, which does not change after construction, so
// getHistories may call this without the mutex. Rows are appended batch by batch: when a later
// batch fails, the result is false although rows already holds the earlier ones.
bool HistoryCache::read(const Part& part, const QList<qint64>& docIds, QList<QSqlRecord>* rows)
{
    const LoadConnection connection;
    const QSharedPointer<ISmetaDb> api = connection.api();
    if (!api)
        return false;
    // One connection serves all batches; 25000 ids make three queries of 10000, 10000 and 5000
    // ids. Each arg() fills the lowest marker left, so the ids take %1 and the types %2 to %5.
    for (int from = 0; from < docIds.size(); from += kLoadBatch) {
        const QString sql = (part.check ? kSelectCheck : kSelectGeneral)
                                .arg(Utils::joinNumbers(docIds.mid(from, kLoadBatch), QLatin1Char(',')))
                                .arg(int(HistoryEntry::CheckFieldsChange))
                                .arg(int(HistoryEntry::ConclusionCreated))
                                .arg(int(HistoryEntry::ConclusionDeleted))
                                .arg(int(HistoryEntry::ConclusionEdited));
        QList<QSqlRecord> batch;
        if (!api->selectRecords(sql, &batch))
            return false;
        *rows += batch;
    }
    return true;
}

void HistoryCache::loadNoLock(Part& part, qint64 docId)
{
    if (holdsNoLock(part, docId))
        return;
    QList<QSqlRecord> rows;
    read(part, {docId}, &rows);
    // The rows go in as the query returned them, and values() later lists the last inserted first,
    // so an entry added afterwards by addEntry comes ahead of the loaded ones.
    for (const QSqlRecord& row : qAsConst(rows))
        part.entries.insert(row.value(4).toLongLong(), entryFromRecord(row));
}

// The caller holds m_mutex. The load has to come before the touch: a stamped document counts as
// held, and loadNoLock would then return without reading it.
QList<HistoryEntry> HistoryCache::useNoLock(Part& part, qint64 docId)
{
    loadNoLock(part, docId);
    part.used.touch(docId);
    return part.entries.values(docId);
}

// Dates are compared as text, which works because fixed-width digits running from year to second
// sort as text just as they do in time. Equal dates depend on the incoming order, so the list must
// come straight from values().
QList<HistoryEntry> HistoryCache::newestFirst(QList<HistoryEntry> entries)
{
    // Stable: entries of one second stay last added first.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const HistoryEntry& a, const HistoryEntry& b) { return b.date < a.date; });
    return entries;
}

QList<HistoryEntry> HistoryCache::getHistory(qint64 docId)
{
    QMutexLocker locker(&m_mutex);
    return useNoLock(m_general, docId);
}

QHash<qint64, QList<HistoryEntry>> HistoryCache::getHistories(const QList<qint64>& docIds)
{
    QHash<qint64, QList<HistoryEntry>> histories;
    histories.reserve(docIds.size());
    QList<qint64> missing;
    {
        // The first pass serves what is held and only notes the rest, so the mutex is free during
        // the slow read and other requests can go on.
        QMutexLocker locker(&m_mutex);
        const QDate today = UseDates::today();
        for (qint64 docId : docIds) {
            if (!holdsNoLock(m_general, docId)) {
                missing << docId;
                continue;
            }
            m_general.used.touch(docId, today);
            histories.insert(docId, m_general.entries.values(docId));
        }
    }
    QList<QSqlRecord> rows;
    // Not held, so that the next request reads them again.
    if (missing.isEmpty() || !read(m_general, missing, &rows))
        return histories;
    QMultiHash<qint64, HistoryEntry> entries;
    for (const QSqlRecord& row : qAsConst(rows))
        entries.insert(row.value(4).toLongLong(), entryFromRecord(row));
    QMutexLocker locker(&m_mutex);
    const QDate today = UseDates::today();
    for (qint64 docId : qAsConst(missing)) {
        // Another thread may have loaded the document or added an entry to it while the mutex was
        // free. Inserting the rows just read on top of that would list its entries twice.
        if (!holdsNoLock(m_general, docId)) {
            // values() lists the last inserted first: inserting the read
            // entries in reverse keeps the order a load of one gives.
            const QList<HistoryEntry> own = entries.values(docId);
            // Rows read as A, B, C come out of values() as C, B, A. Walking that list backwards
            // inserts A, B, C, so the cache's own values() gives C, B, A again.
            for (auto entry = own.crbegin(); entry != own.crend(); ++entry)
                m_general.entries.insert(docId, *entry);
        }
        // The stamp is set even when no row was found, which makes an empty history count as held.
        m_general.used.touch(docId, today);
        histories.insert(docId, m_general.entries.values(docId));
    }
    return histories;
}

void HistoryCache::addEntry(qint64 docId, const HistoryEntry& entry, bool skipLoad)
{
    QMutexLocker locker(&m_mutex);
    Part& part = partOf(entry.type);
    // The load must precede the insert, because the new entry alone makes the document count as
    // held and its older rows would then not be read. With skipLoad exactly that happens, so it
    // suits only a document whose stored rows for this part need not be read.
    if (!skipLoad)
        loadNoLock(part, docId);
    part.entries.insert(docId, entry);
    part.used.touch(docId);
}

QList<qint64> HistoryCache::getCheckHistoryMap(qint64 docId)
{
    QList<HistoryEntry> entries;
    {
        QMutexLocker locker(&m_mutex);
        entries = useNoLock(m_check, docId);
    }
    QSet<qint64> ids;
    for (const HistoryEntry& entry : qAsConst(entries)) {
        if (entry.type != HistoryEntry::CheckFieldsChange)
            continue;
        const QStringList& params = entry.params;
        // Params come in triples of field code, old value and new value. A checker triple with 5
        // and 7 yields both ids, one with 0 and 7 only 7, and an incomplete last triple ends the
        // scan.
        for (int pos = 0; pos < params.size(); pos += 3) {
            if (params.at(pos).toInt() != DocChangeInfo::Checker)
                continue;
            if (params.size() < pos + 3)
                break;
            for (int value = pos + 1; value <= pos + 2; ++value) {
                const qint64 id = params.at(value).toLongLong();
                if (id != 0)
                    ids.insert(id);
            }
        }
    }
    return ids.values();
}

qint64 HistoryCache::getLastCheckEntry(qint64 docId)
{
    QList<HistoryEntry> entries;
    {
        QMutexLocker locker(&m_mutex);
        entries = useNoLock(m_check, docId);
    }
    // The newest entry that contains a status triple decides; entries that changed other fields
    // are passed over. If that triple holds 3 as old and 4 as new status, the answer is 3.
    for (const HistoryEntry& entry : newestFirst(entries)) {
        if (entry.type != HistoryEntry::CheckFieldsChange || entry.params.size() < 2)
            continue;
        const QStringList& params = entry.params;
        // Only the old value is needed, so a last triple that lacks its new value still counts
        // here, unlike in getCheckHistoryMap.
        for (int pos = 0; pos + 1 < params.size(); pos += 3) {
            if (params.at(pos).toInt() == DocChangeInfo::Status)
                return params.at(pos + 1).toLongLong();
        }
    }
    return 0;
}

// Asks the users cache for each entry, so it must be called after m_mutex is released. The names
// are written into the item's own copy of the params, and the cached entries keep their ids.
QList<HistoryItem> HistoryCache::render(const QList<HistoryEntry>& entries, bool check)
{
    QList<HistoryItem> items;
    items.reserve(entries.size());
    for (const HistoryEntry& entry : newestFirst(entries)) {
        HistoryItem item;
        item.type = entry.type;
        item.date = entry.date;
        item.params = entry.params;
        if (check) {
            if (entry.type == HistoryEntry::CheckFieldsChange)
                nameUsersInTriples(item.params, {DocChangeInfo::Checker, DocChangeInfo::Responsible});
        } else if (entry.type == HistoryEntry::Edit) {
            nameUsersInTriples(item.params, {DocChangeInfo::Responsible});
        } else if (entry.type == HistoryEntry::PermissionsChange) {
            // Passing a text for the author gives 0 its special meaning here; the subscription
            // groups below pass a null string, so there 0 has none.
            nameGroupUsers(item.params, 3, QStringLiteral("Автор"));
        } else if (entry.type == HistoryEntry::SubscriptionsChange) {
            // Subscription changes come in fours: user, old mask, new mask,
            // kinds of change.
            nameGroupUsers(item.params, 4, QString());
        }
        item.author = UsersCache::instance()->getUser(entry.user_id);
        items << item;
    }
    return items;
}

QList<HistoryItem> HistoryCache::getHistoryTexts(qint64 docId)
{
    QList<HistoryEntry> entries;
    {
        QMutexLocker locker(&m_mutex);
        entries = useNoLock(m_general, docId);
    }
    return render(entries, false);
}

QList<HistoryItem> HistoryCache::getCheckHistory(qint64 docId)
{
    QList<HistoryEntry> entries;
    {
        QMutexLocker locker(&m_mutex);
        entries = useNoLock(m_check, docId);
    }
    return render(entries, true);
}

void HistoryCache::removeDocument(qint64 docId)
{
    QMutexLocker locker(&m_mutex);
    // The day of use has to go along with the entries. Left behind, it would make the document
    // count as held with an empty history.
    for (Part* part : {&m_general, &m_check}) {
        part->entries.remove(docId);
        part->used.remove(docId);
    }
}

void HistoryCache::removeDocuments(const QList<qint64>& docIds)
{
    QMutexLocker locker(&m_mutex);
    for (Part* part : {&m_general, &m_check}) {
        for (qint64 docId : docIds) {
            part->entries.remove(docId);
            part->used.remove(docId);
        }
    }
}

void HistoryCache::clearOldData()
{
    const QDate limit = UseDates::purgeLimit();
    QMutexLocker locker(&m_mutex);
    // Each part has its own days of use, so a document's check history can expire while its
    // general history stays.
    for (Part* part : {&m_general, &m_check})
        part->used.dropUsedBefore(limit, part->entries);
}
