/*
 * Gives the rest of the program one set of functions for users, groups, companies and
 * administrators, and passes the work on to the IUsersAndAdmins interface of the storage database.
 * Many functions come in several forms: one works on a connection the caller passes in, one opens
 * its own for the call, and one queues the write for the SQL command thread and reports through a
 * completion. The forms with a passed connection can be combined inside inTransaction, which is
 * how cascading deletes become one unit. A connection that did not open is logged in most forms
 * and answered with a failure or an empty result.
 */
#include "userManagement/usermgr.h"

#include "SQL/sqlcommand.h"
#include "accessMonitoring/accesseventtype.h"
#include "Utils/Sql/dbconnectionholder.h"
#include "Utils/Sql/sqlmgr.h"
#include "databaseApi/api/ismetadb.h"
#include "databaseApi/api/storageDb/istoragedb.h"
#include "databaseApi/api/storageDb/iusersandadmins.h"
#include "databaseApi/api/storageDb/table/admininfo.h"
#include "databaseApi/database.h"
#include "databaseApi/transactionguard.h"
#include "ldap/domaindirectory.h"
#include "ldap/domaininfo.h"
#include "logging.h"
#include "records/fulluserinfo.h"
#include "records/logindata.h"
#include "serversettings.h"
#include "utils.h"
#include "zimpath.h"

#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <memory>

