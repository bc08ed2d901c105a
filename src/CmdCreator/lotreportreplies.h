#pragma once

#include <QList>
#include <QString>

struct CheckingReportProgram;
struct LotForCheckInfo;
struct WinnerEstimateInfo;

// The tender reports of the checking report: the potential winners'
// estimates, the lots with their estimates, the lots sent to check and the
// justification documents. Tree form: one child per record in list order,
// every value in an attribute; sums with two decimals.
namespace CmdCreator {

// "winner_info": the owner's division from the users cache (empty for an
// unknown owner), the lot of the offer's path, the name and the stored date.
QString winnerReportData(const QList<WinnerEstimateInfo>& offers);
// "lot_info" with one "lot_smet" per estimate, its version texts unchanged.
QString lotsReportData(const QList<CheckingReportProgram>& lots);
QString lotsForCheckReportData(const QList<LotForCheckInfo>& lots);
// "obosn_doc_info" (group written as the budget) with one "lot_smet" per
// version of each estimate: versions_count versions (unreadable text counts
// as none), each with its date from versions_dates, empty where the dates
// run out.
QString obosnDocReportData(const QList<CheckingReportProgram>& lots);

} // namespace CmdCreator
