/*
 * Serves the requests that list, create, edit and remove users or change a password. A factory
 * parses the XML into a command, or into a RefusedRequest when the lists it carries are too long.
 * The command weighs the session's rights through Caller and hands a change to UserMgr, whose
 * callback replies once the outcome is known and brings UsersCache up to date where its data
 * changed. Removal and editing check the stored rows on a worker first, then return to the command
 * for the write. Once a command has put off its end, each path must emit finished().
 */
#include "Commands/UserCommands/remoteusercommands.h"

#include "Cache/userscache.h"
#include "CmdCreator/userreplies.h"
#include "Commands/refusedrequest.h"
#include "Utils/Sql/dbconnectionholder.h"
#include "logging.h"
#include "requestlog.h"
#include "records/requestlist.h"
#include "records/rightsmask.h"
#include "records/sessionuserinfo.h"
#include "userManagement/usermgr.h"
#include "utils.h"
#include "zimpath.h"

#include <QDomElement>
#include <QMap>
#include <QMultiMap>
#include <QSet>

namespace {

// Answer codes of "information::user_manage_error" and of "error_code".
const int kDone = 0;
const int kNoRights = -1;
const int kLoginTaken = -3;
// Also the answer to a request whose lists exceed the limit, and to a removal whose group members
// could not be read.
const int kNotStored = 4;
const int kNoDatabase = -10;

const QString kTrustedSession = QStringLiteral("-1");

// What the caller may do with users.
class Caller
{
public:
    // groupRight: the own-group right of the pair, allRight: the one for
    // everybody.
    Caller(const SessionUserInfo& user, int groupRight, int allRight)
        : m_user(user)
        , m_all(user.hasRight(allRight))
        , m_allowed(m_all || user.hasRight(groupRight))
    {
    }

    // Either right of the pair lets the caller in; which of them it holds matters later, in
    // reaches().
    bool allowed() const { return m_allowed; }

    // Whether the caller may act on an entry under parentId.
    bool reaches(qint64 parentId) const
    {
        // Without the right for everybody, the entry must stand under the same parent as the
        // caller, as the cache has it now. A caller under group 7 reaches entries whose parent_id
        // is 7, but not group 7 itself when that stands under 3.
        return m_all || parentId == UsersCache::instance()->getUser(m_user.id).parent_id;
    }

    // Whether the caller may act on a user who holds these roles: every
    // right they carry must be the caller's, so that nobody takes over a
    // user of more rights (a group manager an administrator of his group).
    bool mayActOn(const QList<int>& roles) const { return mayGrant(roles, {}); }

    // Whether no user's rights are beyond the caller's.
    bool outranksEveryone() const { return m_user.hasRight(RightsMask::Admin); }

