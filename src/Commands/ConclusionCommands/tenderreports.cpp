// The tender reports of the checking report: the document tree read as
// tenders (folders or documents named after a lot) under programme and
// filial folders, with the estimates inside each tender.
#include "Commands/ConclusionCommands/getdataforcheckingreport.h"

#include "Cache/cacherecordsources.h"
#include "Cache/documentscache.h"
#include "Cache/docversionscache.h"
#include "CmdCreator/lotreportreplies.h"
#include "databaseApi/api/storageDb/istoragedb.h"
#include "databaseApi/api/storageDb/iusersandadmins.h"
#include "databaseApi/database.h"
#include "logging.h"
#include "records/checkingreportrecords.h"
#include "records/docinfo.h"
#include "records/historytypes.h"
#include "utils.h"

#include <QRegularExpression>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <functional>

namespace {

using namespace CheckingTimelines;

// The programme folders of the tender tree and the budget each one stands
// for, by ascending folder id.
const QMap<qint64, QString>& programmeGroups()
{
    // obosnDocReport() matches the requested budget numbers against these keys and walks them in
    // key order, which sets the order of its rows. lotsForCheckReport() looks for the keys among a
    // tender's ancestors.
    static const QMap<qint64, QString> groups{
        {7886, QStringLiteral("ТПиР")},
        {8777, QStringLiteral("Ремонты")},
        {9187, QStringLiteral("Эксплуатация")},
        {10070, QStringLiteral("Прочие (все программы, не указанные выше)")},
    };
    return groups;
}

// The folder whose tree holds the tenders sent to check.
const qint64 kCheckedTendersRoot = 487365;
// The tenders report looks into the year folders of this year.
const QString kTendersYear = QStringLiteral("2017");
// The attribute that holds the planned day of sending a tender to check.
const qint64 kPlannedCheckAttribute = 4;
// Year folders of the justification documents.
const int kFirstYear = 2001;
// Both ends belong to the range; a folder named "1998" or "2050" is not taken for a year folder.
const int kLastYear = 2049;

// The statuses a tender passes on its way through the check.
const QSet<qint64>& sentToCheckStatuses()
{
    static const QSet<qint64> ids{91, 16, 30, 44, 58, 72, 2, 122, 134, 139};
    return ids;
}
// Of these statuses and the remarks below, lotsForCheckReport() keeps the latest date, while of
// the statuses above it keeps the earliest.
const QSet<qint64>& repeatCheckStatuses()
{
    static const QSet<qint64> ids{98, 23, 37, 51, 65, 79, 1, 128};
    return ids;
}
const QSet<qint64>& remarksStatuses()
{
    static const QSet<qint64> ids{97, 22, 36, 50, 64, 78, 5, 127, 138, 144};
    return ids;
}

// Report dates are written in this format and read back in it by daysBetween(); were the two to
// differ, the day counts would come out empty.
const QString kDayFormat = QStringLiteral("dd.MM.yyyy");

// The number stays text, and is empty when a document of the checked tree has no lot in its name.
struct TenderName
{
    QString number;
    QString name;
};

// "Лот", any non-digits, the number, the title.
bool lotRule(const QString& text, TenderName& tender)
{
    // "Лот № 12 Кабель" gives number "12" and name "Кабель", with " № " taken by the first group.
    // The pattern is anchored, so a name with words before "Лот" is no tender.
    static const QRegularExpression rule(QRegularExpression::anchoredPattern(QStringLiteral("Лот(\\D*)(\\d+)(.*)")));
    const QRegularExpressionMatch match = rule.match(text);
    if (!match.hasMatch())
        return false;
    tender.number = match.captured(2);
    tender.name = match.captured(3).trimmed();
    return true;
}

// A seven-digit code starting with 9, blanks, the title.
bool codeRule(const QString& text, TenderName& tender)
{
    // "9123456 Кабель" gives number "9123456" from positions 0 to 6 and the title from position 8,
    // after the blank. Eight digits in a row do not match, as a blank must follow the seventh.
    static const QRegularExpression rule(QRegularExpression::anchoredPattern(QStringLiteral("9(\\d{6})(\\s{1,})(.*)")));
    if (!rule.match(text).hasMatch())
        return false;
    tender.number = text.left(7);
    tender.name = text.mid(8);
    return true;
}

bool tenderName(const QString& text, TenderName& tender)
{
    // The order of the rules does not affect the result: one needs a leading 9, the other a
    // leading "Лот", so no text fits both.
    return codeRule(text, tender) || lotRule(text, tender);
}

// The year a folder name starts with, or 0.
int yearFolder(const QString& name)
{
    // "2017 plan" gives 2017. Without four leading digits the capture is empty and converts to 0,
    // which callers read as "no year folder".
    static const QRegularExpression year(QStringLiteral("^\\d{4}"));
    const int value = year.match(name).captured(0).toInt();
    return value >= kFirstYear && value <= kLastYear ? value : 0;
}

QString dayOfStamp(const QString& stamp)
{
    // "20170315093000" gives "15.03.2017"; an empty or unreadable stamp gives an empty string, so
    // a step that never happened leaves its column blank.
    return QDateTime::fromString(stamp, QStringLiteral("yyyyMMddhhmmss")).date().toString(kDayFormat);
}

// Days from one "dd.MM.yyyy" day to another; empty when either is missing.
QString daysBetween(const QString& from, const QString& to)
{
    // From "01.03.2017" to "04.03.2017" is "3". These are calendar days, and the count is negative
    // when the second day comes first.
    const QDate start = QDate::fromString(from, kDayFormat);
    const QDate end = QDate::fromString(to, kDayFormat);
    return start.isValid() && end.isValid() ? QString::number(start.daysTo(end)) : QString();
}

// Callers carry on after logging: next() returns false on a failed query, so the report simply
// lacks those rows.
void logFailure(const QSqlQuery& query)
{
    LOG_ERR << DB_ERR << "tender report query failed:" << query.lastError().text();
}

// Walks the tender tree as the session's user sees it.
class TenderWalker
{
public:
    using Admit = std::function<bool(const DocInfo&)>;

