/*
 * Keeps document versions in memory, reading doc_versions and the approval stages when a request
 * names a document not yet held. Single-document calls take the mutex, go through ensureLoaded and
 * answer from the map, so a first request blocks the others while it reads. The calls for many
 * documents copy out what is held, release the mutex for the database work, and differ in whether
 * they store what they read. Writers change the map alone; storing rows in the database is not
 * done here. A held agreement result is worked out at reading time, so later changes to the stages
 * show only after the document is removed and read again or its version is replaced.
 */
#include "Cache/docversionscache.h"

#include "Cache/loadconnection.h"
#include "Cache/userscache.h"
#include "databaseApi/api/ismetadb.h"
#include "logging.h"
#include "records/docinfo.h"
#include "utils.h"

#include <QMultiHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <algorithm>

namespace {

// The id lists are put into IN (...), so callers pass at least one id; the loops and the checks
// for missing documents see to that.
const QString kSelectStages = QStringLiteral("SELECT * FROM agreements WHERE parent_id IN (%1) AND type = %2");
const QString kSelectVersions = QStringLiteral("SELECT * FROM doc_versions WHERE doc_id IN (%1)");
const QString kSelectVersionNumbers =
    QStringLiteral("SELECT doc_id, version FROM doc_versions WHERE doc_id IN (%1) ORDER BY doc_id, version");
const QString kSelectLastNumbers =
    QStringLiteral("SELECT doc_id, MAX(version) FROM doc_versions WHERE doc_id IN (%1) GROUP BY doc_id");
// Form of ExpandedDocInfo::version_date, so 20240305143000 is 5 March 2024, 14:30:00.
const QString kDateFormat = QStringLiteral("yyyyMMddhhmmss");

// Documents read by one pair of queries: the approval rows have no index on
// their document, so each batch is one pass over them.
const int kLoadBatch = 10000;

// Approval rows of this type are the stages of a sheet.
const int kStageRow = 26;

// A version whose highest stage has result 1 answers with result 2, as one
// with result 2 does.
const qint8 kResultOne = 1;
const qint8 kResultTwo = 2;

// The result of the highest stage of the version that has one.
qint8 agreementResult(const QList<QSqlRecord>& stages, int version)
{
    // Stages without a result are passed over, not taken as the outcome. With results 2, 1 and -2
    // at stages 1, 2 and 3, stage 2 decides, and its 1 is returned as 2. Of two rows with the same
    // stage number the first in the list counts, and stage numbers below 1 are never taken.
    qint8 result = DocVersionInfo::kNoAgreement;
    int highestStage = 0;
    for (const QSqlRecord& stage : stages) {
        if (stage.value(QStringLiteral("version")).toInt() != version)
            continue;
        const int number = stage.value(QStringLiteral("stage")).toInt();
        const qint8 resAgree = static_cast<qint8>(stage.value(QStringLiteral("res_agree")).toInt());
        if (number > highestStage && resAgree != DocVersionInfo::kNoAgreement) {
            result = resAgree;
            highestStage = number;
        }
    }
    return result == kResultOne ? kResultTwo : result;
}

QString text(const QSqlRecord& record, const char* column)
{
    return record.value(QLatin1String(column)).toString();
}

} // namespace

DocVersionsCache* DocVersionsCache::instance()
{
    // Built on the first call, which C++ makes safe between threads; callers must not delete the
    // pointer.
    static DocVersionsCache cache;
    return &cache;
}

// Columns are read by name, as the query selects all of them. The agreement result is not a column
// here and keeps its default until readBatch sets it.
DocVersionInfo DocVersionsCache::versionFromRecord(const QSqlRecord& record)
{
    DocVersionInfo info;
    info.version = static_cast<qint16>(record.value(QStringLiteral("version")).toInt());
    info.author = record.value(QStringLiteral("author")).toLongLong();
    info.date = Utils::dateTimeFromStamp(text(record, "date"));
    info.comment = text(record, "comment");
    info.type = static_cast<qint8>(record.value(QStringLiteral("type")).toInt());
    info.extension = text(record, "extension");
    info.sum = text(record, "sum");
    info.rows = static_cast<qint16>(record.value(QStringLiteral("rows")).toInt());
    info.num_invest = text(record, "num_invest");
    info.grounding = text(record, "grounding");
    info.name_estimate = text(record, "name_estimate");
    info.num_estimate = text(record, "num_estimate");
    info.parent_vers = text(record, "parent_vers");
    return info;
}