    // Whether the caller may give a user these roles where it held the
    // others before: every right a new role carries must be the caller's.
    bool mayGrant(const QList<int>& roles, const QList<int>& heldBefore) const
    {
        if (outranksEveryone())
            return true;
        const UsersCache* cache = UsersCache::instance();
        for (int role : roles) {
            // Only added roles are weighed. When a user is edited, check() has already put the
            // roles held before through mayActOn().
            if (heldBefore.contains(role))
                continue;
            const QString mask = cache->getRoleMask(role);
            // A mask is a text with one character per right, indexed by the right's number: "0010"
            // carries right 2 alone, and an empty mask carries none. The caller lacks a right only
            // if both hasRight() and the session's own mask deny it; mid() past the end of a
            // shorter mask gives an empty text, which counts as not held.
            for (int right = 0; right < mask.size(); ++right) {
                if (mask.at(right) == QLatin1Char('1') && !m_user.hasRight(right)
                    && m_user.rightsMask.mid(right, 1) != QLatin1String("1"))
                    return false;
            }
        }
        return true;
    }

private:
    // A reference, so the session's user must outlive the Caller; the worker functions pass the
    // copy their lambda captured.
    const SessionUserInfo& m_user;
    // Has to stay declared before m_allowed, whose initializer reads it: members are initialized
    // in order of declaration.
    const bool m_all;
    const bool m_allowed;
};

// The connection is obtained through the holder, so callers keep the holder in scope for as long
// as they use the pointer.
QSqlDatabase* storageDb(DbConnectionHolder& holder)
{
    return holder.getDb(zimPath::getPath(zimPath::StorageDb), false);
}

// A group or company holds no roles of its own, yet its removal marks its
// members deleted: every right of whoever stands below it must be the
// caller's, as for a listed user, or a manager could remove an
// administrator by naming his group.
int membersRefusal(const QList<qint64>& groups, const Caller& caller, QSqlDatabase* db)
{
    if (groups.isEmpty() || caller.outranksEveryone())
        return kDone;
    QList<FullUserInfo> members;
    // A failed read refuses the removal. Taken for an empty group, it would let members pass whose
    // roles nobody had weighed.
    if (!UserMgr::getEntriesBelow(groups, db, &members)) {
        LOG_ERR << DB_ERR << "members of the groups to remove not read";
        return kNotStored;
    }
    for (const FullUserInfo& member : qAsConst(members)) {
        if (!caller.mayActOn(member.roles))
            return kNoRights;
    }
    return kDone;
}

QStringList idTexts(const QList<qint64>& ids)
{
    QStringList texts;
    for (qint64 id : ids)
        texts << QString::number(id);
    return texts;
}

// Cuts each row down to its UserInfo part, the form in which an edit reaches UsersCache.
QList<UserInfo> plain(const QList<FullUserInfo>& users)
{
    QList<UserInfo> result;
    for (const FullUserInfo& user : users)
        result << static_cast<const UserInfo&>(user);
    return result;
}

} // namespace

void GetGroupsWithUsersCommand::execute()
{
    if (!Caller(context().user, RightsMask::ManageAllUsers, RightsMask::ViewAllUsers).allowed()) {
        refuse(CmdCreator::informationUserManageError(kNoRights));
        return;
    }
    DbConnectionHolder holder;
    QSqlDatabase* db = storageDb(holder);
    // Sorted by kind. QMultiMap walks equal keys from the latest inserted to the earliest, so
    // within one kind the entries run opposite to the order in which they were read.
    QMultiMap<int, FullUserInfo> byKind;
    for (const FullUserInfo& entry : UserMgr::getUsers({}, -1, db))
        byKind.insert(entry.type, entry);
    emit signalSendCmd(socket, CmdCreator::groupsWithUsers(byKind, UserMgr::getRoleNames(db)));
}

void GetGroupUsersCommand::execute()
{
    // Only allowed() is asked of this Caller, so it makes no difference which right takes which
    // place in the pair. The users are then looked up by the session's own id, not by anything in
    // the request, which is why reaches() is not needed.
    if (!Caller(context().user, RightsMask::ViewGroupUsers, RightsMask::ManageGroupUsers).allowed()) {
        refuse(CmdCreator::informationUserManageError(kNoRights));
        return;
    }
    DbConnectionHolder holder;
    QSqlDatabase* db = storageDb(holder);
    QString login;
    const QList<FullUserInfo> users = UserMgr::getGroupUsers(context().user.id, &login, db);
    emit signalSendCmd(socket, CmdCreator::groupUsers(users, login, UserMgr::getRoleNames(db)));
}

CreateUserCommand::CreateUserCommand(const FullUserInfo& user)
    : m_user(user)
{
}

void CreateUserCommand::execute()
{
    const Caller caller(context().user, RightsMask::ManageGroupUsers, RightsMask::ManageAllUsers);
    // There is no stored row yet, so the parent is the one the request names, and with no roles
    // held before, each requested role is weighed. Rights come ahead of the login: a caller
    // without them gets the same answer whether or not the login is taken.
    if (!caller.allowed() || !caller.reaches(m_user.parent_id) || !caller.mayGrant(m_user.roles, {})) {
        refuse(CmdCreator::informationUserManageError(kNoRights));
        return;
    }
    if (UsersCache::instance()->isLoginTaken(m_user.login)) {
        refuse(CmdCreator::informationUserManageError(kLoginTaken));
        return;
    }
    // Whatever kind the request gave is overwritten, so this command does not create groups or
    // companies.
    m_user.type = UserInfo::TypeUser;
    // Announced before the write is handed over, because the reply and finished() come from the
    // callback and not from this method.
    finishLater();
    UserMgr::addUser(m_user, true, this, [this](QueuedWrite::Outcome outcome, const FullUserInfo& stored) {
        if (outcome == QueuedWrite::Outcome::Stored) {
            // The cache and the reply take the row that the write hands back, not m_user, and only
            // after it is stored; a failed write leaves the cache as it was.
            UsersCache::instance()->addUser(stored);
            emit signalSendCmd(socket, CmdCreator::createUser(stored));
        } else {
            LOG_ERR << DB_ERR << "user not created:" << Utils::requestTextForLog(m_user.login);
            emit signalSendCmd(socket, CmdCreator::informationUserManageError(kNotStored));
        }
        emit finished();
    });
}