    TenderWalker(const SessionUserInfo& user, const QString& onDate)
        : m_user(user)
        , m_onDate(onDate)
    {
    }

    QList<DocInfo> children(qint64 id) const { return DocumentsCache::instance()->getFolderContents(id, m_user); }

    // The tender's row: its names, then the estimates below it with their
    // versions, summed.
    CheckingReportRow tenderRow(const DocInfo& document, const TenderName& tender) const
    {
        CheckingReportRow row;
        row.number = tender.number;
        row.name = tender.name;
        row.fillNames(document, m_sources);
        // A set of its own for each tender, apart from the one findTenders() keeps. Starting with
        // the tender's id, it stops a folder loop from counting the contents twice or recursing
        // for ever.
        QSet<qint64> visited{document.id};
        collectContents(document.id, row, visited);
        return row;
    }

    // The tenders at or below document; what admit refuses is passed over
    // with everything under it. With onlyWithEstimates a tender without an
    // estimate is left out.
    void findTenders(const DocInfo& document, const Admit& admit, bool onlyWithEstimates,
                     QList<CheckingReportRow>& rows, QSet<qint64>& visited) const
    {
        // A null admit lets everything through. A refused document is not marked as visited, while
        // an admitted one is marked before its name is tested, so a tender reached by two ways
        // makes one row at most.
        if (visited.contains(document.id) || (admit && !admit(document)))
            return;
        visited.insert(document.id);
        TenderName tender;
        if (tenderName(document.name, tender)) {
            const CheckingReportRow row = tenderRow(document, tender);
            if (!onlyWithEstimates || !row.estimates.isEmpty())
                rows << row;
            // The walk ends at a tender: a folder below it that is named like a tender adds its
            // estimates to the outer row and gets none of its own.
            return;
        }
        for (const DocInfo& child : children(document.id))
            findTenders(child, admit, onlyWithEstimates, rows, visited);
    }

private:
    void collectContents(qint64 folderId, CheckingReportRow& row, QSet<qint64>& visited) const
    {
        for (const DocInfo& child : children(folderId)) {
            // Plain folders are descended into and give no estimate themselves; what passes the
            // type tests below counts as one.
            if (child.type == DocInfo::Folder) {
                if (!visited.contains(child.id)) {
                    visited.insert(child.id);
                    collectContents(child.id, row, visited);
                }
                continue;
            }
            if (child.type == DocInfo::BareFolder || child.type == DocInfo::Conclusion)
                continue;
            if (child.type == DocInfo::Link && !child.src_info)
                continue;
            // A link stands for its target: name, date, versions and sum all come from there,
            // which is why a link without a target is skipped above.
            const DocInfo& item = child.type == DocInfo::Link ? *child.src_info : child;
            // An empty date filters nothing. With "20170315" only the estimates whose own date
            // starts with that day are kept.
            if (!m_onDate.isEmpty() && !item.date.left(8).startsWith(m_onDate))
                continue;
            QStringList dates;
            const QList<DocVersionInfo> versions = DocVersionsCache::instance()->getVersions(item.id);
            for (const DocVersionInfo& version : versions)
                dates << version.date.toString(kDayFormat);
            CheckingReportEstimate estimate;
            estimate.name = item.name;
            estimate.versions_count = QString::number(versions.size());
            estimate.versions_dates = dates.join(QLatin1Char(';'));
            // A sum that does not read as a number counts as 0, and the estimate is still listed.
            estimate.doc_sum = item.doc_sum.toDouble();
            row.sum += estimate.doc_sum;
            row.estimates << estimate;
        }
    }