// Runs with m_mutex held by the caller and fills m_versions directly. With 25000 ids it reads
// batches of 10000, 10000 and 5000; without a connection nothing is added.
void DocVersionsCache::loadDocuments(const QList<qint64>& docIds)
{
    const LoadConnection connection;
    const QSharedPointer<ISmetaDb> api = connection.api();
    if (!api)
        return;
    for (int from = 0; from < docIds.size(); from += kLoadBatch)
        readBatch(*api, docIds.mid(from, kLoadBatch), m_versions);
}

bool DocVersionsCache::readBatch(ISmetaDb& api, const QList<qint64>& docIds, QHash<qint64, Versions>& versions)
{
    const QString ids = Utils::joinNumbers(docIds, QLatin1Char(','));

    QList<QSqlRecord> stageRows;
    api.selectRecords(kSelectStages.arg(ids).arg(kStageRow), &stageRows);
    // Grouped by document so that each version looks only at its own document's stages, not at
    // those of the whole batch.
    QMultiHash<qint64, QSqlRecord> stages;
    for (const QSqlRecord& row : qAsConst(stageRows))
        stages.insert(row.value(QStringLiteral("parent_id")).toLongLong(), row);

    QList<QSqlRecord> versionRows;
    // Returns before the output is touched. A document without rows gets no entry either, so the
    // caller has to tell "read but empty" from "not read" by the result.
    if (!api.selectRecords(kSelectVersions.arg(ids), &versionRows))
        return false;
    for (const QSqlRecord& row : qAsConst(versionRows)) {
        const qint64 docId = row.value(QStringLiteral("doc_id")).toLongLong();
        DocVersionInfo info = versionFromRecord(row);
        info.res_agree = agreementResult(stages.values(docId), info.version);
        versions[docId].insert(info.version, info);
    }
    return true;
}

// The caller must hold m_mutex, which is not recursive, so this must not lock it again. Afterwards
// a document may still have no entry, when it has no versions or the read failed; callers
// therefore use value() or versionsNoLock.
void DocVersionsCache::ensureLoaded(const QList<qint64>& docIds)
{
    const QDate today = UseDates::today();
    QList<qint64> missing;
    for (qint64 docId : docIds) {
        if (!m_versions.contains(docId))
            missing << docId;
        m_used.touch(docId, today);
    }
    if (!missing.isEmpty())
        loadDocuments(missing);
}

// Use the reference only while m_mutex is held: another thread's insertion or removal may
// invalidate it.
DocVersionsCache::Versions& DocVersionsCache::versionsNoLock(qint64 docId)
{
    return m_versions[docId];
}

QList<DocVersionInfo> DocVersionsCache::getVersions(qint64 docId)
{
    QMutexLocker locker(&m_mutex);
    ensureLoaded({docId});
    return m_versions.value(docId).values();
}

QHash<qint64, QList<DocVersionInfo>> DocVersionsCache::getVersions(const QList<qint64>& docIds)
{
    QHash<qint64, QList<DocVersionInfo>> versions;
    versions.reserve(docIds.size());
    QList<qint64> missing;
    {
        QMutexLocker locker(&m_mutex);
        const QDate today = UseDates::today();
        for (qint64 docId : docIds) {
            const auto held = m_versions.constFind(docId);
            if (held == m_versions.cend()) {
                missing << docId;
                continue;
            }
            m_used.touch(docId, today);
            versions.insert(docId, held->values());
        }
    }
    if (missing.isEmpty())
        return versions;
    // Rows are gathered apart from m_versions because the mutex is free here. A failed batch also
    // discards the batches read before it: if the second of three fails, none of the missing
    // documents is held or returned, only those found at the start.
    QHash<qint64, Versions> read;
    {
        const LoadConnection connection;
        const QSharedPointer<ISmetaDb> api = connection.api();
        if (!api)
            return versions;
        for (int from = 0; from < missing.size(); from += kLoadBatch) {
            // Not held, so that the next request reads them again.
            if (!readBatch(*api, missing.mid(from, kLoadBatch), read))
                return versions;
        }
    }
    QMutexLocker locker(&m_mutex);
    const QDate today = UseDates::today();
    for (qint64 docId : qAsConst(missing)) {
        // A document without versions is held too: it was read.
        auto held = m_versions.find(docId);
        // Looked up again since another thread may have stored the document meanwhile. Its entry
        // wins because addVersion runs before the row is written, so the rows read here can lack
        // that version.
        if (held == m_versions.end())
            held = m_versions.insert(docId, read.value(docId));
        m_used.touch(docId, today);
        versions.insert(docId, held->values());
    }
    return versions;
}

