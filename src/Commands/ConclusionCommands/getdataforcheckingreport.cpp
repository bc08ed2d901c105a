/*
 * Builds the checking reports away from the command's thread and sends the reply when they are
 * ready. The factory splits the filters, the command keeps them in a CheckingReportJob, and
 * execute() runs a copy of that job with the session's user set. run() opens the storage database,
 * sets up the workday model and picks the report by type. The status reports go from documents in
 * the wanted statuses, through the read rights, to their history and its time lines; the winner
 * and users' estimates reports query rows of their own. In these, a failed query is logged and its
 * rows are missing from the reply.
 */
#include "Commands/ConclusionCommands/getdataforcheckingreport.h"

#include "Cache/cacherecordsources.h"
#include "Cache/documentscache.h"
#include "Cache/historycache.h"
#include "Cache/statusescache.h"
#include "CmdCreator/checkingreplies.h"
#include "CmdCreator/lotreportreplies.h"
#include "CmdCreator/usersmetsreplies.h"
#include "DocMgr/docmgr.h"
#include "Utils/Sql/dbconnectionholder.h"
#include "Utils/VornUtils/vornutils.h"
#include "holidays/fixedweekdaysmodel.h"
#include "holidays/holidayexceptionmodel.h"
#include "holidays/holidayexceptionset.h"
#include "logging.h"
#include "records/checkingreportrecords.h"
#include "records/docinfo.h"
#include "records/requestlist.h"
#include "records/rightsmask.h"
#include "records/usersmetinfo.h"
#include "serversettings.h"
#include "utils.h"
#include "workscheduler.h"
#include "zimpath.h"

#include <QDomElement>
#include <QElapsedTimer>
#include <QSqlError>
#include <QRegularExpression>
#include <QSet>
#include <QSqlQuery>
#include <QSqlRecord>

#include <memory>

namespace {

using namespace CheckingTimelines;

// The numbers are the ones the request sends as its type, so they must not be renumbered.
// checkingReport() tests for StillInStatus to HoursWithHistoryChecker as a range, which needs
// those four to stay next to each other.
enum ReportType {
    StillInStatus = 1,
    Overruns = 2,
    HoursPerStatus = 3,
    HoursWithHistoryChecker = 4,
    Durations = 5,
    WinnerOffers = 6,
    Tenders = 7,
    JustificationDocuments = 8,
    TendersForCheck = 9,
    UserSmets = 10,
};

const int kWorkDaysPerWeek = 5;
// The check settings' bits: folders are checked, documents are checked.
const unsigned kChecksFolders = 0x1;
const unsigned kChecksDocuments = 0x2;

// Only eight digits make a day of the filters.
bool isDay(const QString& text)
{
    // Tests the form and not the calendar: 20249999 passes and then serves as a plain text bound
    // in the queries.
    static const QRegularExpression day(QStringLiteral("^\\d{8}$"));
    return day.match(text).hasMatch();
}

} // namespace

// The pieces that are numbers; the rest names nothing.
QList<qint64> CheckingReportJob::numbersOf(const QStringList& pieces)
{
    // The pieces 3, x and " 7" give 3 and 7. The result is pasted into an IN list as text, so
    // nothing but parsed numbers may come out of here.
    QList<qint64> numbers;
    for (const QString& piece : pieces) {
        bool ok = false;
        const qint64 value = piece.trimmed().toLongLong(&ok);
        if (ok)
            numbers << value;
    }
    return numbers;
}

namespace {

void logFailure(const QSqlQuery& query)
{
    LOG_ERR << DB_ERR << "checking report query failed:" << query.lastError().text();
}

QSqlQuery prepared(QSqlDatabase* db, const QString& sql)
{
    // The rows are read once from first to last, so forward-only spares the buffering of the
    // result. A statement that fails to prepare shows up when the caller runs exec() and logs it.
    // db must not be null.
    QSqlQuery query(*db);
    query.setForwardOnly(true);
    query.prepare(sql);
    return query;
}

} // namespace

// The two days are widened to whole-day time stamps: 20240301 becomes 20240301000000 as the start
// and 20240301235959 as the end. The methods that need the bare day cut the last six characters
// off again.
CheckingReportJob::CheckingReportJob(int type, const QStringList& statuses, const QStringList& groups,
                                     const QString& dateFrom, const QString& dateTo, const QString& yearFrom,
                                     const QString& yearTo, const QStringList& budgets, const QStringList& filials,
                                     const QString& onDate)
    : m_type(type)
    , m_statuses(statuses)
    , m_groups(groups)
    , m_dateFrom(dateFrom + QStringLiteral("000000"))
    , m_dateTo(dateTo + QStringLiteral("235959"))
    , m_yearFrom(yearFrom)
    , m_yearTo(yearTo)
    , m_budgets(budgets)
    , m_filials(filials)
    , m_onDate(onDate)
{
}

