#include "Cache/lotflags.h"

#include "Cache/historycache.h"
#include "Cache/userscache.h"
#include "records/docinfo.h"
#include "records/rightsmask.h"
#include "records/sessionuserinfo.h"
#include "serversettings.h"

namespace VornUtils {

namespace {

// How long a document in a final status keeps its conclusion tab open.
const int kTabOpenDays = 30;

} // namespace

bool isDvkCheckingAvailable(const SessionUserInfo& user)
{
    return user.hasRight(RightsMask::IgnoreCheckLimits) || user.hasRight(RightsMask::Admin)
           || user.hasRight(RightsMask::AssignChecker) || user.hasRight(RightsMask::DoCheck);
}

bool isConclusionTabClosed(const DocInfo& document, const SessionUserInfo& user, const QDate& today)
{
    if (user.hasRight(RightsMask::IgnoreCheckLimits) || user.hasRight(RightsMask::Admin))
        return false;
    if (!ServerSettings::getFinalStatuses().contains(document.status))
        return false;

    // The history cache and the users cache are asked one after the other,
    // never one inside the other.
    const QList<qint64> checkers = HistoryCache::instance()->getCheckHistoryMap(document.id);
    if (!checkers.isEmpty()) {
        const qint64 participant = checkers.first();
        if (user.id == participant)
            return false;
        const UsersCache* users = UsersCache::instance();
        const qint64 above = users->getUser(participant).parent_id;
        if (users->getGroupMemberIdsWithRight(above, RightsMask::AssignChecker).contains(user.id))
            return false;
    }

    const QDate statusDate = QDate::fromString(document.status_date, QStringLiteral("yyyyMMdd"));
    return statusDate.isValid() && statusDate.daysTo(today) > kTabOpenDays;
}

} // namespace VornUtils
