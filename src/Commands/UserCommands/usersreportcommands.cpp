#include "Commands/UserCommands/usersreportcommands.h"

#include "CmdCreator/cmdcreator.h"
#include "CmdCreator/userreplies.h"
#include "Commands/refusedrequest.h"
#include "Utils/Sql/dbconnectionholder.h"
#include "databaseApi/api/storageDb/istoragedb.h"
#include "databaseApi/api/storageDb/iusersandadmins.h"
#include "databaseApi/database.h"
#include "logging.h"
#include "records/fulluserinfo.h"
#include "records/requestlist.h"
#include "records/rightsmask.h"
#include "records/sessionuserinfo.h"
#include "userManagement/usermgr.h"
#include "utils.h"
#include "zimpath.h"

#include <QDomElement>
#include <QHash>

namespace {

const int kNoDatabase = 4;

QSqlDatabase* openStorage(DbConnectionHolder& holder)
{
    QSqlDatabase* db = holder.getDb(zimPath::getPath(zimPath::StorageDb), false);
    if (!db)
        LOG_ERR << DB_ERR << "db is null!";
    return db;
}

// Whether each of the request's lists joined by separator is within its
// bound.
bool listsFit(const QDomElement& request, std::initializer_list<const char*> names, const QString& separator)
{
    for (const char* name : names) {
        if (!RequestList::piecesWithin(request.attribute(QLatin1String(name)), separator))
            return false;
    }
    return true;
}

// A request whose list is past its bound is answered as one the database
// could not answer.
Command* refusedRequest(const QMetaObject& command)
{
    return new RefusedRequest(command, CmdCreator::informationError(kNoDatabase, true));
}

// The numbers of a list joined by ","; empty and malformed items name no
// one, so "1,,2" is users 1 and 2.
template <typename Number>
QList<Number> numbers(const QString& text)
{
    QList<Number> result;
    for (const QString& item : text.split(QLatin1Char(','))) {
        bool ok = false;
        const qint64 value = item.trimmed().toLongLong(&ok);
        if (ok)
            result << Number(value);
    }
    return result;
}

} // namespace

GetAccessUsersReportCommand::GetAccessUsersReportCommand(const QList<qint64>& users, const QList<int>& roles)
    : m_users(users)
    , m_roles(roles)
{
}

bool GetAccessUsersReportCommand::writesStartLine() const
{
    return false;
}

void GetAccessUsersReportCommand::execute()
{
    // Every user's last login, roles and access flags are what the access
    // journal withholds from those without its right: an empty report.
    const SessionUserInfo& user = context().user;
    if (!user.hasRight(RightsMask::ReadAccessJournal) && !user.hasRight(RightsMask::ViewGroupUsers)
        && !user.hasRight(RightsMask::ViewAllUsers)) {
        refuse(CmdCreator::accessUsersData({}, {}, {}));
        return;
    }
    // The read of a long list and its report take long: both are made on a
    // worker, from copies.
    const QList<qint64> users = m_users;
    const QList<int> roles = m_roles;
    finishOffThread<std::pair<bool, QString>>(
        OffThread::Answer, [users, roles] { return report(users, roles); },
        [this](const std::pair<bool, QString>& result) {
            if (result.first)
                refuse(result.second);
            else
                emit signalSendCmd(socket, result.second);
        });
}

std::pair<bool, QString> GetAccessUsersReportCommand::report(const QList<qint64>& users, const QList<int>& roles)
{
    DbConnectionHolder holder;
    QSqlDatabase* db = openStorage(holder);
    if (!db)
        return {true, CmdCreator::informationError(kNoDatabase, true)};
    QList<QPair<qint64, QString>> rows;
    UserMgr::getLastLogins(users, db, &rows);
    return {false, CmdCreator::accessUsersData(rows, roles, UserMgr::getRoleNames(db))};
}

GetBasesUsersReportCommand::GetBasesUsersReportCommand(const QList<qint64>& users, const QList<qint64>& bases)
    : m_users(users)
    , m_bases(bases)
{
}

bool GetBasesUsersReportCommand::writesStartLine() const
{
    return false;
}

void GetBasesUsersReportCommand::execute()
{
    // The read of a long list and its report take long: both are made on a
    // worker, from copies.
    const QList<qint64> users = m_users;
    const QList<qint64> bases = m_bases;
    finishOffThread<std::pair<bool, QString>>(
        OffThread::Answer, [users, bases] { return report(users, bases); },
        [this](const std::pair<bool, QString>& result) {
            if (result.first)
                refuse(result.second);
            else
                emit signalSendCmd(socket, result.second);
        });
}

std::pair<bool, QString> GetBasesUsersReportCommand::report(const QList<qint64>& userIds, const QList<qint64>& bases)
{
    DbConnectionHolder holder;
    QSqlDatabase* db = openStorage(holder);
    if (!db)
        return {true, CmdCreator::informationError(kNoDatabase, true)};
    QList<qint64> ids;
    if (!userIds.isEmpty())
        Database::instance()->getStorageDb(db)->getUsersAndAdmins()->getActiveUsersWithGroups(userIds, &ids);
    QList<FullUserInfo> users;
    if (!ids.isEmpty()) {
        QHash<qint64, FullUserInfo> byId;
        for (const FullUserInfo& user : UserMgr::getUsers(ids, UserInfo::TypeUser, db))
            byId.insert(user.id, user);
        // In the order of the filter: company, group, fio.
        for (qint64 id : qAsConst(ids)) {
            if (byId.contains(id))
                users << byId.value(id);
        }
    }
    return {false, CmdCreator::basesUsersData(users, bases)};
}

QString GetAccessUsersReportDataCmdFactory::name()
{
    return QStringLiteral("command::get_access_users_data");
}

Command* GetAccessUsersReportDataCmdFactory::create(const QDomElement& request)
{
    if (!listsFit(request, {"users", "roles"}, QStringLiteral(",")))
        return createRefused();
    return new GetAccessUsersReportCommand(numbers<qint64>(request.attribute(QStringLiteral("users"))),
                                           numbers<int>(request.attribute(QStringLiteral("roles"))));
}

Command* GetAccessUsersReportDataCmdFactory::createRefused()
{
    return refusedRequest(GetAccessUsersReportCommand::staticMetaObject);
}

SessionSource GetAccessUsersReportDataCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}

QString GetBasesUsersReportDataCmdFactory::name()
{
    return QStringLiteral("command::get_bases_users_data");
}

Command* GetBasesUsersReportDataCmdFactory::create(const QDomElement& request)
{
    // Every piece is a number (an empty one 0), so the ids are safe to list.
    const QString separator = QStringLiteral(",");
    if (!listsFit(request, {"users", "bases"}, separator))
        return createRefused();
    return new GetBasesUsersReportCommand(
        Utils::splitToLongLongList(request.attribute(QStringLiteral("users")), separator),
        Utils::splitToLongLongList(request.attribute(QStringLiteral("bases")), separator));
}

Command* GetBasesUsersReportDataCmdFactory::createRefused()
{
    return refusedRequest(GetBasesUsersReportCommand::staticMetaObject);
}

SessionSource GetBasesUsersReportDataCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}
