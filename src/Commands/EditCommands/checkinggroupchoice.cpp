/*
 * Picks a group to check a document by comparing how much checking the groups already have. The
 * entry point, chooseCheckingGroup(), has collectGroupLoad() count recent documents per group,
 * builds candidates from the groups of the references' company and leaves the decision to
 * choose(). The load map links the two steps: a group missing from it counts as idle.
 */
#include "Commands/EditCommands/checkinggroupchoice.h"

#include "Cache/historycache.h"
#include "Cache/loadconnection.h"
#include "Cache/statusescache.h"
#include "Cache/userscache.h"
#include "databaseApi/api/ismetadb.h"
#include "databaseApi/database.h"
#include "documentStatus/statusinfo.h"
#include "logging.h"
#include "records/fulluserinfo.h"
#include "records/rightsmask.h"
#include "userManagement/usermgr.h"

#include <QDate>
#include <QSet>
#include <QSqlRecord>

namespace {

const int kGroups = 1;
// Doubles as the "nothing found yet" mark in choose(), so it must never be a real group id.
const int kNoGroup = -1;

// A user's group: a group is its own.
qint64 groupOf(qint64 userId)
{
    const UserInfo user = UsersCache::instance()->getUser(userId);
    return user.type == UserInfo::TypeGroup ? user.id : user.parent_id;
}

} // namespace

namespace CheckingGroupChoice {

qint64 choose(const QList<Candidate>& candidates, const QMap<qint64, int>& load, const QList<qint64>& references)
{
    qint64 idle = kNoGroup;
    qint64 lightest = kNoGroup;
    double lightestLoad = 0;
    for (const Candidate& group : candidates) {
        // The test for zero checkers also protects the division further down.
        if (references.contains(group.id) || group.checkers == 0 || group.assigners == 0)
            continue;
        if (!load.contains(group.id)) {
            idle = group.id;
            continue;
        }
        // The division is done in whole numbers before the cast: 3 checkers with 4 documents give
        // 33 * 4 = 132, and 2 checkers with 3 documents give 50 * 3 = 150, so the first group is
        // the lighter one.
        const double groupLoad = double(100 / group.checkers) * load.value(group.id);
        if (lightest == kNoGroup || groupLoad < lightestLoad) {
            lightest = group.id;
            lightestLoad = groupLoad;
        }
    }
    return idle != kNoGroup ? idle : lightest;
}

void collectGroupLoad(QMap<qint64, int>& load, QSqlDatabase* db)
{
    if (!db) {
        LOG_ERR << "db" << "is null";
        return;
    }
    QStringList inWork;
    for (const StatusInfo& status : StatusesCache::instance()->getStatuses()) {
        if (!(status.abilities & StatusInfo::StartStatus))
            inWork << QString::number(status.id);
    }
    // Without this the query would contain an empty IN (), which many databases reject.
    if (inWork.isEmpty())
        return;
    // A month back is clamped to the month's end: from 31 March 2024 it gives 20240229.
    const QString since = QDate::currentDate().addMonths(-1).toString(QStringLiteral("yyyyMMdd"));
    QList<QSqlRecord> rows;
    Database::instance()->getSmetaDb(db)->selectRecords(
        QStringLiteral("SELECT id, checker_id, responsible_id FROM documents WHERE status IN (%1) AND status_date > %2")
            .arg(inWork.join(QLatin1Char(',')), since),
        &rows);
    HistoryCache* history = HistoryCache::instance();
    for (const QSqlRecord& row : qAsConst(rows)) {
        const qint64 responsibleGroup = groupOf(row.value(QStringLiteral("responsible_id")).toLongLong());
        // A set, so that several checkers from one group count the document once: checkers from
        // groups 4, 4 and 7 with a responsible person from 7 add one to group 4 and nothing to 7.
        QSet<qint64> groups;
        for (qint64 checker : history->getCheckHistoryMap(row.value(QStringLiteral("id")).toLongLong()))
            groups.insert(groupOf(checker));
        groups.remove(responsibleGroup);
        for (qint64 group : qAsConst(groups))
            ++load[group];
    }
}

qint64 chooseCheckingGroup(const QList<qint64>& references)
{
    // Has to outlive every use of db below, as the pointer comes from it.
    const LoadConnection connection;
    // The connection has logged it when there is none.
    QSqlDatabase* db = connection.database();
    if (!db)
        return kNoGroup;
    QMap<qint64, int> load;
    collectGroupLoad(load, db);
    // Must stay ahead of references.last(), which is not allowed on an empty list.
    if (references.isEmpty())
        return kNoGroup;
    UsersCache* users = UsersCache::instance();
    // The last reference alone decides the company; the others serve only as exclusions in
    // choose().
    const qint64 company = users->getCompanyId(references.last());
    QList<Candidate> candidates;
    for (const FullUserInfo& group : UserMgr::getUsers({}, kGroups, db)) {
        if (group.parent_id != company)
            continue;
        Candidate candidate;
        candidate.id = group.id;
        candidate.checkers = users->getGroupMemberIdsWithRight(group.id, RightsMask::DoCheck).size();
        candidate.assigners = users->getGroupMemberIdsWithRight(group.id, RightsMask::AssignChecker).size();
        candidates << candidate;
    }
    return choose(candidates, load, references);
}

} // namespace CheckingGroupChoice