ChangeUserPasswordCommand::ChangeUserPasswordCommand(qint64 userId, const QString& password)
    : m_userId(userId)
    , m_password(password)
{
}

void ChangeUserPasswordCommand::execute()
{
    const Caller caller(context().user, RightsMask::ManageGroupUsers, RightsMask::ManageAllUsers);
    if (!caller.allowed()) {
        refuse(CmdCreator::informationUserManageError(kNoRights));
        return;
    }
    DbConnectionHolder holder;
    QSqlDatabase* db = storageDb(holder);
    // Asked separately so that an unknown id is answered as not found, while a user beyond the
    // caller's reach is answered as a lack of rights.
    if (!UserMgr::userExists(m_userId, db)) {
        refuse(CmdCreator::informationUserNotFound({m_userId}));
        return;
    }
    const QList<FullUserInfo> rows = UserMgr::getUsers({m_userId}, UserInfo::TypeUser, db);
    // The empty test must come first, since first() needs a row. An id that exists but yields no
    // row here gets the answer for missing rights.
    if (rows.isEmpty() || !caller.reaches(rows.first().parent_id) || !caller.mayActOn(rows.first().roles)) {
        refuse(CmdCreator::informationUserManageError(kNoRights));
        return;
    }
    finishLater();
    UserMgr::setPassword(m_userId, m_password, this, [this](QueuedWrite::Outcome outcome) {
        const bool stored = outcome == QueuedWrite::Outcome::Stored;
        if (!stored)
            LOG_ERR << DB_ERR << "password of user" << m_userId << "not stored";
        // Success travels in the same reply as failure, with code 0.
        emit signalSendCmd(socket, CmdCreator::informationUserManageError(stored ? kDone : kNotStored));
        emit finished();
    });
}

RemoveUsersCommand::RemoveUsersCommand(const QList<qint64>& ids)
    : m_ids(ids)
{
}

void RemoveUsersCommand::execute()
{
    // Settles only whether the caller may manage users at all, which needs no database; whether
    // the listed rows are within reach is found by removalRefusal().
    if (!Caller(context().user, RightsMask::ManageGroupUsers, RightsMask::ManageAllUsers).allowed()) {
        refuse(CmdCreator::removeUser({}, kNoRights));
        return;
    }
    // Reading the rows of a long list takes long: the checks run on a
    // worker, with copies, and the write follows them.
    const QList<qint64> ids = m_ids;
    const SessionUserInfo user = context().user;
    runOffThread<int>(OffThread::Change, [ids, user] { return removalRefusal(ids, user); },
                      [this](const int& refusal) { checked(refusal); });
}

// Returns kDone or the code of the first obstacle met, so one refused entry refuses the whole
// list. It works on its arguments alone, as it runs on a worker away from the command.
int RemoveUsersCommand::removalRefusal(const QList<qint64>& ids, const SessionUserInfo& user)
{
    DbConnectionHolder holder;
    QSqlDatabase* db = storageDb(holder);
    // Tested before the list is looked at: even an empty list is answered with -10 when the
    // database cannot be opened.
    if (!db) {
        LOG_ERR << DB_ERR << "db could not open!";
        return kNoDatabase;
    }
    if (ids.isEmpty())
        return kDone;
    const Caller caller(user, RightsMask::ManageGroupUsers, RightsMask::ManageAllUsers);
    QList<qint64> groups;
    for (const FullUserInfo& row : UserMgr::getUsers(ids, UserInfo::TypeUser, db)) {
        if (!caller.reaches(row.parent_id) || !caller.mayActOn(row.roles))
            return kNoRights;
        // Entries other than users are gathered, so that their members are read in one call after
        // the listed rows have passed.
        if (row.type != UserInfo::TypeUser)
            groups << row.id;
    }
    return membersRefusal(groups, caller, db);
}