QString CheckingReportJob::run()
{
    DbConnectionHolder holder;
    QSqlDatabase* db = holder.getDb(zimPath::getPath(zimPath::StorageDb), false);
    // A missing connection is logged and the run goes on: selectDocuments(), selectHistory(),
    // winnerReport() and userSmetsReport() each test the pointer and yield nothing.
    if (!db)
        LOG_ERR << DB_ERR << "db is null";
    HolidayExceptionSet holidays(db);
    FixedWeekDaysModel week(kWorkDaysPerWeek);
    HolidayExceptionModel workdays(&holidays, &week);
    // The model lives on this stack frame, so the member is valid while the report is being made
    // and is cleared before run() returns.
    m_workdayModel = &workdays;

    QString reply;
    // Types without a branch of their own end in statusReport(), unknown numbers included;
    // checkingReport() answers those with no rows.
    if (m_type == UserSmets)
        reply = userSmetsReport(db);
    else if (m_type == WinnerOffers)
        reply = winnerReport(db);
    else if (m_type == Tenders)
        reply = lotsReport(db);
    else if (m_type == JustificationDocuments)
        reply = obosnDocReport(db);
    else
        reply = statusReport(db);
    m_workdayModel = nullptr;
    return reply;
}

QString CheckingReportJob::statusReport(QSqlDatabase* db)
{
    // Each step ends a slice: a client that has gone gets nothing more made
    // for it, and another user's work may take the thread meanwhile.
    QList<qint64> ids = selectDocuments(db);
    if (!WorkScheduler::sliceEnd())
        return QString();
    // Every report names its documents with their path, status, checker or
    // dates: only documents the session may read are taken, so the others'
    // history is not read either.
    ids = readableOnly(ids);
    // Read for all the documents in one query and shared by the reports below, whichever of them
    // is chosen.
    const History history = selectHistory(db, ids);
    if (!WorkScheduler::sliceEnd())
        return QString();
    if (m_type == TendersForCheck)
        return lotsForCheckReport(db, history);
    return m_type == Durations ? durationReport(db, ids, history) : checkingReport(ids, history);
}

QList<qint64> CheckingReportJob::readableOnly(const QList<qint64>& ids) const
{
    QList<qint64> kept;
    for (qint64 id : ids) {
        if (readable(id))
            kept << id;
    }
    return kept;
}

// Judged by m_user, so setUser() has to come before run().
bool CheckingReportJob::readable(qint64 id) const
{
    return DocMgr::canRead(id, m_user);
}

GetDataForCheckingReport::GetDataForCheckingReport(int type, const QStringList& statuses, const QStringList& groups,
                                                   const QString& dateFrom, const QString& dateTo,
                                                   const QString& yearFrom, const QString& yearTo,
                                                   const QStringList& budgets, const QStringList& filials,
                                                   const QString& onDate)
    : m_job(type, statuses, groups, dateFrom, dateTo, yearFrom, yearTo, budgets, filials, onDate)
{
}

GetDataForCheckingReport::~GetDataForCheckingReport() = default;

QString GetDataForCheckingReport::logName() const
{
    return QStringLiteral("GetDataForCheckingReport");
}

void GetDataForCheckingReport::execute()
{
    // Started before the work is handed over, so the logged time includes any wait for a thread.
    QElapsedTimer elapsed;
    elapsed.start();
    // The work owns its copy of the job through the shared pointer and captures nothing of the
    // command. The session's user is copied in here, before the work leaves this thread.
    auto job = std::make_shared<CheckingReportJob>(m_job);
    job->setUser(context().user);
    const bool ownDoneLine = job->type() == UserSmets;
    // The users' estimates report writes a done line of its own.
    if (ownDoneLine)
        omitDoneLine();
    finishOffThread<QString>(OffThread::Answer, [job] { return job->run(); },
                             [this, elapsed, ownDoneLine](const QString& reply) {
                                 emit signalSendCmd(socket, reply);
                                 if (ownDoneLine)
                                     writeCommandLog(
                                         QStringLiteral("GetUserVerificationSmetsReport\t%1").arg(elapsed.elapsed()));
                             });
}