    // Held by reference, so the user must outlive the walker; the reports pass the job's m_user to
    // walkers that live on their own stack.
    const SessionUserInfo& m_user;
    const QString m_onDate;
    const CacheRecordSources m_sources;
};

CheckingReportProgram programOf(const CheckingReportRow& row)
{
    CheckingReportProgram program;
    program.group = row.group;
    program.filial = row.filial;
    program.number = row.number;
    program.name = row.name;
    program.sum = row.sum;
    program.estimates = row.estimates;
    return program;
}

} // namespace

// Type 7: the tenders below the year folders of kTendersYear, by group.
// Year folders are ordinary folders, so the folders are the containers
// looked for.
QString CheckingReportJob::lotsReport(QSqlDatabase* db) const
{
    QList<CheckingReportProgram> lots;
    if (!db)
        return CmdCreator::lotsReportData(lots);
    QSqlQuery query(*db);
    query.setForwardOnly(true);
    // The query finds year folders anywhere in the documents and does not look at rights; those
    // come in with the walk, which asks for children as the session's user.
    query.prepare(QStringLiteral("SELECT id FROM documents WHERE name LIKE :prefix AND type = :type ORDER BY id"));
    query.bindValue(QStringLiteral(":prefix"), kTendersYear + QLatin1Char('%'));
    query.bindValue(QStringLiteral(":type"), int(DocInfo::Folder));
    QList<qint64> years;
    if (!query.exec())
        logFailure(query);
    while (query.next())
        years << query.value(0).toLongLong();

    const TenderWalker walker(m_user, QString());
    QList<CheckingReportRow> rows;
    // Shared by all year folders: if one lies below another, its tenders are reached twice but
    // listed once.
    QSet<qint64> visited;
    for (qint64 year : qAsConst(years)) {
        for (const DocInfo& child : walker.children(year))
            walker.findTenders(child, nullptr, false, rows, visited);
    }
    // The sort is stable, so tenders of the same group keep the order of the walk.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const CheckingReportRow& a, const CheckingReportRow& b) { return a.group < b.group; });
    for (const CheckingReportRow& row : qAsConst(rows))
        lots << programOf(row);
    return CmdCreator::lotsReportData(lots);
}