void RemoveUsersCommand::checked(int refusal)
{
    if (refusal != kDone) {
        refuse(CmdCreator::removeUser({}, refusal));
        // Unlike a refusal in execute(), one that follows the worker's check has to end the
        // command explicitly.
        emit finished();
        return;
    }
    auto done = [this](QueuedWrite::Outcome outcome) {
        if (outcome == QueuedWrite::Outcome::Stored) {
            // Left until the write is stored: after a failure the users remain in the cache, as
            // they do in the database.
            UsersCache::instance()->deleteUsers(m_ids);
            emit signalSendCmd(socket, CmdCreator::removeUser(idTexts(m_ids), kDone));
        } else {
            LOG_ERR << DB_ERR << "users not marked deleted:" << idTexts(m_ids).join(QLatin1Char(';'));
            emit signalSendCmd(socket, CmdCreator::removeUser({}, kNotStored));
        }
        emit finished();
    };
    // An empty list writes nothing, yet it takes the same callback and is answered as done, with
    // no ids.
    if (m_ids.isEmpty())
        QueuedWrite::tellLater(this, done, QueuedWrite::Outcome::Stored);
    else
        UserMgr::markDeleted(m_ids, this, done);
}

EditUserCommand::EditUserCommand(const QString& sessionId, const QList<FullUserInfo>& users)
    : m_sessionId(sessionId)
    , m_users(users)
{
}

// The frame ran no session check only when the parser took "-1" from the
// local machine.
bool EditUserCommand::trusted() const
{
    // Both parts are needed: "-1" in the request does not count when the context carries a
    // session.
    return m_sessionId == kTrustedSession && context().sessionId.isEmpty();
}

void EditUserCommand::execute()
{
    // Worked out before the hand-over, because check() runs without the command and cannot ask it.
    const bool trusted = this->trusted();
    if (!trusted && !Caller(context().user, RightsMask::ManageGroupUsers, RightsMask::ManageAllUsers).allowed()) {
        refuse(CmdCreator::informationUserManageError(kNoRights));
        return;
    }
    // Reading and checking the rows of a long list, and the reply that
    // lists it, take long: they are done on a worker, with copies, and the
    // write follows them.
    const QList<FullUserInfo> users = m_users;
    const SessionUserInfo user = context().user;
    runOffThread<Checked>(OffThread::Change, [users, user, trusted] { return check(users, user, trusted); },
                          [this](const Checked& checked) { write(checked); });
}

