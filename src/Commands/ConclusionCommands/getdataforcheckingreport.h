#pragma once

#include "Commands/ConclusionCommands/checkingtimelines.h"
#include "Commands/command.h"
#include "Commands/icommandsfactory.h"
#include "records/sessionuserinfo.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QStringList>

class HolidayExceptionModel;
class QSqlDatabase;
struct CheckingReportItem;

// The work of "command::get_checking_report_data": the reports about
// document checking. The documents in the requested statuses (narrowed for a
// user who is no administrator by which kinds the server checks, and to the
// documents the session may read) and their status changes within the dates
// are selected once; the report type then decides what is measured: hours
// per status (1, 3, 4), overrun statuses in days (2), the checking time
// planned against recorded per checker and status group (5), the winners'
// offers (6), the tenders of the "2017" year folders with their estimates
// (7), the justification documents of programmes, filials and years (8), the
// tenders sent to check with their check dates (9) and the users' estimates
// (10). No report names or counts a document the session cannot read.
// Durations count working time on the stored working-day calendar. An
// unknown type answers an empty checking report. Filters come as numbers and
// "yyyyMMdd" dates; anything else, and a list of more than
// RequestList::kMaxEntries entries, selects nothing.
//
// A job reads the storage database through a connection of its own and the
// caches through their own locking, so it runs on a worker; it is a value,
// copied from the command's.
class CheckingReportJob
{
public:
    CheckingReportJob(int type, const QStringList& statuses, const QStringList& groups, const QString& dateFrom,
                      const QString& dateTo, const QString& yearFrom, const QString& yearTo,
                      const QStringList& budgets, const QStringList& filials, const QString& onDate);

    int type() const { return m_type; }
    // Who asks, and the clock the durations end at (the current time when
    // invalid); set before run().
    void setUser(const SessionUserInfo& user) { m_user = user; }
    void setNow(const QDateTime& now) { m_now = now; }

    // The reply.
    QString run();

private:
    using History = QHash<qint64, QList<CheckingTimelines::HistoryRow>>;

    static QList<qint64> numbersOf(const QStringList& pieces);

    // Types 1 to 5 and 9: over the documents in the statuses.
    QString statusReport(QSqlDatabase* db);
    QList<qint64> selectDocuments(QSqlDatabase* db) const;
    // Whether the session may read the document; every report leaves out
    // the others.
    bool readable(qint64 id) const;
    QList<qint64> readableOnly(const QList<qint64>& ids) const;
    History selectHistory(QSqlDatabase* db, const QList<qint64>& ids) const;
    QString checkingReport(const QList<qint64>& ids, const History& history);
    // Type 5 (checkingdurationreport.cpp).
    QString durationReport(QSqlDatabase* db, const QList<qint64>& ids, const History& history);
    QString winnerReport(QSqlDatabase* db) const;
    // Types 7 to 9 (tenderreports.cpp).
    QString lotsReport(QSqlDatabase* db) const;
    QString obosnDocReport(QSqlDatabase* db) const;
    QString lotsForCheckReport(QSqlDatabase* db, const History& history) const;
    QString userSmetsReport(QSqlDatabase* db) const;

    int m_type;
    QStringList m_statuses;
    QStringList m_groups;
    QString m_dateFrom; // "yyyyMMddhhmmss", start of the first day
    QString m_dateTo;   // "yyyyMMddhhmmss", end of the last day
    QString m_yearFrom;
    QString m_yearTo;
    QStringList m_budgets;
    QStringList m_filials;
    QString m_onDate;
    SessionUserInfo m_user;
    QDateTime m_now;

    // The working-day calendar of one run.
    HolidayExceptionModel* m_workdayModel = nullptr;
};

// "command::get_checking_report_data": runs its CheckingReportJob on a
// worker, as a report over tens of thousands of documents takes seconds,
// and answers from its result.
class GetDataForCheckingReport : public Command
{
    Q_OBJECT

public:
    GetDataForCheckingReport(int type, const QStringList& statuses, const QStringList& groups,
                             const QString& dateFrom, const QString& dateTo, const QString& yearFrom,
                             const QString& yearTo, const QStringList& budgets, const QStringList& filials,
                             const QString& onDate);
    ~GetDataForCheckingReport() override;

    void execute() override;

    // The clock the durations end at; the current time unless set (tests).
    void setNow(const QDateTime& now) { m_job.setNow(now); }

protected:
    QString logName() const override;

private:
    CheckingReportJob m_job;
};

class GetCheckingReportDataCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override;
};