// Type 8: the tenders with estimates that the filials' users filed under the
// chosen programmes in year folders of the chosen years.
QString CheckingReportJob::obosnDocReport(QSqlDatabase* db) const
{
    QList<CheckingReportProgram> lots;
    QStringList filials;
    for (qint64 id : numbersOf(m_filials))
        filials << QString::number(id);
    QList<qint64> filialUsers;
    // Without a database, without a readable filial number, or when the users cannot be looked up,
    // the report is empty instead of covering all filials.
    if (!db || filials.isEmpty()
        || !Database::instance()->getStorageDb(db)->getUsersAndAdmins()->getChildIds(filials, &filialUsers))
        return CmdCreator::obosnDocReportData(lots);
    const QSet<qint64> owners(filialUsers.cbegin(), filialUsers.cend());
    const QList<qint64> budgetList = numbersOf(m_budgets);
    const QSet<qint64> budgets(budgetList.cbegin(), budgetList.cend());
    // An unreadable year becomes 0. As the lower bound that sets no limit; as the upper bound it
    // selects nothing, since year folders start at kFirstYear.
    const int yearFrom = m_yearFrom.toInt();
    const int yearTo = m_yearTo.toInt();

    const TenderWalker walker(m_user, m_onDate);
    const TenderWalker::Admit filialOwned = [&owners](const DocInfo& document) {
        // findTenders() asks this of the folders on the way too, so a folder owned by somebody
        // else hides the tenders below it. The year, filial and programme folders above are not
        // tested.
        return owners.contains(document.owner);
    };
    QSet<qint64> visited;
    const auto searchYear = [&](const DocInfo& year, const QString& budget, const QString& filial) {
        const int value = yearFolder(year.name);
        if (value < yearFrom || value > yearTo)
            return;
        QList<CheckingReportRow> rows;
        for (const DocInfo& child : walker.children(year.id))
            walker.findTenders(child, filialOwned, true, rows, visited);
        for (CheckingReportRow& row : rows) {
            CheckingReportProgram program = programOf(row);
            // Group and filial come from the folders the search went through and replace those the
            // row was filled with.
            program.group = budget;
            program.filial = filial;
            lots << program;
        }
    };
    const QMap<qint64, QString>& groups = programmeGroups();
    for (auto programme = groups.cbegin(); programme != groups.cend(); ++programme) {
        if (!budgets.contains(programme.key()))
            continue;
        for (const DocInfo& filial : walker.children(programme.key())) {
            for (const DocInfo& inner : walker.children(filial.id)) {
                // A year folder is looked for directly below the filial folder or one level
                // deeper: programme/filial/2017 or programme/filial/folder/2017. Anything lower is
                // not searched for years.
                if (yearFolder(inner.name) != 0) {
                    searchYear(inner, programme.value(), filial.name);
                    continue;
                }
                for (const DocInfo& deeper : walker.children(inner.id)) {
                    if (yearFolder(deeper.name) != 0)
                        searchYear(deeper, programme.value(), filial.name);
                }
            }
        }
    }
    return CmdCreator::obosnDocReportData(lots);
}