int DocVersionsCache::getLastVersionNumber(qint64 docId)
{
    QMutexLocker locker(&m_mutex);
    ensureLoaded({docId});
    const Versions versions = m_versions.value(docId);
    // The highest number, not the count: versions 1, 2 and 5 give 5. lastKey() must not be called
    // on an empty map, hence the test.
    return versions.isEmpty() ? 0 : versions.lastKey();
}

QHash<qint64, int> DocVersionsCache::getLastVersionNumbers(const QList<qint64>& docIds)
{
    QHash<qint64, int> numbers;
    numbers.reserve(docIds.size());
    QList<qint64> missing;
    {
        QMutexLocker locker(&m_mutex);
        const QDate today = UseDates::today();
        for (qint64 docId : docIds) {
            const auto versions = m_versions.constFind(docId);
            if (versions == m_versions.cend()) {
                missing << docId;
                // The grouped query returns no row for a document without versions, so the 0 is
                // set beforehand and overwritten when a number is found.
                numbers.insert(docId, 0);
                continue;
            }
            m_used.touch(docId, today);
            numbers.insert(docId, versions->isEmpty() ? 0 : versions->lastKey());
        }
    }
    if (!missing.isEmpty())
        readLastVersionNumbers(missing, numbers);
    return numbers;
}

void DocVersionsCache::readLastVersionNumbers(const QList<qint64>& docIds, QHash<qint64, int>& numbers)
{
    const LoadConnection connection;
    if (!connection.database())
        return;
    QSqlQuery query(*connection.database());
    // Must be set before exec; the rows are walked once, so the driver need not keep them for
    // going back.
    query.setForwardOnly(true);
    for (int from = 0; from < docIds.size(); from += kLoadBatch) {
        if (!query.exec(kSelectLastNumbers.arg(Utils::joinNumbers(docIds.mid(from, kLoadBatch), QLatin1Char(','))))) {
            LOG_ERR << DB_ERR << "last version numbers cannot be read:" << query.lastError().text();
            return;
        }
        while (query.next())
            numbers.insert(query.value(0).toLongLong(), query.value(1).toInt());
    }
}

DocVersionInfo DocVersionsCache::getVersion(qint64 docId, int version)
{
    QMutexLocker locker(&m_mutex);
    ensureLoaded({docId});
    return versionsNoLock(docId).value(version);
}

bool DocVersionsCache::lastVersionHasGrounding(qint64 docId)
{
    // Both calls lock the mutex themselves, so it must not be held here. Without versions the
    // number is 0, getVersion gives a default record and the answer is false.
    const int last = getLastVersionNumber(docId);
    return !getVersion(docId, last).grounding.isEmpty();
}

QPair<QString, QString> DocVersionsCache::getLastEstimateNumberAndGrounding(qint64 docId)
{
    const int last = getLastVersionNumber(docId);
    const DocVersionInfo info = getVersion(docId, last);
    return qMakePair(info.num_estimate, info.grounding);
}

QList<DocVersionAuthorInfo> DocVersionsCache::getVersionsWithAuthors(qint64 docId)
{
    QMutexLocker locker(&m_mutex);
    ensureLoaded({docId});
    const QList<DocVersionInfo> versions = m_versions.value(docId).values();
    QList<DocVersionAuthorInfo> result;
    result.reserve(versions.size());
    // The map is ascending; the answer lists the newest version first.
    for (auto it = versions.crbegin(); it != versions.crend(); ++it) {
        DocVersionAuthorInfo entry;
        // Copies just the DocVersionInfo part of the entry; the author's record is filled in
        // separately.
        static_cast<DocVersionInfo&>(entry) = *it;
        entry.author_info = UsersCache::instance()->getUser(it->author);
        result << entry;
    }
    return result;
}

