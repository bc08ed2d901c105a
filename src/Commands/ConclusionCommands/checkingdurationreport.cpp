// The checking report of type 5: the checking time planned for the
// estimates a checker had to look at in each status against the time the
// checker recorded, per checker and status group, and the recorded time per
// hundred rows of each estimate kind.
#include "Commands/ConclusionCommands/getdataforcheckingreport.h"

#include "Cache/cacherecordsources.h"
#include "Cache/docversioninfo.h"
#include "Cache/docversionscache.h"
#include "Cache/documentscache.h"
#include "Cache/statusescache.h"
#include "Cache/vidsmetscache.h"
#include "holidays/holidayexceptionmodel.h"
#include "CmdCreator/checkingreplies.h"
#include "logging.h"
#include "records/checkingreportrecords.h"
#include "records/docinfo.h"

#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

namespace {

using namespace CheckingTimelines;

// Matches the format of the history stamps, so a version's date can be compared with a cut-off as
// plain text.
const QString kTimeFormat = QStringLiteral("yyyyMMddhhmmss");

// A checker in one status group.
using GroupKey = QPair<qint32, qint32>;

struct Sample
{
    double time = 0;
    int rows = 0;
};

// A planned finish may be a bare day: versions made on that day count.
QString cutOffTime(const QString& time)
{
    // Stamps are compared as text, so a bare "20240305" would sort before "20240305101500" and
    // shut out that day's versions; "20240305235959" lets them in.
    return time.size() == 8 ? time + QStringLiteral("235959") : time;
}

// The last version before the first one made after the cut-off; null when
// even the first was made later.
const DocVersionInfo* versionAt(const QList<DocVersionInfo>& versions, const QString& cutOff)
{
    const DocVersionInfo* chosen = nullptr;
    // The early stop needs the versions ordered oldest first. One made exactly at the cut-off
    // still counts, and the returned pointer is valid only while the caller keeps the list.
    for (const DocVersionInfo& version : versions) {
        if (version.date.toString(kTimeFormat) > cutOff)
            break;
        chosen = &version;
    }
    return chosen;
}

} // namespace