QList<qint64> CheckingReportJob::selectDocuments(QSqlDatabase* db) const
{
    const QList<qint64> statuses = numbersOf(m_statuses);
    // An empty list would make "IN ()", so without a usable status number no document is selected.
    if (!db || statuses.isEmpty())
        return {};
    QString sql = QStringLiteral("SELECT id FROM documents WHERE status IN (%1) AND type <> %2 AND type <> %3")
                      .arg(Utils::joinNumbers(statuses, QLatin1Char(',')))
                      .arg(int(DocInfo::BareFolder))
                      .arg(int(DocInfo::Link));
    // For anyone but an administrator the check settings narrow the types when exactly one bit is
    // set: documents alone drops the folders, folders alone keeps nothing else. With both bits or
    // neither, no condition is added.
    if (!m_user.hasRight(RightsMask::Admin)) {
        const unsigned checks = ServerSettings::getCheckSettings() & (kChecksFolders | kChecksDocuments);
        if (checks == kChecksDocuments)
            sql += QStringLiteral(" AND type <> %1").arg(int(DocInfo::Folder));
        else if (checks == kChecksFolders)
            sql += QStringLiteral(" AND type = %1").arg(int(DocInfo::Folder));
    }
    QSqlQuery query = prepared(db, sql);
    QList<qint64> ids;
    if (!query.exec()) {
        logFailure(query);
        return ids;
    }
    while (query.next())
        ids << query.value(0).toLongLong();
    return ids;
}

// The rows of each document oldest first, so that a time line starts from
// the first change's old value.
CheckingReportJob::History CheckingReportJob::selectHistory(QSqlDatabase* db, const QList<qint64>& ids) const
{
    History history;
    // The bounds are tested as days without their time part. If either is unfit the history stays
    // empty, and the reports go on with documents that have no recorded changes.
    if (!db || ids.isEmpty() || !isDay(m_dateFrom.chopped(6)) || !isDay(m_dateTo.chopped(6)))
        return history;
    // The dates are fixed-width time stamps, so comparing them as text follows time. rowid decides
    // between changes of the same second.
    QSqlQuery query = prepared(db, QStringLiteral("SELECT doc_id, date, params FROM doc_history WHERE doc_id IN (%1) "
                                                  "AND type = :type AND date >= :from AND date <= :to "
                                                  "ORDER BY date, rowid")
                                       .arg(Utils::joinNumbers(ids, QLatin1Char(','))));
    query.bindValue(QStringLiteral(":type"), int(HistoryTypes::CheckFieldsChange));
    query.bindValue(QStringLiteral(":from"), m_dateFrom);
    query.bindValue(QStringLiteral(":to"), m_dateTo);
    if (!query.exec()) {
        logFailure(query);
        return history;
    }
    // The rows of different documents arrive mixed by date; appending keeps each document's own
    // list in time order.
    while (query.next())
        history[query.value(0).toLongLong()] << HistoryRow{query.value(1).toString(), query.value(2).toString()};
    return history;
}

