#pragma once

#include "Utils/VornUtils/winnerestimateinfo.h"
#include "smtp/mail.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QSqlRecord>

class DocInfo;
class SessionUserInfo;

// Tender lots, the offers of their potential winners, and the per-user flags
// that document records carry to clients.
namespace VornUtils {

// Year folders before this one are no year folders; offers under a year
// folder before kFirstReportYear are left out of the winners' report.
const int kFirstYearFolder = 2010;
const int kFirstReportYear = 2016;

// Whether the user may take part in the DVK checking of documents: rights
// 15, 0, 12 or 13.
bool isDvkCheckingAvailable(const SessionUserInfo& user);

// Whether the document's conclusion tab is closed to the user: the document
// has stayed in one of the final statuses (setting final_statuses) for more
// than 30 days since its status date. Users with right 15 or 0, the first
// checker the document's check history names and the users holding right 12
// right below that checker's parent keep it open. A status date that cannot
// be read keeps it open too. Asks the history cache and the users cache, so
// the caller holds no cache lock.
bool isConclusionTabClosed(const DocInfo& document, const SessionUserInfo& user,
                           const QDate& today = QDate::currentDate());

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

// The daily letter on the offers dated within the day before now, one per
// address of the setting winner_report_address, appended to letters for the
// caller to queue. Each offers folder still in the start status of its
// schema, below a folder under check, is sent to checking at once: status
// winner_status_id, the checker's group (the group or user the ancestor's
// check names), the folder's owner as responsible person, in the name of
// winner_checking_user_id. A letter lists the offers of folders on check and
// the important offers; with no such offer there is no letter.
void sendWinnerEstimatesMail(QList<mail>& letters, const QDateTime& now = QDateTime::currentDateTime());

} // namespace VornUtils
