/*
 * Turns each cache request into one call on the shared UsersCache or PermissionsMgr instance. A
 * factory reads the request's attributes into plain values while creating the command, and the
 * command keeps its own copy, so execute() needs no XML. Two commands have nothing to call and
 * exist for what their running triggers elsewhere. A single number that is missing or malformed
 * reads as 0 and is passed on; no factory here rejects a request.
 */
#include "Commands/UserCommands/userscachecommands.h"

#include "Cache/permissionsmgr.h"
#include "utils.h"

#include <QDomElement>

namespace {

// The record without what only user administration holds (the password and
// the bases): nothing of it outlives the request.
UserInfo cacheRecord(const QDomElement& element)
{
    FullUserInfo full;
    full.fromXml(element);
    // The conversion keeps the UserInfo part alone; full, with the rest, is gone when the function
    // returns.
    UserInfo user = full;
    // Set after the conversion, which would otherwise overwrite it: the id comes from "user_id",
    // whatever fromXml() read.
    user.id = element.attribute(QStringLiteral("user_id")).toLongLong();
    return user;
}

QList<qint64> ids(const QDomElement& request, const char* attribute)
{
    // Lists here are joined by ";", so "5;7" names 5 and 7.
    return Utils::splitToLongLongList(request.attribute(QLatin1String(attribute)), QStringLiteral(";"));
}

} // namespace

AddUserToCacheCommand::AddUserToCacheCommand(const UserInfo& user)
    : m_user(user)
{
}

void AddUserToCacheCommand::execute()
{
    UsersCache::instance()->addUser(m_user);
}

UpdateUsersInCacheCommand::UpdateUsersInCacheCommand(const QList<UserInfo>& users)
    : m_users(users)
{
}

void UpdateUsersInCacheCommand::execute()
{
    UsersCache::instance()->updateUsers(m_users);
}

CopyUsersInCacheCommand::CopyUsersInCacheCommand(const QList<UsersCache::CopyEntry>& copies)
    : m_copies(copies)
{
}

void CopyUsersInCacheCommand::execute()
{
    UsersCache::instance()->copyUsers(m_copies);
}

ChangeUserPasswordInCacheCommand::ChangeUserPasswordInCacheCommand(qint64 userId)
    : m_userId(userId)
{
}

void ChangeUserPasswordInCacheCommand::execute() {}

DeleteUsersFromCacheCommand::DeleteUsersFromCacheCommand(const QList<qint64>& ids)
    : m_ids(ids)
{
}

void DeleteUsersFromCacheCommand::execute()
{
    UsersCache::instance()->deleteUsers(m_ids);
}

MoveUsersInCacheCommand::MoveUsersInCacheCommand(const QList<qint64>& ids, qint64 destinationId)
    : m_ids(ids)
    , m_destinationId(destinationId)
{
}

void MoveUsersInCacheCommand::execute()
{
    UsersCache::instance()->moveUsers(m_ids, m_destinationId);
}

SetRootPermsCommand::SetRootPermsCommand(int allMask, int ownerMask)
    : m_allMask(allMask)
    , m_ownerMask(ownerMask)
{
}

void SetRootPermsCommand::execute()
{
    // Works together with writesStartLine() below: one drops the done line, the other the start
    // line. Keeping just one of them would leave half a pair in the log.
    omitDoneLine();
    PermissionsMgr::instance()->setRootPermission(m_allMask, m_ownerMask);
}

bool SetRootPermsCommand::writesStartLine() const
{
    return false;
}

void UpdateBackupTimerCommand::execute()
{
    omitDoneLine();
}

bool UpdateBackupTimerCommand::writesStartLine() const
{
    return false;
}

SessionSource UsersCacheCmdFactory::sessionSource() const
{
    // Inherited by the factories below, so deriving a new one from this class also lets its
    // command run without a session.
    return SessionSource::None;
}

QString AddUserToCacheCmdFactory::name()
{
    return QStringLiteral("command::add_user_to_cache");
}

