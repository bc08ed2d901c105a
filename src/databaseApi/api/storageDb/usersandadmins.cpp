/*
 * Passes single-table calls straight to the users, admins, roles or user-roles table and does the
 * work that spans several of them itself. Readers fetch the user rows and the role rows separately
 * and join them in memory by user id into FullUserInfo records. Direct writes that touch more than
 * one row or table run inside a WriteScope, which undoes them unless its commit is reached. Queued
 * writes go to the SQL command thread instead, so their return value says nothing about the
 * outcome in the database.
 */
#include "databaseApi/api/storageDb/usersandadmins.h"

#include <QIcon>
#include <QListWidget>
#include <QListWidgetItem>

#include "SQL/sqlcommand.h"
#include "SQL/sqlcommandthread.h"
#include "databaseApi/api/storageDb/iqueryapi.h"
#include "databaseApi/api/storageDb/table/admininfo.h"
#include "databaseApi/api/storageDb/table/iadminstable.h"
#include "databaseApi/api/storageDb/table/irolestable.h"
#include "databaseApi/api/storageDb/table/iuserrolestable.h"
#include "databaseApi/api/storageDb/table/iuserstable.h"
#include "logging.h"
#include "records/fulluserinfo.h"
#include "records/logindata.h"
#include "records/userinfo.h"

namespace {

// Item data slot for the role's mask; Qt::UserRole itself holds the role id.
const int MaskRole = Qt::UserRole + 1;

// Keeps the writes of one operation together. It opens a transaction that
// holds the write lock from the start unless the caller has one open already:
// that one is the caller's to commit. Anything not committed is rolled back,
// so a failed operation leaves nothing behind. The lock is taken first since
// the GUI process writes beside the service: a read before it would go stale
// at the service's next write and fail the operation.
class WriteScope
{
public:
    // The transaction is requested in the constructor, which cannot report failure, so users of
    // the class must ask began() before their first statement.
    explicit WriteScope(IDatabaseQuery* query)
        : m_query(query)
        , m_begin(query->beginWrite())
    {
    }
    ~WriteScope()
    {
        // The rollback is also issued when the transaction was the caller's. After a failed
        // operation the caller therefore must not count on its own earlier writes in that
        // transaction.
        if (!m_committed && m_begin != IDatabaseQuery::WriteBegin::Failed)
            m_query->rollback();
    }

    bool began() const { return m_begin != IDatabaseQuery::WriteBegin::Failed; }

    // Inside a caller's transaction this only marks the work as done and returns true; the data is
    // final once the caller commits. If the scope's own commit fails, m_committed stays false and
    // the destructor rolls back.
    bool commit()
    {
        m_committed = began()
            && (m_begin == IDatabaseQuery::WriteBegin::CallersOpen || m_query->commit());
        return m_committed;
    }

private:
    Q_DISABLE_COPY(WriteScope)

    IDatabaseQuery* m_query;
    IDatabaseQuery::WriteBegin m_begin;
    bool m_committed = false;
};

// A users row as a record with the role ids that roles holds under its id.
FullUserInfo withRoles(const QSqlRecord& row, const QHash<qint64, QSqlRecord>& roles)
{
    FullUserInfo user;
    user.fromSqlRecord(row);
    // The rows of one key lie together, the most recently added first.
    for (auto it = roles.constFind(user.id); it != roles.cend() && it.key() == user.id; ++it)
        user.roles.append(it.value().value(QStringLiteral("role_id")).toInt());
    return user;
}

// Adds to the end of the list without clearing it. A user with no entry in roles is still added,
// with no role ids from the hash.
void appendWithRoles(const QList<QSqlRecord>& rows, const QHash<qint64, QSqlRecord>& roles,
                     QList<FullUserInfo>* users)
{
    for (const QSqlRecord& row : rows)
        users->append(withRoles(row, roles));
}

// Builds one of two kinds of item: a checkable one, unchecked at first and without a mask, or a
// plain one with an icon and the mask under MaskRole. The item has no parent yet, so the caller
// must hand it to a list widget, which then owns it.
QListWidgetItem* roleItem(const QSqlRecord& role, bool checkable)
{
    auto* item = new QListWidgetItem(role.value(QStringLiteral("name")).toString());
    item->setData(Qt::UserRole, role.value(QStringLiteral("id")));
    if (checkable) {
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        item->setCheckState(Qt::Unchecked);
    } else {
        item->setIcon(QIcon(QStringLiteral(":role_icon")));
        item->setData(MaskRole, role.value(QStringLiteral("mask")));
    }
    return item;
}

} // namespace