QString CheckingReportJob::checkingReport(const QList<qint64>& ids, const History& history)
{
    QMap<qint64, CheckingReportItem> rows;
    const bool known = m_type >= StillInStatus && m_type <= HoursWithHistoryChecker;
    if (!known)
        return CmdCreator::checkingReportData(rows);

    // A valid m_now replaces the clock, and one moment serves every document of the report.
    const QDateTime now = m_now.isValid() ? m_now : QDateTime::currentDateTime();
    const CacheRecordSources sources;
    DocumentsCache* cache = DocumentsCache::instance();
    // Overruns also shows who was responsible, who checked and what finish was planned at the
    // time, so it needs those time lines as well.
    const QList<int> fields = m_type == Overruns ? QList<int>{Status, Checker, Responsible, PlannedFinish}
                                                 : QList<int>{Status};
    for (qint64 id : ids) {
        DocInfo document;
        bool cached = false;
        if (m_type == HoursWithHistoryChecker) {
            cached = cache->getDocument(id, document);
        } else {
            // The lock spans this one lookup and is released before the time lines are worked out.
            DocumentsCache::DataLock lock;
            cached = cache->getDocumentNoLock(id, document);
        }
        if (!cached)
            continue;
        // A document without history rows passes an empty list, so its lines rest on its date
        // alone.
        const QHash<int, Timeline> lines = build(history.value(id), document.date, fields);
        const Timeline statuses = lines.value(Status);

        if (m_type == Overruns) {
            // For each status the pair holds the working days spent in it, as text, and the moment
            // up to which they were counted.
            const auto days = statusDays(statuses, m_dateTo, now, m_workdayModel);
            for (auto it = days.constBegin(); it != days.constEnd(); ++it) {
                const int period = StatusesCache::instance()->getStatus(it.key()).period;
                // A status without a positive period has no limit to overrun. The limit itself is
                // still within bounds: with a period of 10, 10 days are skipped and 10.5 are
                // reported.
                if (period <= 0 || it.value().first.toDouble() <= period)
                    continue;
                // The people and the planned finish are read as they stood at the end of the stay,
                // with the document's present values passed as the fallback.
                const QString end = it.value().second;
                CheckingReportItem item;
                item.fromDocInfo(document, {{it.key(), it.value().first}}, sources);
                item.rows = 0;
                item.status = it.key();
                item.responsible_id =
                    valueAt(lines.value(Responsible), end, QString::number(document.responsible_id)).toLongLong();
                item.checker_id = valueAt(lines.value(Checker), end, QString::number(document.checker_id)).toLongLong();
                item.status_date = valueAt(lines.value(PlannedFinish), end, document.status_date);
                // A document may overrun in several statuses, and each gets its own row under the
                // same id; a plain insert() would keep just one.
                rows.insertMulti(id, item);
            }
            continue;
        }

        QMap<qint64, QString> hours = statusHours(statuses, m_dateTo, now, m_workdayModel);
        if (m_type == StillInStatus) {
            // Leaves the hours of the document's present status. erase() returns the next entry,
            // so the iterator is not advanced a second time.
            for (auto it = hours.begin(); it != hours.end();) {
                it = it.key() == document.status ? it + 1 : hours.erase(it);
            }
        }
        // A document with no hours left gets no row at all.
        if (hours.isEmpty())
            continue;
        CheckingReportItem item;
        item.fromDocInfo(document, hours, sources);
        // If the item names no checker, the first one in the document's check history takes the
        // place; with an empty history it stays 0.
        if (m_type == HoursWithHistoryChecker && item.checker_id == 0) {
            const QList<qint64> checkers = HistoryCache::instance()->getCheckHistoryMap(id);
            if (!checkers.isEmpty())
                item.checker_id = checkers.first();
        }
        rows.insertMulti(id, item);
    }
    return CmdCreator::checkingReportData(rows);
}

QString CheckingReportJob::winnerReport(QSqlDatabase* db) const
{
    QList<QSqlRecord> records;
    // Unfit days skip the query, and the reply is then built from an empty list.
    if (db && isDay(m_dateFrom.chopped(6)) && isDay(m_dateTo.chopped(6))) {
        QSqlQuery query = prepared(db, QStringLiteral("SELECT * FROM documents WHERE date >= :from AND date <= :to "
                                                      "ORDER BY date DESC"));
        query.bindValue(QStringLiteral(":from"), m_dateFrom);
        query.bindValue(QStringLiteral(":to"), m_dateTo);
        if (query.exec()) {
            while (query.next()) {
                // The read right is tested row by row before the record is copied, so hidden
                // documents never reach collectWinnerOffers().
                if (readable(query.value(QStringLiteral("id")).toLongLong()))
                    records << query.record();
            }
        } else {
            logFailure(query);
        }
    }
    QList<WinnerEstimateInfo> offers;
    VornUtils::collectWinnerOffers(records, offers);
    return CmdCreator::winnerReportData(offers);
}

namespace {

UserSmetInfo userSmetOf(const QSqlRecord& record)
{
    UserSmetInfo item;
    item.user_id = record.value(QStringLiteral("user_id")).toLongLong();
    item.loc_id = record.value(QStringLiteral("loc_id")).toLongLong();
    // A NULL parent becomes -1, the mark of a top item that the climb in userSmetsReport() leaves
    // out of its queries.
    item.parent_id = record.isNull(QStringLiteral("parent_id")) ? -1 : record.value(QStringLiteral("parent_id")).toLongLong();
    item.number = record.value(QStringLiteral("number")).toString().trimmed();
    item.name = record.value(QStringLiteral("name")).toString().trimmed();
    item.date = QDate::fromString(record.value(QStringLiteral("date")).toString(), QStringLiteral("yyyyMMdd"));
    item.summ = record.value(QStringLiteral("summ")).toDouble();
    item.type = record.value(QStringLiteral("type")).toInt();
    item.sort = record.value(QStringLiteral("sort")).toInt();
    return item;
}

} // namespace