Command* AddUserToCacheCmdFactory::create(const QDomElement& request)
{
    // The user's attributes sit on the request element itself, not on a "user_info" child as in an
    // update.
    return new AddUserToCacheCommand(cacheRecord(request));
}

QString UpdateUserInCacheCmdFactory::name()
{
    return QStringLiteral("command::update_users_in_cache");
}

Command* UpdateUserInCacheCmdFactory::create(const QDomElement& request)
{
    QList<UserInfo> users;
    // Visits direct children named "user_info" in document order and skips other elements; with
    // none, the command gets an empty list.
    for (QDomElement item = request.firstChildElement(QStringLiteral("user_info")); !item.isNull();
         item = item.nextSiblingElement(QStringLiteral("user_info")))
        users << cacheRecord(item);
    return new UpdateUsersInCacheCommand(users);
}

QString CopyUsersInCacheCmdFactory::name()
{
    return QStringLiteral("command::copy_users_in_cache");
}

Command* CopyUsersInCacheCmdFactory::create(const QDomElement& request)
{
    QList<UsersCache::CopyEntry> copies;
    for (QDomElement item = request.firstChildElement(QStringLiteral("user_info")); !item.isNull();
         item = item.nextSiblingElement(QStringLiteral("user_info"))) {
        UsersCache::CopyEntry entry;
        entry.srcId = item.attribute(QStringLiteral("src_id")).toLongLong();
        entry.destId = item.attribute(QStringLiteral("dest_id")).toLongLong();
        entry.destParentId = item.attribute(QStringLiteral("dest_parent_id")).toLongLong();
        entry.login = item.attribute(QStringLiteral("login"));
        entry.bases = ids(item, "bases");
        // Read as a decimal int: "6" gives 6, while "0x6" or a value beyond int gives 0.
        entry.mask = item.attribute(QStringLiteral("mask")).toInt();
        copies << entry;
    }
    return new CopyUsersInCacheCommand(copies);
}

QString ChangeUserPasswordInCacheCmdFactory::name()
{
    return QStringLiteral("command::change_user_password_in_cache");
}

// The password is not read: the cache keeps none.
Command* ChangeUserPasswordInCacheCmdFactory::create(const QDomElement& request)
{
    return new ChangeUserPasswordInCacheCommand(request.attribute(QStringLiteral("user_id")).toLongLong());
}

QString DeleteUsersFromCacheCmdFactory::name()
{
    return QStringLiteral("command::delete_users_from_cache");
}

Command* DeleteUsersFromCacheCmdFactory::create(const QDomElement& request)
{
    // The attribute name is singular but holds a list: "3;8" deletes users 3 and 8.
    return new DeleteUsersFromCacheCommand(ids(request, "user_id"));
}

QString MoveUsersInCacheCmdFactory::name()
{
    return QStringLiteral("command::move_users_in_cache");
}

Command* MoveUsersInCacheCmdFactory::create(const QDomElement& request)
{
    // All the ids share one destination: "user_ids" of "4;9" with "dest_id" of "2" moves both to
    // 2.
    return new MoveUsersInCacheCommand(ids(request, "user_ids"),
                                       request.attribute(QStringLiteral("dest_id")).toLongLong());
}

QString RootPermsCmdFactory::name()
{
    return QStringLiteral("command::set_root_perms");
}

Command* RootPermsCmdFactory::create(const QDomElement& request)
{
    // Both masks are set together, so a request giving just "all_mask" also sets the owner's mask
    // to 0.
    return new SetRootPermsCommand(request.attribute(QStringLiteral("all_mask")).toInt(),
                                   request.attribute(QStringLiteral("owner_mask")).toInt());
}

QString UpdateBackupTimerCmdFactory::name()
{
    return QStringLiteral("command::update_backup_timer");
}

Command* UpdateBackupTimerCmdFactory::create(const QDomElement&)
{
    return new UpdateBackupTimerCommand;
}