UsersAndAdmins::UsersAndAdmins(const QSharedPointer<IDatabaseQuery>& query,
                               const QSharedPointer<IQueryApi>& queryApi,
                               const QSharedPointer<IUsersTable>& usersTable,
                               const QSharedPointer<IAdminsTable>& adminsTable,
                               const QSharedPointer<IRolesTable>& rolesTable,
                               const QSharedPointer<IUserRolesTable>& userRolesTable)
    : DbApiBase(query, queryApi)
    , usersTable(usersTable)
    , adminsTable(adminsTable)
    , rolesTable(rolesTable)
    , userRolesTable(userRolesTable)
{
}

UsersAndAdmins::~UsersAndAdmins() = default;

// Users and administrators are looked up by id in different tables, so a wrong isUser does not
// fail by itself: it addresses whatever account has that id in the other table.
bool UsersAndAdmins::setPassword(const QString& password, qint64 id, bool isUser)
{
    return isUser ? usersTable->setPassword(password, id) : adminsTable->setPassword(password, id);
}

bool UsersAndAdmins::checkLogin(const QString& login, const QString& password, bool isUser)
{
    return isUser ? usersTable->checkLogin(login, password) : adminsTable->checkLogin(login, password);
}

bool UsersAndAdmins::getLogin(qint64 id, QString* login, bool isUser)
{
    return isUser ? usersTable->getLogin(id, login) : adminsTable->getLogin(id, login);
}

bool UsersAndAdmins::loginExists(const QString& login, qint64 domainId, bool isUser)
{
    // The domain matters for users only; administrators are matched by login alone, and domainId
    // is ignored.
    return isUser ? usersTable->loginExists(login, domainId) : adminsTable->loginExists(login);
}

bool UsersAndAdmins::getUsersWithRoles(const QMap<qint64, QString>& lastNewsDates,
                                       QHash<qint64, UserInfo>* users,
                                       QHash<QString, qint64>* loginIndex,
                                       QHash<int, QString>* roleMasks)
{
    // The role rows are read first because loadUsers needs them to build its records. The masks
    // come last, so a false result can leave users and loginIndex already filled.
    QHash<qint64, QSqlRecord> roles;
    if (!userRolesTable->getUserRoles(&roles))
        return false;
    if (!usersTable->loadUsers(roles, lastNewsDates, users, loginIndex))
        return false;
    return rolesTable->getRoleMasks(roleMasks);
}

qint64 UsersAndAdmins::nextUserId()
{
    return usersTable->nextId();
}

void UsersAndAdmins::setEmail(qint64 id, const QString& email)
{
    usersTable->setEmail(id, email);
}

bool UsersAndAdmins::getChildIds(const QStringList& parentIds, QList<qint64>* ids)
{
    return usersTable->getChildIds(parentIds, ids);
}

bool UsersAndAdmins::markDeleted(const QList<qint64>& ids, bool queued)
{
    return usersTable->markDeleted(ids, queued);
}

bool UsersAndAdmins::markRemoved(const QList<qint64>& ids)
{
    return usersTable->markRemoved(ids);
}

bool UsersAndAdmins::getActiveUsersWithGroups(const QList<qint64>& ids, QList<qint64>* result)
{
    return usersTable->getActiveUsersWithGroups(ids, result);
}

bool UsersAndAdmins::authenticate(const QString& login, const QString& password, int domainId,
                                  LoginData* result)
{
    return usersTable->authenticate(login, password, domainId, result);
}

