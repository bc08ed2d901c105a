#pragma once

#include "Commands/ConclusionCommands/checkingtimelines.h"
#include "Commands/command.h"
#include "Commands/icommandsfactory.h"

#include <QHash>
#include <QList>
#include <QStringList>

class FixedWeekDaysModel;
class HolidayExceptionModel;
class HolidayExceptionSet;
class QSqlDatabase;
struct CheckingReportItem;

// "command::get_checking_report_data": the reports about document checking.
// The documents in the requested statuses (narrowed for a user who is no
// administrator by which kinds the server checks) and their status changes
// within the dates are selected once; the report type then decides what is
// measured: hours per status (1, 3, 4), overrun statuses in days (2), the
// checking time planned against recorded per checker and status group (5),
// the winners' offers (6), the tenders of the "2017" year folders with their
// estimates (7), the justification documents of programmes, filials and
// years (8), the tenders sent to check with their check dates (9) and the
// users' estimates (10). Durations count working time on the stored
// working-day calendar. An unknown type answers an empty
// checking report. Filters come as numbers and "yyyyMMdd" dates; anything
// else selects nothing.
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
    void setNow(const QDateTime& now) { m_now = now; }

protected:
    QString logName() const override;

private:
    using History = QHash<qint64, QList<CheckingTimelines::HistoryRow>>;

    static QList<qint64> numbersOf(const QStringList& pieces);

    QList<qint64> selectDocuments(QSqlDatabase* db) const;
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

    const int m_type;
    const QStringList m_statuses;
    const QStringList m_groups;
    const QString m_dateFrom; // "yyyyMMddhhmmss", start of the first day
    const QString m_dateTo;   // "yyyyMMddhhmmss", end of the last day
    const QString m_yearFrom;
    const QString m_yearTo;
    const QStringList m_budgets;
    const QStringList m_filials;
    const QString m_onDate;
    QDateTime m_now;

    HolidayExceptionSet* m_holidaySet = nullptr;
    FixedWeekDaysModel* m_weekModel = nullptr;
    HolidayExceptionModel* m_workdayModel = nullptr;
};

class GetCheckingReportDataCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override;
};