// Merges the requested entries with their stored rows and yields either a refusal or the users,
// their cache form and the reply. A taken login or a missing right ends the check at once, while
// ids not found are collected and answered together at the end. With id 5 deleted and the login
// asked for id 6 taken, the answer is therefore the taken login.
EditUserCommand::Checked EditUserCommand::check(const QList<FullUserInfo>& users, const SessionUserInfo& user,
                                                bool trusted)
{
    const Caller caller(user, RightsMask::ManageGroupUsers, RightsMask::ManageAllUsers);
    DbConnectionHolder holder;
    QSqlDatabase* db = storageDb(holder);

    Checked result;
    QMap<qint64, FullUserInfo> byId;
    // Keyed by id, so of two entries for one user the later wins, and the result is in ascending
    // order: ids 9, 4, 9 give 4 and the second 9.
    for (const FullUserInfo& entry : users)
        byId.insert(entry.id, entry);
    // getUsers() is not called for an empty request: an empty id list is what
    // GetGroupsWithUsersCommand passes to list the entries without naming ids.
    const QList<FullUserInfo> stored =
        byId.isEmpty() ? QList<FullUserInfo>() : UserMgr::getUsers(byId.keys(), UserInfo::TypeUser, db);

    const UsersCache* cache = UsersCache::instance();
    QList<qint64> notFound;
    QSet<qint64> read;
    read.reserve(stored.size());
    for (const FullUserInfo& row : stored) {
        // Recorded before the deletion test, so that a deleted user is not added to notFound a
        // second time by the later search for ids without a row.
        read.insert(row.id);
        if (row.is_deleted) {
            notFound << row.id;
            continue;
        }
        // A reference into the map: the values filled in below reach result.users through it.
        FullUserInfo& entry = byId[row.id];
        // A new spelling of the user's own login is no clash.
        if (entry.login.compare(row.login, Qt::CaseInsensitive) != 0 && cache->isLoginTaken(entry.login)) {
            result.refusal = CmdCreator::informationUserManageError(kLoginTaken);
            return result;
        }
        // The parent and the roles held are judged from the stored row; from the request come only
        // the roles to be given.
        if (!trusted
            && (!caller.reaches(row.parent_id) || !caller.mayActOn(row.roles)
                || !caller.mayGrant(entry.roles, row.roles))) {
            result.refusal = CmdCreator::informationUserManageError(kNoRights);
            return result;
        }
        entry.type = UserInfo::TypeUser;
        // Parent, root and domain replace the blanks set by the factory, so an edit does not move
        // a user to another group.
        entry.parent_id = row.parent_id;
        entry.root = row.root;
        entry.domain_id = row.domain_id;
        for (int role : row.roles) {
            // A held role whose mask has its first right set is put back if the request omits it;
            // other omitted roles are dropped. With role 3 ("1000") and role 5 ("0100") held, a
            // request for role 7 alone ends as 7 and 3.
            if (!entry.roles.contains(role) && cache->getRoleMask(role).startsWith(QLatin1Char('1')))
                entry.roles << role;
        }
    }
    // An id with no row would be answered as edited while nothing was
    // written; the administration tools' own requests keep their answer.
    if (!trusted) {
        for (auto it = byId.cbegin(); it != byId.cend(); ++it) {
            if (!read.contains(it.key()))
                notFound << it.key();
        }
    }
    if (!notFound.isEmpty()) {
        result.refusal = CmdCreator::informationUserNotFound(notFound);
        return result;
    }
    result.users = byId.values();
    result.cached = plain(result.users);
    result.reply = CmdCreator::editUser(result.users);
    return result;
}

void EditUserCommand::write(const Checked& checked)
{
    // A null refusal is the sign that the check passed; only then are the users, the cache form
    // and the reply filled.
    if (!checked.refusal.isNull()) {
        refuse(checked.refusal);
        emit finished();
        return;
    }
    // The merged entries replace the parsed ones, which still lack the parent, root, domain and
    // kind of the stored row.
    m_users = checked.users;
    // The callback captures checked by value, since it needs the cache form and the reply after
    // this method has returned.
    UserMgr::updateUsers(m_users, true, this, [this, checked](QueuedWrite::Outcome outcome) {
        if (outcome == QueuedWrite::Outcome::Stored) {
            UsersCache::instance()->updateUsers(checked.cached);
            emit signalSendCmd(socket, checked.reply);
        } else {
            LOG_ERR << DB_ERR << "users not updated";
            emit signalSendCmd(socket, CmdCreator::informationUserManageError(kNotStored));
        }
        emit finished();
    });
}

QString GetGroupsWithUsersCmdFactory::name()
{
    return QStringLiteral("command::get_groups_with_users");
}

Command* GetGroupsWithUsersCmdFactory::create(const QDomElement&)
{
    return new GetGroupsWithUsersCommand;
}

SessionSource GetGroupsWithUsersCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}

QString GetGroupUsersCmdFactory::name()
{
    return QStringLiteral("command::get_group_users");
}

Command* GetGroupUsersCmdFactory::create(const QDomElement&)
{
    return new GetGroupUsersCommand;
}

SessionSource GetGroupUsersCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}

QString CreateUserCmdFactory::name()
{
    return QStringLiteral("command::create_user");
}