// Draws the id, inserts the user and then one user_roles row per role, all in one transaction. The
// new id is written to user->id before the inserts, so it is meaningful only when the result is
// true.
bool UsersAndAdmins::addUser(FullUserInfo* user, bool passwordIsDigest)
{
    // Read under the write lock: the GUI process beside the service cannot
    // take the same id meanwhile.
    WriteScope scope(query.data());
    if (!scope.began())
        return false;
    const qint64 id = usersTable->nextId();
    // nextId gives 0 when it cannot read the table; no entry may take id 0.
    if (id <= 0)
        return false;
    user->id = id;
    user->is_deleted = false;
    if (!usersTable->insertUser(*user, passwordIsDigest, false))
        return false;
    for (int roleId : user->roles) {
        // Leaving here without a commit makes the scope take back the user row and the roles
        // inserted so far.
        if (!userRolesTable->addUserRoles(user->id, roleId, false))
            return false;
    }
    return scope.commit();
}

qint64 UsersAndAdmins::addAdmin(const AdminInfo& admin)
{
    return adminsTable->addAdmin(admin);
}

bool UsersAndAdmins::deleteAdmin(qint64 id)
{
    return adminsTable->deleteAdmin(id);
}

bool UsersAndAdmins::getAdmins(QList<AdminInfo>* admins)
{
    return adminsTable->getAdmins(admins);
}

bool UsersAndAdmins::deleteRole(int roleId)
{
    // The role and its holders go together: a role row without its user
    // rows (or the reverse) would leave rights nobody can see or edit.
    WriteScope scope(query.data());
    if (!scope.began())
        return false;
    if (!rolesTable->deleteRole(roleId))
        return false;
    // The true says that the id is a role's, so the rows of all its holders go. With false, as in
    // deleteUserRoles below, the same parameter is a user id.
    if (!userRolesTable->deleteUserRoles(roleId, true, false))
        return false;
    return scope.commit();
}

int UsersAndAdmins::addRole(const QString& name, const QString& mask)
{
    return rolesTable->addRole(name, mask);
}

bool UsersAndAdmins::fillRolesList(QListWidget* list, bool checkable, int roleId)
{
    QList<QSqlRecord> roles;
    // The pointer is tested before the query, so a null list costs no read. New items go after
    // those already in the list; it is not cleared here.
    if (!list || !rolesTable->getRoles(&roles, roleId))
        return false;
    for (const QSqlRecord& role : qAsConst(roles))
        list->insertItem(list->count(), roleItem(role, checkable));
    return true;
}

// No id is drawn here, so user.id must be set beforehand, for example from nextUserId. The true
// returned means that the commands were handed over, not that the rows were written.
bool UsersAndAdmins::addUserQueued(const FullUserInfo& user, bool passwordIsDigest)
{
    usersTable->insertUser(user, passwordIsDigest, true);
    for (int roleId : user.roles)
        userRolesTable->addUserRoles(user.id, roleId, true);
    return true;
}

bool UsersAndAdmins::deleteUser(qint64 id)
{
    return usersTable->deleteUser(id);
}

bool UsersAndAdmins::deleteUserRoles(qint64 userId)
{
    return userRolesTable->deleteUserRoles(userId, false, false);
}

// One read of the role rows serves all the records. It comes before anything is appended, so on
// failure users is unchanged.
bool UsersAndAdmins::attachRoles(const QList<QSqlRecord>& records, QList<FullUserInfo>* users)
{
    QHash<qint64, QSqlRecord> roles;
    if (!userRolesTable->getUserRoles(&roles))
        return false;
    appendWithRoles(records, roles, users);
    return true;
}

// Like getChildren and getAllUsers below, fetches plain rows and lets attachRoles turn them into
// records, so the output list is touched only after both reads have succeeded.
bool UsersAndAdmins::getUsersByKind(const QList<qint64>& ids, int kind, QList<FullUserInfo>* users)
{
    QList<QSqlRecord> rows;
    if (!usersTable->getUsersByKind(ids, kind, &rows))
        return false;
    return attachRoles(rows, users);
}