namespace UserMgr {

namespace {

// db must not be null here; the callers test it first, mostly with haveDb.
QSharedPointer<IUsersAndAdmins> usersOf(QSqlDatabase* db)
{
    return Database::instance()->getStorageDb(db)->getUsersAndAdmins();
}

bool haveDb(QSqlDatabase* db)
{
    if (!db)
        LOG_ERR << DB_ERR << "db is null";
    return db != nullptr;
}

// The storage database opened for one call of an own form, closed with it.
class OwnConnection
{
public:
    // Opening may fail, and db() is then null. The object does not report this itself, so each
    // user passes db() through haveDb or to a form that does.
    OwnConnection()
        : m_db(m_mgr.openDb(zimPath::getPath(zimPath::StorageDb), false))
    {
    }
    ~OwnConnection()
    {
        if (m_db)
            m_mgr.closeDb(m_db);
    }
    QSqlDatabase* db() const { return m_db; }

private:
    // A copy would close the same connection a second time.
    Q_DISABLE_COPY(OwnConnection)
    SqlMgr m_mgr;
    // Declared after m_mgr, because members are initialised in order of declaration and this one
    // is opened through m_mgr.
    QSqlDatabase* m_db;
};

// Work on the users tables, run by the SQL command thread on its own
// connection.
class UsersWrite : public SQLCommand
{
public:
    using Work = std::function<bool(IUsersAndAdmins&)>;
    explicit UsersWrite(Work work)
        : m_work(std::move(work))
    {
    }
    // Runs on the SQL command thread after the queuing function may have returned, so a Work has
    // to own what it captures.
    bool execute(QSqlDatabase* db) override { return m_work(*usersOf(db)); }

private:
    Work m_work;
};

// The completion belongs to context, so callers pass an object of the thread on which they want to
// continue.
void writeAsync(UsersWrite::Work work, QObject* context, QueuedWrite::Completion done)
{
    QueuedWrite::runAsync(new UsersWrite(std::move(work)), context, std::move(done));
}

} // namespace

// The password goes on as typed, unlike in checkLogin and setPassword, which pass a digest.
bool authenticateUser(const QString& login, const QString& password, int domainId, LoginData* data)
{
    DbConnectionHolder holder;
    QSqlDatabase* db = holder.getDb(zimPath::getPath(zimPath::StorageDb), false);
    if (!db)
        return false;
    return usersOf(db)->authenticate(login, password, domainId, data);
}

// Checks a password against the directory of a domain, with the connection data taken from its
// domains row. NotSent covers what goes wrong before the directory is reached: the database did
// not open, the row could not be read or the id is unknown. A caller can so tell these cases from
// a password that was refused.
DomainDirectory::PasswordCheck checkDomainPassword(qint64 domainId, const QString& accountName,
                                                   const QString& password, bool probeFirst, QString* answer)
{
    DbConnectionHolder holder;
    QSqlDatabase* db = holder.getDb(zimPath::getPath(zimPath::StorageDb), false);
    if (!db) {
        LOG_ERR << DB_ERR << "db is null";
        return DomainDirectory::PasswordCheck::NotSent;
    }
    QSqlRecord row;
    // A read that succeeds without finding a row leaves the record empty, hence the second test.
    if (!Database::instance()->getSmetaDb(db)->selectFirstRecord(
            QStringLiteral("SELECT * FROM domains WHERE id = %1").arg(domainId), &row)
        || row.isEmpty()) {
        LOG_ERR << DC_ERR << "no domain with id" << domainId;
        return DomainDirectory::PasswordCheck::NotSent;
    }
    DomainInfo domain;
    domain.fromSqlRecord(row);
    return DomainDirectory::checkPassword(domain, accountName, password.toUtf8(), probeFirst, answer);
}

bool checkLogin(const QString& login, const QString& password, bool isUser, QSqlDatabase* db)
{
    if (!haveDb(db))
        return false;
    // A user's check takes local accounts only: a domain account's password
    // is its directory's.
    return usersOf(db)->checkLogin(login, Utils::passwordDigest(password), isUser);
}

// A failed open needs no test here: the null connection goes on to the other form, which logs it
// and answers false. The same holds for the other short forms below that just pass own.db() on.
bool checkLogin(const QString& login, const QString& password, bool isUser)
{
    OwnConnection own;
    return checkLogin(login, password, isUser, own.db());
}

bool setPassword(qint64 id, const QString& password, bool isUser)
{
    OwnConnection own;
    if (!haveDb(own.db()))
        return false;
    return usersOf(own.db())->setPassword(Utils::passwordDigest(password), id, isUser);
}

void setPassword(qint64 id, const QString& password, QObject* context, QueuedWrite::Completion done)
{
    // Computed before queuing, so the waiting command holds the digest and not the password
    // itself.
    const QString digest = Utils::passwordDigest(password);
    writeAsync([id, digest](IUsersAndAdmins& users) { return users.setPassword(digest, id, true); }, context,
               std::move(done));
}

// An empty answer may also mean that the database did not open, so it does not prove that the id
// is unknown.
QString getLogin(qint64 id, bool isUser)
{
    OwnConnection own;
    QString login;
    if (haveDb(own.db()))
        usersOf(own.db())->getLogin(id, &login, isUser);
    return login;
}

bool getLogins(const QString& login, bool isUser, qint64 domainId, QSqlDatabase* db)
{
    // Without a database the login counts as taken. The question is asked before a login is given
    // out, and a false "free" could lead to a duplicate.
    if (!haveDb(db))
        return true;
    return usersOf(db)->loginExists(login, domainId, isUser);
}

bool getLogins(const QString& login, bool isUser, qint64 domainId)
{
    OwnConnection own;
    return getLogins(login, isUser, domainId, own.db());
}

// Stores the administrator in a transaction of its own. An id of 0 or less from the insert means
// failure and rolls back, in which case the caller's record keeps the id it came with.
bool addAdmin(AdminInfo& admin)
{
    OwnConnection own;
    if (!haveDb(own.db()))
        return false;
    const QSharedPointer<IStorageDb> storage = Database::instance()->getStorageDb(own.db());
    storage->begin();
    const qint64 id = storage->getUsersAndAdmins()->addAdmin(admin);
    if (id <= 0) {
        storage->rollback();
        return false;
    }
    admin.id = id;
    return storage->commit();
}

// Overwrites id, login and password in the caller's record with the values from the server
// settings; its other fields are stored as passed in.
bool addBuiltInAdmin(AdminInfo& admin)
{
    admin.id = 0;
    admin.login = ServerSettings::getFirstAdminLogin();
    admin.password = ServerSettings::getFirstAdminPassword();
    return addAdmin(admin);
}

QList<AdminInfo> getAdmins()
{
    OwnConnection own;
    QList<AdminInfo> admins;
    if (haveDb(own.db()))
        usersOf(own.db())->getAdmins(&admins);
    return admins;
}

bool addUser(FullUserInfo& user, bool passwordIsDigest, QSqlDatabase* db)
{
    if (!haveDb(db))
        return false;
    return usersOf(db)->addUser(&user, passwordIsDigest);
}

bool addUser(FullUserInfo& user, bool passwordIsDigest)
{
    OwnConnection own;
    return addUser(user, passwordIsDigest, own.db());
}

void addUser(const FullUserInfo& user, bool passwordIsDigest, QObject* context, AddUserCompletion done)
{
    // Written by the SQL command thread, read on the context's thread after
    // the outcome came through its event loop.
    auto stored = std::make_shared<FullUserInfo>(user);
    // Both lambdas hold the same record, so whatever addUser fills in, such as the new id, reaches
    // the caller's completion.
    writeAsync([stored, passwordIsDigest](IUsersAndAdmins& users) { return users.addUser(stored.get(), passwordIsDigest); },
               context, [stored, done = std::move(done)](QueuedWrite::Outcome outcome) { done(outcome, *stored); });
}

bool addUserQueued(FullUserInfo& user, bool passwordIsDigest)
{
    OwnConnection own;
    if (!haveDb(own.db()))
        return false;
    // Cleared in the caller's record as well, so a record taken from a deleted user does not enter
    // the table as deleted.
    user.is_deleted = false;
    return usersOf(own.db())->addUserQueued(user, passwordIsDigest);
}

bool updateUsers(const QList<FullUserInfo>& users, bool withRoles, QSqlDatabase* db)
{
    if (!haveDb(db))
        return false;
    // The last argument chooses between storing now (false) and queuing (true), as
    // updateUsersQueued does.
    return usersOf(db)->saveUsers(users, withRoles, false);
}

bool updateUsers(const QList<FullUserInfo>& users, bool withRoles)
{
    OwnConnection own;
    return updateUsers(users, withRoles, own.db());
}

void updateUsers(const QList<FullUserInfo>& users, bool withRoles, QObject* context, QueuedWrite::Completion done)
{
    // Passes false although the write is queued: the lambda already runs on the SQL command thread
    // and has to store at once. The list is captured by value for the same reason.
    writeAsync([users, withRoles](IUsersAndAdmins& api) { return api.saveUsers(users, withRoles, false); }, context,
               std::move(done));
}

bool updateUsersQueued(const QList<FullUserInfo>& users, bool withRoles)
{
    OwnConnection own;
    if (!haveDb(own.db()))
        return false;
    return usersOf(own.db())->saveUsers(users, withRoles, true);
}

QList<FullUserInfo> getUsers(const QList<qint64>& ids, int kind, QSqlDatabase* db)
{
    QList<FullUserInfo> users;
    if (haveDb(db))
        usersOf(db)->getUsersByKind(ids, kind, &users);
    return users;
}

QList<FullUserInfo> getUsers(const QList<qint64>& ids, int kind)
{
    OwnConnection own;
    return getUsers(ids, kind, own.db());
}

// Collects the users at any depth below the given entries, level by level. With 1 above 2 and 3,
// and 3 above 4, the levels are {1}, {2, 3} and {4}, and the ids found are 2, 3 and 4. The ids
// passed in count as seen from the start, so they are not part of the answer even when one lies
// below another.
bool getEntriesBelow(const QList<qint64>& ids, QSqlDatabase* db, QList<FullUserInfo>* below)
{
    if (!haveDb(db))
        return false;
    const QSharedPointer<IUsersAndAdmins> users = usersOf(db);
    // One read per level of the tree, however many ids are listed. An entry
    // met before ends its branch, so rows that form a cycle end the walk.
    QSet<qint64> seen(ids.cbegin(), ids.cend());
    QList<qint64> found;
    QList<qint64> level = ids;
    while (!level.isEmpty()) {
        QStringList parents;
        parents.reserve(level.size());
        for (qint64 id : qAsConst(level))
            parents << QString::number(id);
        QList<qint64> children;
        // A failed level ends the walk before below is handed to a read, so the caller does not
        // get part of a tree as if it were the whole.
        if (!users->getChildIds(parents, &children))
            return false;
        level.clear();
        for (qint64 child : qAsConst(children)) {
            if (!seen.contains(child)) {
                seen.insert(child);
                level << child;
            }
        }
        found << level;
    }
    // The groups met on the way are dropped by the type. An empty list must not be passed on:
    // LDAPSync uses the same read with no ids to get every entry of a type, so "nothing below"
    // would turn into all users.
    return found.isEmpty() || users->getUsersByKind(found, UserInfo::TypeUser, below);
}

QList<FullUserInfo> getChildren(qint64 parentId, int kind, QSqlDatabase* db)
{
    QList<FullUserInfo> users;
    if (haveDb(db))
        usersOf(db)->getChildren(parentId, kind, &users);
    return users;
}

QList<FullUserInfo> getChildren(qint64 parentId, int kind)
{
    OwnConnection own;
    return getChildren(parentId, kind, own.db());
}

QList<FullUserInfo> getGroupUsers(qint64 userId, QString* login, QSqlDatabase* db)
{
    QList<FullUserInfo> users;
    if (haveDb(db))
        usersOf(db)->getGroupUsersWithRoles(userId, login, &users);
    return users;
}

FullUserInfo findByLogin(const QString& login, qint64 domainId, QSqlDatabase* db)
{
    FullUserInfo user;
    if (!login.isEmpty() && haveDb(db))
        usersOf(db)->findByLogin(login, domainId, &user);
    return user;
}

FullUserInfo findByLogin(const QString& login, qint64 domainId)
{
    // Tested here too, although the other form does the same, to spare opening a connection for an
    // empty login.
    if (login.isEmpty())
        return FullUserInfo();
    OwnConnection own;
    return findByLogin(login, domainId, own.db());
}

bool userExists(qint64 id, QSqlDatabase* db)
{
    return haveDb(db) && usersOf(db)->userExists(id);
}

bool userExists(qint64 id)
{
    OwnConnection own;
    return userExists(id, own.db());
}

namespace {

// TypeUnset stands for a missing database as well as for a type that could not be read, so isGroup
// and isCompany answer false in both cases.
int typeOf(qint64 id, QSqlDatabase* db)
{
    int type = UserInfo::TypeUnset;
    if (!haveDb(db) || !usersOf(db)->getUserType(id, &type))
        return UserInfo::TypeUnset;
    return type;
}

} // namespace

// A company counts as a group here, since both can have entries below them. Where the difference
// matters, isCompany has to be asked as well.
bool isGroup(qint64 id, QSqlDatabase* db)
{
    const int type = typeOf(id, db);
    return type == UserInfo::TypeGroup || type == UserInfo::TypeCompany;
}

bool isGroup(qint64 id)
{
    OwnConnection own;
    return isGroup(id, own.db());
}

bool isCompany(qint64 id, QSqlDatabase* db)
{
    return typeOf(id, db) == UserInfo::TypeCompany;
}

bool isCompany(qint64 id)
{
    OwnConnection own;
    return isCompany(id, own.db());
}

bool renameDivision(qint64 groupId, const QString& oldText, const QString& newText)
{
    OwnConnection own;
    // The && keeps usersOf from being called with a null connection; moveUsers and deleteAdmin
    // rely on the same order.
    return haveDb(own.db()) && usersOf(own.db())->setDivision(groupId, oldText, newText);
}

bool moveUsers(const QList<qint64>& ids, qint64 parentId)
{
    OwnConnection own;
    return haveDb(own.db()) && usersOf(own.db())->moveUsers(ids, parentId);
}

qint64 copyUser(qint64 sourceId, qint64 parentId, const QString& login, QString* baseIds, const QString& root,
                int* mask, QSqlDatabase* db)
{
    // Fails with -1, not 0 or false, as the answer is otherwise the id of the copy.
    if (!haveDb(db))
        return -1;
    return usersOf(db)->copyUser(sourceId, parentId, login, baseIds, root, mask);
}

// Removes an entry with what hangs on it. Companies and groups first delete their children, then
// their own row; users lose their roles, subscriptions and document permissions and are then
// marked as deleted. A failing step does not stop the following ones but makes the answer false,
// so this form should run inside inTransaction, which undoes the rest.
bool deleteUser(qint64 id, QSqlDatabase* db)
{
    if (!haveDb(db))
        return false;
    const QSharedPointer<ISmetaDb> sql = Database::instance()->getSmetaDb(db);
    const QSharedPointer<IUsersAndAdmins> users = usersOf(db);
    // Asked before anything is deleted: the type is read from the row, which is gone by the time
    // the company's schemas are cleaned up.
    const bool company = isCompany(id, db);
    if (company || isGroup(id, db)) {
        QList<qint64> children;
        bool ok = users->getChildIds({QString::number(id)}, &children);
        for (qint64 child : qAsConst(children)) {
            // A row that names itself or an ancestor as its parent would
            // recurse for ever.
            if (child != id)
                ok = deleteUser(child, db) && ok;
        }
        ok = users->deleteUser(id) && ok;
        if (company) {
            // The statuses have to go before the schemas, because the inner query finds them
            // through the schema rows.
            ok = sql->exec(QStringLiteral("DELETE FROM statuses WHERE id_schema IN (SELECT id FROM schema WHERE id_company=%1)")
                               .arg(id))
                 && ok;
            ok = sql->exec(QStringLiteral("DELETE FROM schema WHERE id_company=%1").arg(id)) && ok;
        }
        return ok;
    }
    // Such an id names no stored user, so there is nothing to do and the answer is success.
    if (id <= 0)
        return true;
    bool ok = users->deleteUserRoles(id);
    ok = sql->execList({QStringLiteral("DELETE FROM subscribe WHERE id_user=%1").arg(id),
                        QStringLiteral("DELETE FROM doc_permissions WHERE user_id=%1").arg(id)},
                       false)
         && ok;
    return users->markDeleted({id}, false) && ok;
}

bool deleteUser(qint64 id, bool isUser)
{
    // A cascade that fails half-way leaves every row as it was.
    return inTransaction([id, isUser](QSqlDatabase* db) {
        // Calls the form with the connection, not this one again: for a QSqlDatabase pointer the
        // exact match wins over the conversion to bool.
        return isUser ? deleteUser(id, db) : usersOf(db)->deleteAdmin(id);
    });
}

void markDeleted(const QList<qint64>& ids, QObject* context, QueuedWrite::Completion done)
{
    writeAsync([ids](IUsersAndAdmins& users) { return users.markRemoved(ids); }, context, std::move(done));
}

// Appends one row per user with the latest login event. Users without such an event get no row,
// since the join starts from access_history, and rows keeps what it held before the call.
bool getLastLogins(const QList<qint64>& ids, QSqlDatabase* db, QList<QPair<qint64, QString>>* rows)
{
    if (!haveDb(db))
        return false;
    // No ids would make "IN ()"; the right answer is success without rows.
    if (ids.isEmpty())
        return true;
    // One placeholder per id: three ids give "?,?,?".
    QStringList marks;
    for (int i = 0; i < ids.size(); ++i)
        marks << QStringLiteral("?");
    QSqlQuery query(*db);
    query.prepare(QStringLiteral("SELECT users.id, MAX(access_history.date) FROM access_history "
                                 "INNER JOIN users ON access_history.user_id = users.id "
                                 "WHERE access_history.action = ? AND users.id IN (%1) "
                                 "GROUP BY access_history.user_id ORDER BY users.division, users.fio")
                      .arg(marks.join(QLatin1Char(','))));
    // The values are bound by position, so the action must come first and the ids after it, as in
    // the statement.
    query.addBindValue(int(AccessEventType::Login));
    for (qint64 id : ids)
        query.addBindValue(id);
    if (!query.exec()) {
        LOG_ERR << DB_ERR << "last logins not read:" << query.lastError().text();
        return false;
    }
    while (query.next())
        rows->append({query.value(0).toLongLong(), query.value(1).toString()});
    return true;
}

QMap<int, QString> getRoleNames(QSqlDatabase* db)
{
    QMap<int, QString> names;
    if (haveDb(db))
        usersOf(db)->getRoleNames(&names);
    return names;
}

QMap<int, QString> getRoleNames()
{
    OwnConnection own;
    return getRoleNames(own.db());
}

bool deleteUsers(const QList<qint64>& ids)
{
    // The first failure ends the loop and undoes the users deleted before it. Capturing ids by
    // reference is possible because inTransaction calls the work before it returns.
    return inTransaction([&ids](QSqlDatabase* db) {
        for (qint64 id : ids) {
            if (!deleteUser(id, db))
                return false;
        }
        return true;
    });
}

// Runs work on a connection of its own and commits if it answers true. The work has to use the db
// it is given, as writes on another connection would not belong to this transaction.
bool inTransaction(const std::function<bool(QSqlDatabase* db)>& work)
{
    OwnConnection own;
    if (!haveDb(own.db()))
        return false;
    const QSharedPointer<IStorageDb> storage = Database::instance()->getStorageDb(own.db());
    // Declared after own, so it is destroyed first, while the connection it may still have to roll
    // back on is open.
    TransactionGuard transaction(*storage);
    if (!transaction.isOpen())
        return false;
    // When work answers false the commit is skipped, and the guard ends the transaction without
    // storing.
    return work(own.db()) && transaction.commit();
}

// One record for the whole process, handed out by reference so that callers can fill it in. It
// starts empty and has no lock, so it should be used from one thread.
AdminInfo& currentAdmin()
{
    static AdminInfo admin;
    return admin;
}

// Administrator accounts of the administration GUI.

bool deleteAdmin(qint64 id)
{
    OwnConnection own;
    return haveDb(own.db()) && usersOf(own.db())->deleteAdmin(id);
}

} // namespace UserMgr