Command* CreateUserCmdFactory::create(const QDomElement& request)
{
    // The lists are measured on the XML itself, before fromXml() builds anything from them.
    int left = RequestList::kMaxEntries;
    if (!FullUserInfo::listsFit(request, &left))
        return createRefused();
    FullUserInfo user;
    user.fromXml(request);
    return new CreateUserCommand(user);
}

Command* CreateUserCmdFactory::createRefused()
{
    // Answers in the form a failed creation has, under the meta-object of the command it replaces.
    return new RefusedRequest(CreateUserCommand::staticMetaObject, CmdCreator::informationUserManageError(kNotStored));
}

SessionSource CreateUserCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}

QString ChangeUserPasswordCmdFactory::name()
{
    return QStringLiteral("command::change_user_password");
}

Command* ChangeUserPasswordCmdFactory::create(const QDomElement& request)
{
    // A missing or malformed user_id becomes 0 and goes through the command's ordinary lookup.
    return new ChangeUserPasswordCommand(request.attribute(QStringLiteral("user_id")).toLongLong(),
                                         request.attribute(QStringLiteral("new_password")));
}

SessionSource ChangeUserPasswordCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}

QString RemoveUserCmdFactory::name()
{
    return QStringLiteral("command::remove_user");
}

Command* RemoveUserCmdFactory::create(const QDomElement& request)
{
    const QString ids = request.attribute(QStringLiteral("user_id"));
    // The pieces are counted before the text is split; "5;8;13" then gives the ids 5, 8 and 13.
    if (!RequestList::piecesWithin(ids, QStringLiteral(";")))
        return createRefused();
    return new RemoveUsersCommand(Utils::splitToLongLongList(ids, QStringLiteral(";")));
}

Command* RemoveUserCmdFactory::createRefused()
{
    return new RefusedRequest(RemoveUsersCommand::staticMetaObject, CmdCreator::removeUser({}, kNotStored));
}

SessionSource RemoveUserCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}

QString EditUserCmdFactory::name()
{
    return QStringLiteral("command::edit_user");
}

Command* EditUserCmdFactory::create(const QDomElement& request)
{
    const QString tag = QStringLiteral("user_info");
    // The users' own lists share one bound.
    int left = RequestList::kMaxEntries;
    // Two limits apply: the number of user_info children here, and the lists inside them below.
    // What one user's lists take from left is missing for the next, and the loop stops at the
    // first that does not fit.
    bool fits = RequestList::childrenWithin(request, tag);
    for (QDomElement item = request.firstChildElement(tag); fits && !item.isNull(); item = item.nextSiblingElement(tag))
        fits = FullUserInfo::listsFit(item, &left);
    if (!fits)
        return createRefused();
    QList<FullUserInfo> users;
    for (QDomElement item = request.firstChildElement(QStringLiteral("user_info")); !item.isNull();
         item = item.nextSiblingElement(QStringLiteral("user_info"))) {
        FullUserInfo user;
        user.fromXml(item);
        // Only the editable fields count; the rest come from the stored row.
        user.id = item.attribute(QStringLiteral("user_id")).toLongLong();
        // check() fills the parent, domain, kind and root in again from the stored row; the
        // password and creation date stay empty in the entry.
        user.parent_id = 0;
        user.domain_id = -1;
        user.type = UserInfo::TypeUnset;
        user.password.clear();
        user.root.clear();
        user.date_create.clear();
        users << user;
    }
    // The session text is handed on as it came, because trusted() compares it with "-1" once the
    // command runs.
    return new EditUserCommand(request.attribute(QStringLiteral("session_id")), users);
}

Command* EditUserCmdFactory::createRefused()
{
    return new RefusedRequest(EditUserCommand::staticMetaObject, CmdCreator::informationUserManageError(kNotStored));
}

SessionSource EditUserCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}

SessionSource EditUserCmdFactory::sessionSourceFromLoopback(const QDomElement& request) const
{
    // For "-1" no session is looked up, which leaves the context without one, as trusted()
    // requires; any other text is treated as the request's session in the usual way.
    return request.attribute(QStringLiteral("session_id")) == kTrustedSession ? SessionSource::None
                                                                              : SessionSource::Request;
}