bool UsersAndAdmins::getChildren(qint64 parentId, int kind, QList<FullUserInfo>* users)
{
    QList<QSqlRecord> rows;
    if (!usersTable->getChildren(parentId, kind, &rows))
        return false;
    return attachRoles(rows, users);
}

bool UsersAndAdmins::getAllUsers(QList<FullUserInfo>* users)
{
    QList<QSqlRecord> rows;
    if (!usersTable->getAll(&rows))
        return false;
    return attachRoles(rows, users);
}

// Goes from the user to its parent and from there to the parent's children: for a user 12 under
// group 5, the rows and roles are those of the children of 5. The login returned is that of userId
// itself. It is read last, so users may already be filled when the result is false.
bool UsersAndAdmins::getGroupUsersWithRoles(qint64 userId, QString* login, QList<FullUserInfo>* users)
{
    qint64 groupId = 0;
    if (!usersTable->getParentId(userId, &groupId))
        return false;
    QList<QSqlRecord> rows;
    if (!usersTable->getChildrenOfType(groupId, &rows))
        return false;
    QHash<qint64, QSqlRecord> roles;
    // Reads only the roles of this group's members instead of calling getUserRoles. The rows must
    // be keyed by user_id, since withRoles looks them up by the user's id.
    const QString sql = QStringLiteral("SELECT * FROM user_roles WHERE user_id IN "
                                       "(SELECT id FROM users WHERE parent_id = %1)")
                            .arg(groupId);
    if (!query->selectRecordsByKey(sql, QStringLiteral("user_id"), &roles))
        return false;
    appendWithRoles(rows, roles, users);
    return usersTable->getLogin(userId, login);
}

bool UsersAndAdmins::getUserType(qint64 id, int* type)
{
    return usersTable->getType(id, type);
}

bool UsersAndAdmins::findByLogin(const QString& login, qint64 domainId, FullUserInfo* user)
{
    return usersTable->findByLogin(login, domainId, user);
}

bool UsersAndAdmins::getAncestorId(qint64 id, int kind, qint64* ancestorId)
{
    return usersTable->getAncestorId(id, kind, ancestorId);
}

bool UsersAndAdmins::getRoleNames(QMap<int, QString>* names)
{
    return rolesTable->getRoleNames(names);
}

bool UsersAndAdmins::getRootInfo(qint64 id, QString* root)
{
    return usersTable->getRootInfo(id, root);
}

// The direct way reports whether the whole batch was committed. The queued way returns true as
// soon as the commands are handed over.
bool UsersAndAdmins::saveUsers(const QList<FullUserInfo>& users, bool withRoles, bool queued)
{
    if (!queued)
        return saveUsersDirect(users, withRoles);
    saveUsersQueued(users, withRoles);
    return true;
}

// All or nothing: one user that cannot be saved undoes the ones before it.
bool UsersAndAdmins::saveUsersDirect(const QList<FullUserInfo>& users, bool withRoles)
{
    WriteScope scope(query.data());
    if (!scope.began())
        return false;
    for (const FullUserInfo& user : users) {
        // A failed update has rolled the transaction back already.
        if (!usersTable->updateUser(user, false))
            return false;
        // Role rows are replaced only for entries of TypeUser; other entries, and all of them when
        // withRoles is false, keep the rows they have. saveUsersQueued applies the same test, and
        // the two should stay alike.
        if (withRoles && user.type == UserInfo::TypeUser && !replaceRoles(user, false))
            return false;
    }
    return scope.commit();
}

// One producer appends in order, so the batch reaches the SQL command thread
// as it is written here, between its transaction and its commit.
void UsersAndAdmins::saveUsersQueued(const QList<FullUserInfo>& users, bool withRoles)
{
    SQLCommandThread::addCommand(new SqlTransactionCommand);
    for (const FullUserInfo& user : users) {
        usersTable->updateUser(user, true);
        if (withRoles && user.type == UserInfo::TypeUser)
            replaceRoles(user, true);
    }
    SQLCommandThread::addCommand(new SqlCommitCommand);
}