// Walks each document's status periods, finds the checker at the end of each and the item versions
// that existed by the cut-off, and looks up the time recorded for exactly those. Documents the
// cache does not find are left out. A null db still gives rows and planned time, but zero recorded
// time and no averages.
QString CheckingReportJob::durationReport(QSqlDatabase* db, const QList<qint64>& ids, const History& history)
{
    const QDateTime now = m_now.isValid() ? m_now : QDateTime::currentDateTime();
    DocumentsCache* cache = DocumentsCache::instance();
    const CacheRecordSources sources;
    QList<CheckingDurationItem> rows;
    QMultiMap<qint64, Sample> samples;
    for (qint64 id : ids) {
        DocInfo document;
        if (!cache->getDocument(id, document))
            continue;
        const QHash<int, Timeline> lines =
            build(history.value(id), document.date, {Status, Checker, Responsible, PlannedFinish});
        const auto days = statusDays(lines.value(Status), m_dateTo, now, m_workdayModel);

        // Keyed alike and local to one document, so several statuses of one group under the same
        // checker end up in a single row.
        QHash<GroupKey, double> fact;
        QHash<GroupKey, int> rowCounts;
        QHash<GroupKey, double> plan;
        // The document's own items, an attachment folder's contents with them;
        // an item the session cannot read is not counted.
        QList<DocInfo> members;
        for (const DocInfo& child : cache->getChildRecords(id)) {
            members << child;
            if (child.type == DocInfo::BareFolder)
                cache->collectChildren(child.id, members, true);
        }
        members.erase(std::remove_if(members.begin(), members.end(),
                                     [this](const DocInfo& member) { return !readable(member.id); }),
                      members.end());
        members << document;
        for (auto it = days.constBegin(); it != days.constEnd(); ++it) {
            const QString end = it.value().second;
            const StatusInfo status = StatusesCache::instance()->getStatus(it.key());
            // The checker in force just before the status ended; a change stamped exactly at end
            // is not counted. The document's own checker stands in when the time line has no entry
            // before end.
            const qint64 checker = valueAt(lines.value(Checker), end, QString::number(document.checker_id)).toLongLong();
            // Without a checker there is nobody to charge the time to, so the status yields no
            // row.
            if (checker == 0)
                continue;
            // The cut-off is the stamp of the last planned-finish entry before end, or the status
            // date when there is none.
            const QString cutOff = cutOffTime(lastChangeBefore(lines.value(PlannedFinish), end, document.status_date));
            const GroupKey key(qint32(checker), qint32(status.group_id));
            double total = 0;
            for (const DocInfo& member : qAsConst(members)) {
                if (member.type == DocInfo::Folder)
                    continue;
                const QList<DocVersionInfo> versions = DocVersionsCache::instance()->getVersions(member.id);
                const DocVersionInfo* version = versionAt(versions, cutOff);
                if (!version)
                    continue;
                rowCounts[key] = version->rows;
                plan[key] = VidSmetsCache::instance()->getVidSmet(member.id_vid).duration * version->rows / 100.0;
                if (!db)
                    continue;
                // The lookup is narrowed to this version, document, status and checker, so time
                // recorded for another version or by another checker is not mixed in. Only the
                // first match is read.
                QSqlQuery query(*db);
                query.prepare(QStringLiteral("SELECT time_checking FROM user_activity WHERE id = :id AND "
                                             "version_num = :version AND folder_id = :folder AND status_id = :status "
                                             "AND checker_id = :checker"));
                query.bindValue(QStringLiteral(":id"), member.id);
                query.bindValue(QStringLiteral(":version"), int(version->version));
                query.bindValue(QStringLiteral(":folder"), id);
                query.bindValue(QStringLiteral(":status"), it.key());
                query.bindValue(QStringLiteral(":checker"), checker);
                // A failed query costs only this item's recorded time; the report goes on.
                if (!query.exec()) {
                    LOG_ERR << DB_ERR << "checking report query failed:" << query.lastError().text();
                    continue;
                }
                if (query.next()) {
                    const qint64 time = query.value(0).toLongLong();
                    total += time;
                    // Added only when a record was found, so versions with no recorded time do not
                    // dilute the kind's average.
                    samples.insert(member.id_vid, Sample{double(time), version->rows});
                }
            }
            // Creates the entry even for a total of 0, so a checker with no recorded time still
            // gets a row.
            fact[key] += total;
        }
        const QString path = sources.getPath(id);
        for (auto it = fact.constBegin(); it != fact.constEnd(); ++it) {
            CheckingDurationItem item;
            item.id = id;
            item.name = document.name;
            item.path = path;
            item.rows = rowCounts.value(it.key());
            item.status_group_id = it.key().second;
            item.plan_duration = plan.value(it.key());
            item.fact_duration = it.value();
            item.checker_id = it.key().first;
            item.status = document.status;
            rows << item;
        }
    }

    // Times and rows are summed before dividing, so larger versions weigh more: 30 for 100 rows
    // and 10 for 300 rows give 40 / 400 * 100 = 10, where averaging the two rates would give about
    // 16.7.
    QMap<qint64, double> averages;
    for (const qint64 kind : samples.uniqueKeys()) {
        double time = 0;
        qint64 sampleRows = 0;
        for (const Sample& sample : samples.values(kind)) {
            time += sample.time;
            sampleRows += sample.rows;
        }
        // A kind whose rows sum to nothing has no rate, not an infinite one.
        averages.insert(kind, sampleRows == 0 ? 0.0 : time / double(sampleRows) * 100.0);
    }
    return CmdCreator::checkingDurationReportData(rows, averages);
}