// The users' estimates within the days, each with every container above it.
QString CheckingReportJob::userSmetsReport(QSqlDatabase* db) const
{
    // Items by user, then by the container they lie in, so one container can hold several.
    QHash<qint64, QMultiHash<qint64, UserSmetInfo>> byUser;
    // This table's dates are compared as bare days, so the time part is cut off.
    const QString from = m_dateFrom.chopped(6);
    const QString to = m_dateTo.chopped(6);
    if (!db || !isDay(from) || !isDay(to))
        return CmdCreator::userSmetsReportData(byUser);

    // noted remembers each parent ever queued for a user, so siblings ask for their container
    // once; pending holds those the next pass has to load.
    QHash<qint64, QSet<qint64>> noted;
    QHash<qint64, QSet<qint64>> pending;
    // Containers that name each other would come round again: each item of
    // a user is listed once.
    QHash<qint64, QSet<qint64>> listed;
    // Shared by the first query and the climb, so containers pass the same duplicate check as the
    // estimates and queue their own parents in turn.
    const auto take = [&byUser, &noted, &pending, &listed](const QSqlRecord& record) {
        const UserSmetInfo item = userSmetOf(record);
        if (listed[item.user_id].contains(item.loc_id))
            return;
        listed[item.user_id].insert(item.loc_id);
        byUser[item.user_id].insert(item.parent_id, item);
        if (!noted[item.user_id].contains(item.parent_id)) {
            noted[item.user_id].insert(item.parent_id);
            pending[item.user_id].insert(item.parent_id);
        }
    };
    QSqlQuery query = prepared(db, QStringLiteral("SELECT * FROM user_smets WHERE date >= :from AND date <= :to"));
    query.bindValue(QStringLiteral(":from"), from);
    query.bindValue(QStringLiteral(":to"), to);
    // After a failed exec() the loop below finds no row, and the report comes out empty.
    if (!query.exec())
        logFailure(query);
    while (query.next())
        take(query.record());

    // Up the containers, one level a pass; a container already listed for
    // its user is not climbed again, so a cycle ends.
    while (!pending.isEmpty()) {
        // take() fills pending during the pass, so the loop walks a copy and pending starts empty
        // for the next level.
        const QHash<qint64, QSet<qint64>> pass = pending;
        pending.clear();
        for (auto it = pass.constBegin(); it != pass.constEnd(); ++it) {
            QList<qint64> parents = it.value().values();
            parents.removeAll(-1);
            if (parents.isEmpty())
                continue;
            // One query loads all the containers a user needs at this level, whatever their dates,
            // since the day filter applies to the first query alone.
            QSqlQuery climb = prepared(db, QStringLiteral("SELECT * FROM user_smets WHERE loc_id IN (%1) AND user_id = :user")
                                               .arg(Utils::joinNumbers(parents, QLatin1Char(','))));
            climb.bindValue(QStringLiteral(":user"), it.key());
            if (!climb.exec()) {
                logFailure(climb);
                // A failed climb ends this user's branch here; the other users' containers are
                // still loaded.
                continue;
            }
            while (climb.next())
                take(climb.record());
        }
    }
    return CmdCreator::userSmetsReportData(byUser);
}

QString GetCheckingReportDataCmdFactory::name()
{
    return QStringLiteral("command::get_checking_report_data");
}

Command* GetCheckingReportDataCmdFactory::create(const QDomElement& request)
{
    const auto text = [&request](const char* name) { return request.attribute(QLatin1String(name)); };
    // A filter past the bound is left unsplit and selects nothing, as a
    // filter of no numbers does.
    const auto list = [&text](const char* name) {
        QStringList pieces;
        RequestList::split(text(name), QStringLiteral(";"), &pieces);
        return pieces;
    };
    // A type that is missing or not a number becomes 0, which matches no ReportType and ends in a
    // checking report without rows. The order of the arguments must follow the constructor, where
    // neighbours of the same type would swap unnoticed.
    return new GetDataForCheckingReport(text("type").toInt(), list("statuses"), list("groups"), text("date_from"),
                                        text("date_to"), text("year_from"), text("year_to"), list("budgets"),
                                        list("filials"), text("on_date"));
}

SessionSource GetCheckingReportDataCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}