// Deletes all role rows of the user and inserts the list anew: with roles 3 and 4 stored and 4 and
// 7 in the record, 4 and 7 remain, and an empty list leaves none. In between the user has no
// roles, so this must run within a transaction, as both callers arrange.
bool UsersAndAdmins::replaceRoles(const FullUserInfo& user, bool queued)
{
    userRolesTable->deleteUserRoles(user.id, false, queued);
    for (int roleId : user.roles) {
        if (!userRolesTable->addUserRoles(user.id, roleId, queued))
            return false;
    }
    return true;
}

bool UsersAndAdmins::setDivision(qint64 parentId, const QString& oldDivision, const QString& newDivision)
{
    return usersTable->setDivision(parentId, oldDivision, newDivision);
}

bool UsersAndAdmins::userExists(qint64 id)
{
    return usersTable->exists(id);
}

bool UsersAndAdmins::moveUsers(const QList<qint64>& ids, qint64 parentId)
{
    return usersTable->moveUsers(ids, parentId);
}

// Takes the source's whole row and replaces only the login, its lowered form, the id, the parent
// and the root; every other column is carried over. Returns the new id, or -1 if the source cannot
// be read or does not exist, no id is available, or the write fails. baseIds and mask receive the
// source's values before the write, so they can be set even when the result is -1.
qint64 UsersAndAdmins::copyUser(qint64 sourceId, qint64 parentId, const QString& login,
                                QString* baseIds, const QString& root, int* mask)
{
    QList<QSqlRecord> rows;
    if (!usersTable->getUsersByKind({sourceId}, IUsersTable::AllKinds, &rows) || rows.isEmpty())
        return -1;
    QSqlRecord row = rows.first();
    const qint64 newId = usersTable->nextId();
    // nextId gives 0 when it cannot read the table; no entry may take id 0.
    if (newId <= 0)
        return -1;
    // Must follow the new login; left alone, the copy would keep the source's lowered login.
    row.setValue(QStringLiteral("login_lower"), login.toLower());
    row.setValue(QStringLiteral("login"), login);
    row.setValue(QStringLiteral("id"), newId);
    row.setValue(QStringLiteral("parent_id"), parentId);
    row.setValue(QStringLiteral("root"), root);
    *baseIds = row.value(QStringLiteral("base_ids")).toString();
    *mask = row.value(QStringLiteral("mask")).toInt();
    return copyRow(sourceId, newId, row) ? newId : -1;
}

// The copy and its roles are one change: a copy without the source's roles
// would grant other rights than the source, so a failed role copy undoes it.
bool UsersAndAdmins::copyRow(qint64 sourceId, qint64 newId, const QSqlRecord& row)
{
    WriteScope scope(query.data());
    if (!scope.began())
        return false;
    // insertRecord reports failure as -1, not as false.
    if (query->insertRecord(usersTable->tableName(), row) == -1)
        return false;
    // Copying user 7 to 20 turns the rows (7, 3) and (7, 5) into (20, 3) and (20, 5). No columns
    // are named, so the SELECT must yield the values in the table's own column order. A source
    // without roles copies nothing and still succeeds.
    const QString copyRoles = QStringLiteral("INSERT INTO user_roles SELECT %1, role_id FROM user_roles "
                                             "WHERE user_id = %2")
                                  .arg(newId)
                                  .arg(sourceId);
    if (!query->exec(copyRoles)) {
        LOG_ERR << DB_ERR << "roles of user" << sourceId << "not copied; copy" << newId << "undone";
        return false;
    }
    return scope.commit();
}

// A role removed meanwhile (by a restore, say) takes no update, and the
// UPDATE alone would not tell.
bool UsersAndAdmins::updateRole(const QString& name, const QString& mask, qint64 id)
{
    WriteScope scope(query.data());
    if (!scope.began())
        return false;
    // The look-up runs under the same write lock as the update, so the role cannot disappear
    // between the two. An empty result means that it is gone, and the call fails.
    QList<QSqlRecord> role;
    if (id < 0 || !rolesTable->getRoles(&role, int(id)) || role.isEmpty())
        return false;
    // The commit is tried only after a successful update; otherwise the scope rolls back.
    return rolesTable->updateRole(name, mask, id) && scope.commit();
}