// Builds the cached record from the document being saved, with no agreement result. The statement
// fields stay empty unless the document is an estimate with a statement row.
DocVersionInfo DocVersionsCache::versionOf(const ExpandedDocInfo& rec)
{
    DocVersionInfo info;
    info.author = rec.author;
    info.comment = rec.comment;
    info.version = static_cast<qint16>(rec.version);
    info.date = QDateTime::fromString(rec.version_date, kDateFormat);
    info.type = rec.type;
    info.extension = rec.extension;
    info.sum = rec.doc_sum;
    info.rows = rec.rows;
    const CumulStatementInfo* row = rec.cumul_statement.data();
    if (rec.type != DocInfo::Estimate || !row)
        return info;
    info.num_invest = row->name_invest;
    info.grounding = row->grounding;
    info.name_estimate = row->name_works;
    // The statement type decides which of three estimate numbers applies; for another type
    // num_estimate stays empty.
    switch (row->type) {
    case CumulStatementInfo::Project:
        info.num_estimate = row->project_estimate_number;
        break;
    case CumulStatementInfo::Normative:
        info.num_estimate = row->norm_est_number;
        break;
    case CumulStatementInfo::Contract:
        info.num_estimate = row->contr_est_number;
        break;
    default:
        break;
    }
    info.parent_vers = QString::number(rec.cumul_statement_connect_vers);
    return info;
}

void DocVersionsCache::addVersion(ExpandedDocInfo& rec)
{
    QMutexLocker locker(&m_mutex);
    // The stored versions have to be held before a number is chosen. With 1, 2 and 5 held, a
    // record with version 0 gets 6; with none it gets 1; a positive number is kept. Choosing and
    // inserting under one lock keeps two threads from giving the same number to cached versions.
    ensureLoaded({rec.id});
    if (rec.version <= 0) {
        const Versions versions = m_versions.value(rec.id);
        rec.version = versions.isEmpty() ? 1 : versions.lastKey() + 1;
    }
    if (rec.type == DocInfo::MessageFile)
        return;
    const DocVersionInfo info = versionOf(rec);
    versionsNoLock(rec.id).insert(info.version, info);
}

void DocVersionsCache::updateVersion(const DocVersionInfo& info, qint64 docId)
{
    QMutexLocker locker(&m_mutex);
    ensureLoaded({docId});
    // Replaces the whole record, so the caller's res_agree is kept as given and not worked out
    // from the stages.
    versionsNoLock(docId).insert(info.version, info);
}

void DocVersionsCache::setVersions(qint64 docId, const QList<DocVersionInfo>& versions)
{
    Versions held;
    for (const DocVersionInfo& info : versions)
        held.insert(info.version, info);
    QMutexLocker locker(&m_mutex);
    // Replaces the document's whole map. The entry itself marks the document as held, which keeps
    // ensureLoaded from querying rows that do not exist yet. If a number occurs twice in the list,
    // the later record stays.
    m_versions.insert(docId, held);
    m_used.touch(docId);
}

void DocVersionsCache::setVersionComment(qint64 docId, int version, const DocVersionInfo& info)
{
    QMutexLocker locker(&m_mutex);
    ensureLoaded({docId});
    Versions& versions = versionsNoLock(docId);
    // find() rather than operator[], which would create a version that does not exist.
    const auto it = versions.find(version);
    if (it != versions.end())
        it->comment = info.comment;
}

QHash<qint64, QList<int>> DocVersionsCache::getVersionNumbers(const QList<qint64>& docIds)
{
    QHash<qint64, QList<int>> numbers;
    QList<qint64> missing;
    {
        QMutexLocker locker(&m_mutex);
        for (qint64 docId : docIds) {
            const auto held = m_versions.constFind(docId);
            if (held == m_versions.cend())
                missing << docId;
            else if (!held->isEmpty())
                numbers.insert(docId, held->keys());
        }
    }
    if (missing.isEmpty())
        return numbers;
    const LoadConnection connection;
    const QSharedPointer<ISmetaDb> api = connection.api();
    QList<QSqlRecord> rows;
    if (!api
        || !api->selectRecords(kSelectVersionNumbers.arg(Utils::joinNumbers(missing, QLatin1Char(','))), &rows))
        return numbers;
    // The query sorts by version, so these lists ascend like the keys of held documents. Documents
    // without versions are absent from the answer in both cases.
    for (const QSqlRecord& row : qAsConst(rows))
        numbers[row.value(0).toLongLong()] << row.value(1).toInt();
    return numbers;
}

void DocVersionsCache::removeDocument(qint64 docId)
{
    QMutexLocker locker(&m_mutex);
    m_versions.remove(docId);
}

// Requests through ensureLoaded, the two calls for many documents and setVersions stamp a use
// date; getVersionNumbers does not, so it never prolongs how long a document is held.
void DocVersionsCache::clearOldData()
{
    const QDate limit = UseDates::purgeLimit();
    QMutexLocker locker(&m_mutex);
    m_used.dropUsedBefore(limit, m_versions);
}