// Type 9: the tenders of the checked tree with a planned day of sending to
// check, and when they were sent, answered, sent again and returned with
// remarks. Status dates come from the selected status history; answers are
// the conclusions filed on the tender.
QString CheckingReportJob::lotsForCheckReport(QSqlDatabase* db, const History& history) const
{
    QList<LotForCheckInfo> lots;
    if (!db)
        return CmdCreator::lotsForCheckReportData(lots);
    QMap<qint64, QString> planned; // by ascending document id
    QSqlQuery query(*db);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT doc_id, value FROM doc_attr_values WHERE attr_id = :attr AND value <> ''"));
    query.bindValue(QStringLiteral(":attr"), kPlannedCheckAttribute);
    if (!query.exec())
        logFailure(query);
    // A tender the session cannot read is left out before its conclusions
    // are read.
    while (query.next()) {
        const qint64 id = query.value(0).toLongLong();
        if (readable(id))
            planned.insert(id, query.value(1).toString());
    }
    if (planned.isEmpty())
        return CmdCreator::lotsForCheckReportData(lots);

    QHash<qint64, QStringList> answers; // oldest first
    QSqlQuery answered(*db);
    answered.setForwardOnly(true);
    // The order gives first() and last() their meaning further down; rowid settles events that
    // carry the same date.
    answered.prepare(QStringLiteral("SELECT doc_id, date FROM doc_history WHERE doc_id IN (%1) AND type = :type "
                                    "ORDER BY doc_id, date, rowid")
                         .arg(Utils::joinNumbers(planned.keys(), QLatin1Char(','))));
    answered.bindValue(QStringLiteral(":type"), int(HistoryTypes::ConclusionCreated));
    if (!answered.exec())
        logFailure(answered);
    while (answered.next())
        answers[answered.value(0).toLongLong()] << answered.value(1).toString();

    DocumentsCache* cache = DocumentsCache::instance();
    const TenderWalker walker(m_user, QString());
    const QMap<qint64, QString>& groups = programmeGroups();
    for (auto it = planned.cbegin(); it != planned.cend(); ++it) {
        DocInfo document;
        {
            // The read without locking relies on the lock taken here; the block releases it before
            // the further cache calls.
            DocumentsCache::DataLock lock;
            if (!cache->getDocumentNoLock(it.key(), document))
                continue;
        }
        if (!m_onDate.isEmpty() && !document.date.startsWith(m_onDate))
            continue;
        const QList<qint64> ancestors = cache->getAncestors(document.id);
        // The list runs from the nearest folder up to -1, so the checked root must be the last but
        // one: {..., 487365, -1} passes. A tender in any other tree is left out although it has a
        // planned day.
        if (ancestors.size() < 2 || ancestors.last() != -1 || ancestors.at(ancestors.size() - 2) != kCheckedTendersRoot)
            continue;

        TenderName tender;
        // Only the lot rule applies here. Any other name, one with a seven-digit code included, is
        // kept whole as the title, with no number.
        if (!lotRule(document.name, tender))
            tender.name = document.name;
        const CheckingReportRow row = walker.tenderRow(document, tender);

        const QHash<int, Timeline> lines = build(history.value(document.id), document.date, {Status, PlannedFinish});
        const Timeline statuses = lines.value(Status);
        QString sent, repeated, remarks;
        // With sent on 1 March, remarks on 5 March, a repeat on 8 March and remarks again on 12
        // March, this leaves sent at the 1st, repeated at the 8th and remarks at the 12th. It
        // relies on the changes coming in order of time.
        for (auto change = statuses.cbegin(); change != statuses.cend(); ++change) {
            const qint64 status = change.value().toLongLong();
            if (sent.isEmpty() && sentToCheckStatuses().contains(status))
                sent = change.key();
            if (repeatCheckStatuses().contains(status))
                repeated = change.key();
            if (remarksStatuses().contains(status))
                remarks = change.key();
        }
        const Timeline finishes = lines.value(PlannedFinish);
        // The planned finish is looked up under the very stamp of the status change; with no entry
        // there, or no readable date in it, the column stays empty.
        const auto plannedFinish = [&finishes](const QString& moment) {
            if (moment.isEmpty())
                return QString();
            return QDate::fromString(finishes.value(moment).left(8), QStringLiteral("yyyyMMdd")).toString(kDayFormat);
        };
        const QStringList reports = answers.value(document.id);

        LotForCheckInfo lot;
        // Counted from the rows already added, so tenders skipped above leave no gaps in the
        // numbering.
        lot.number = lots.size() + 1;
        // The nearest programme folder decides the budget; with none among the ancestors it stays
        // empty.
        for (qint64 ancestor : ancestors) {
            if (groups.contains(ancestor)) {
                lot.budget = groups.value(ancestor);
                break;
            }
        }
        lot.filial = row.group;
        lot.lotNumber = row.number;
        lot.lotName = row.name;
        lot.lotSum = row.sum;
        lot.dateSendToCheckPlan = it.value();
        lot.dateSendToCheckFact = dayOfStamp(sent);
        lot.dateFirstReportPlan = plannedFinish(sent);
        lot.dateFirstReportFact = reports.isEmpty() ? QString() : dayOfStamp(reports.first());
        // The day of the latest return with remarks stands as the planned day of the repeat check.
        lot.dateSendToRepeatCheckPlan = dayOfStamp(remarks);
        lot.dateSendToRepeatCheckFact = dayOfStamp(repeated);
        lot.dateRepeatReportPlan = plannedFinish(repeated);
        // A lone conclusion counts as the first report only. Of three, the first and the last are
        // shown.
        lot.dateRepeatReportFact = reports.size() >= 2 ? dayOfStamp(reports.last()) : QString();
        lot.checkingPeriod = daysBetween(lot.dateSendToCheckFact, lot.dateFirstReportFact);
        // Positive when the tender was sent late, negative when early. The stored planned value
        // has to be a "dd.MM.yyyy" day, or the delay stays empty.
        lot.delay = daysBetween(lot.dateSendToCheckPlan, lot.dateSendToCheckFact);
        lot.itogStatus = row.final_status;
        lot.checker = row.checker;
        lots << lot;
    }
    return CmdCreator::lotsForCheckReportData(lots);
}
