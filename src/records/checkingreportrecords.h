#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <array>

class DocInfo;
class RecordSources;

// One document of the checking report ("doc_info" of
// "command::checking_report_data").
struct CheckingReportItem
{
    // id, name, rows, status, status_date, checker_id and responsible_id of
    // the document, its path in the tree, and the given durations.
    void fromDocInfo(const DocInfo& document, const QMap<qint64, QString>& durations,
                     const RecordSources& sources);

    qint64 id = 0;
    QString name;
    QString path;
    int rows = 0;
    qint64 status = 0;
    QString status_date;
    qint64 checker_id = 0;
    qint64 responsible_id = 0;
    QMap<qint64, QString> statusDurations; // status id -> duration text
};

// One document of the checking-duration report ("doc_info" of
// "command::checking_duration_report_data").
struct CheckingDurationItem
{
    qint64 id = 0;
    QString name;
    QString path;
    int rows = 0;
    int status_group_id = 0;
    double plan_duration = 0;
    double fact_duration = 0;
    qint64 checker_id = 0;
    qint64 status = 0;
};

// One estimate of a tender: its name, how many versions it has and their
// dates (joined with ";", the i-th for version i), and its own sum.
struct CheckingReportEstimate
{
    QString name;
    QString versions_count;
    QString versions_dates;
    double doc_sum = 0;
};

// One tender found in the document tree, for the tender reports.
struct CheckingReportRow
{
    // group: the login (the stored name) of the group or company above the
    // document's owner; final_status: the name of the document's status;
    // checker: the checker's user id as the users cache gives it (0 for an
    // unknown checker), as text.
    void fillNames(const DocInfo& document, const RecordSources& sources);

    QString group;
    QString filial; // further text of the tender, passed on to CheckingReportProgram
    QString number;
    QString name;
    double sum = 0;
    QList<CheckingReportEstimate> estimates;
    std::array<QString, 10> checkSteps; // dates and day counts of the checking steps
    QString final_status;
    QString checker;
};

// One tender of the tenders report ("lot_info" of "command::lots_report_data")
// and of the justification documents report under a programme group
// ("obosn_doc_info" of "command::obosn_doc_report_data", where group is the
// budget).
struct CheckingReportProgram
{
    QString group; // the programme group name
    QString filial;
    QString number;
    QString name;
    double sum = 0;
    QList<CheckingReportEstimate> estimates;
};

// One tender sent to check with its check milestones ("lot_for_check_info"
// of "command::lots_for_check_report_data"); the texts are prepared by the
// report.
struct LotForCheckInfo
{
    qint32 number = 0;
    QString budget;
    QString filial;
    QString lotNumber;
    QString lotName;
    double lotSum = 0;
    QString dateSendToCheckPlan;
    QString dateSendToCheckFact;
    QString dateFirstReportPlan;
    QString dateFirstReportFact;
    QString dateSendToRepeatCheckPlan;
    QString dateSendToRepeatCheckFact;
    QString dateRepeatReportPlan;
    QString dateRepeatReportFact;
    QString checkingPeriod;
    QString delay;
    QString itogStatus;
    QString checker;
};
