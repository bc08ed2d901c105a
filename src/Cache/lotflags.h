#pragma once

#include <QDate>

class DocInfo;
class SessionUserInfo;

// The per-user flags the documents listings carry for tender lots.
namespace VornUtils {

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

} // namespace VornUtils
