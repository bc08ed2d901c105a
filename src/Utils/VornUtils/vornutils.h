#pragma once

#include "Cache/lotflags.h"
#include "records/winnerestimateinfo.h"

#include <QDate>
#include <QList>
#include <QSqlRecord>

class DocInfo;
class SessionUserInfo;

// Tender lots and the offers of their potential winners. The per-user flags
// that document records carry to clients are the caches' (Cache/lotflags.h).
namespace VornUtils {

// Year folders before this one are no year folders; offers under a year
// folder before kFirstReportYear are left out of the winners' report.
const int kFirstYearFolder = 2010;
const int kFirstReportYear = 2016;

// The lot an offer lies under: the first segment of its path that starts
// with "лот" in any letter case; empty when there is none.
QString lotFromPath(const WinnerEstimateInfo& offer);

// The winners' report: the rows (columns id, parent_id, name, owner and date
// of the documents table) of the estimates filed in an offer folder below a
// lot and below a year folder ("2017", "2017 г.", "2017год" as a whole path
// segment) of kFirstReportYear or later, the first year folder of the path
// deciding, as offer records in row order (name, path, owner and date set).
// Rows whose folder the documents cache does not hold are skipped.
void collectWinnerOffers(const QList<QSqlRecord>& rows, QList<WinnerEstimateInfo>& offers);

} // namespace VornUtils
