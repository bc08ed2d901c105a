#pragma once

#include "SQL/queuedwrite.h"
#include "ldap/domaindirectory.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

#include <functional>

class FullUserInfo;
class QObject;
class QSqlDatabase;
struct AdminInfo;
struct LoginData;

// The free functions through which the server and the administration GUI
// read and change users, groups, companies and administrators in the storage
// database. They keep no state but the current administrator.
//
// Most come in two forms under one name: one works on the connection given
// as its last argument; the other opens the storage database file itself
// (never creating it) and closes it again. A form that has no connection
// logs "db is null" and answers its empty result: false, an empty text,
// list, map or record (getLogins answers true: a login that cannot be
// checked counts as taken).
//
// Passwords of users and administrators are stored as their digest
// (Utils::passwordDigest), the empty password included.
//
// The command channel's thread never waits on the SQL command thread: the
// forms that take a context and a completion queue their write there and
// tell the outcome on the context's thread (QueuedWrite::runAsync).
namespace UserMgr {

// The client login check: a live user (type 0, not deleted) whose login
// matches ignoring case. For a local account (domainId -1: a user whose
// domain_id names no row of domains, -1 or the 0 of a user created without
// a domain) the password must match too, and an empty one never does; for a
// domain account the user must belong to that domain, and the password is
// not looked at here (see checkDomainPassword). Fills data
// and returns true when such a user exists; false otherwise and when the
// database cannot be had.
bool authenticateUser(const QString& login, const QString& password, int domainId, LoginData* data);

// What the directory of the domain with that id says of the password for
// the account (DomainDirectory::checkPassword, with its probeFirst and
// answer); NotSent when the domain or the database cannot be had (logged).
DomainDirectory::PasswordCheck checkDomainPassword(qint64 domainId, const QString& accountName,
                                                   const QString& password, bool probeFirst = false,
                                                   QString* answer = nullptr);

// isUser false: an administrator with exactly that login and the password's
// digest. isUser true: a live local user (type 0, not deleted, of no domain
// that the domains table holds) with exactly that login and digest; a domain account's password lives in
// its directory, so this check never accepts one.
bool checkLogin(const QString& login, const QString& password, bool isUser, QSqlDatabase* db);
bool checkLogin(const QString& login, const QString& password, bool isUser);

// Stores the password's digest.
bool setPassword(qint64 id, const QString& password, bool isUser);
// The same through the SQL command thread.
void setPassword(qint64 id, const QString& password, QObject* context, QueuedWrite::Completion done);

QString getLogin(qint64 id, bool isUser);

// True when the login is taken, case ignored: by an administrator (isUser
// false) or by a live user of that domain (isUser true).
bool getLogins(const QString& login, bool isUser, qint64 domainId, QSqlDatabase* db);
bool getLogins(const QString& login, bool isUser, qint64 domainId);

// Adds an administrator with the digest of the record's password; the
// record receives the new id.
bool addAdmin(AdminInfo& admin);
// The first administrator, whose login and password come from the settings
// (ServerSettings::getFirstAdminLogin/Password); admin receives it.
bool addBuiltInAdmin(AdminInfo& admin);
// Ids and logins; the passwords stay empty.
QList<AdminInfo> getAdmins();

// Inserts the users row and its role rows in one transaction, which also
// takes the new id (the largest id plus 1); the record receives it and has
// is_deleted cleared. passwordIsDigest: the record's password is stored as
// it is; otherwise its digest. False, and nothing stored, on any failure.
bool addUser(FullUserInfo& user, bool passwordIsDigest, QSqlDatabase* db);
bool addUser(FullUserInfo& user, bool passwordIsDigest);
// The same through the SQL command thread; done hears the outcome and the
// record as stored (with its new id when Stored).
using AddUserCompletion = std::function<void(QueuedWrite::Outcome, const FullUserInfo&)>;
void addUser(const FullUserInfo& user, bool passwordIsDigest, QObject* context, AddUserCompletion done);
// Queues the inserts of a record whose id the caller has set; true at once.
bool addUserQueued(FullUserInfo& user, bool passwordIsDigest);

// Updates the rows (not parent_id, type, password or date_create) and, with
// withRoles, replaces the role rows of the users of type 0; one transaction.
bool updateUsers(const QList<FullUserInfo>& users, bool withRoles, QSqlDatabase* db);
bool updateUsers(const QList<FullUserInfo>& users, bool withRoles);
void updateUsers(const QList<FullUserInfo>& users, bool withRoles, QObject* context, QueuedWrite::Completion done);
// The same written by the SQL command thread later; true at once.
bool updateUsersQueued(const QList<FullUserInfo>& users, bool withRoles);

// With ids: those rows, whatever their type and state. Without: by kind, 0
// the live users, 1 the groups, 2 the companies, -1 companies, groups and
// live users; any other kind nothing. Each with its role ids.
QList<FullUserInfo> getUsers(const QList<qint64>& ids, int kind, QSqlDatabase* db);
QList<FullUserInfo> getUsers(const QList<qint64>& ids, int kind);
// The entries below the listed ones at any depth, each once with its role
// ids, deleted ones included; none of the listed. False when a read failed.
bool getEntriesBelow(const QList<qint64>& ids, QSqlDatabase* db, QList<FullUserInfo>* below);
// The entries right below parentId of that kind, as getUsers.
QList<FullUserInfo> getChildren(qint64 parentId, int kind, QSqlDatabase* db);
QList<FullUserInfo> getChildren(qint64 parentId, int kind);
// The live users of the user's group (the user included) with their role
// ids; login receives the user's own login.
QList<FullUserInfo> getGroupUsers(qint64 userId, QString* login, QSqlDatabase* db);

// The live user of exactly that login and domain; an empty record when none.
FullUserInfo findByLogin(const QString& login, qint64 domainId, QSqlDatabase* db);
FullUserInfo findByLogin(const QString& login, qint64 domainId);

// A row with the id that is not marked deleted.
bool userExists(qint64 id, QSqlDatabase* db);
bool userExists(qint64 id);
// Of type 1 or 2 / of type 2.
bool isGroup(qint64 id, QSqlDatabase* db);
bool isGroup(qint64 id);
bool isCompany(qint64 id, QSqlDatabase* db);
bool isCompany(qint64 id);

// The division oldText becomes newText among the members of the group.
bool renameDivision(qint64 groupId, const QString& oldText, const QString& newText);
// The entries move under parentId and stop being group administrators.
bool moveUsers(const QList<qint64>& ids, qint64 parentId);
// IUsersAndAdmins::copyUser: the new id, or -1.
qint64 copyUser(qint64 sourceId, qint64 parentId, const QString& login, QString* baseIds, const QString& root,
                int* mask, QSqlDatabase* db);

// The deletion cascade on db, inside the caller's transaction: a company or
// group takes its children (recursively) and its own row with it, a company
// also its status schema and statuses; a user keeps its row, marked deleted,
// and loses its roles, subscriptions and document permission entries. An id
// of 0 or less that is neither changes nothing. False when a step failed.
bool deleteUser(qint64 id, QSqlDatabase* db);
// The cascade of one user, group or company (isUser true) or the deletion of
// an administrator, in one transaction of its own; false, and nothing
// deleted, when a step failed.
bool deleteUser(qint64 id, bool isUser);
// Marks the rows deleted through the SQL command thread, and with each
// listed group or company every entry below it, as the users cache does
// (UsersCache::deleteUsers); rows, roles and permission entries stay.
void markDeleted(const QList<qint64>& ids, QObject* context, QueuedWrite::Completion done);

// The latest login (access-journal action 0) of each listed user that has
// one, as (user id, "yyyyMMddhhmmss"), ordered by the users' division and
// then fio. The ids are bound. False when the read failed.
bool getLastLogins(const QList<qint64>& ids, QSqlDatabase* db, QList<QPair<qint64, QString>>* rows);

QMap<int, QString> getRoleNames(QSqlDatabase* db);
QMap<int, QString> getRoleNames();

// ---- the users page of the administration GUI ----

// The cascade of deleteUser for each id, all in one transaction: false, and
// nothing deleted, when a step failed or the database cannot be had.
bool deleteUsers(const QList<qint64>& ids);
// Runs work on a connection of its own inside one transaction and commits
// it when work answers true; false, and nothing stored, when work answered
// false or the transaction could not be begun or committed.
bool inTransaction(const std::function<bool(QSqlDatabase* db)>& work);

// The administrator logged in to this administration process.
AdminInfo& currentAdmin();

// Administrator accounts of the administration GUI.

// Deletes the administrator of that id; false when the row may still be
// there (no database, a failed statement), so the caller keeps showing it.
bool deleteAdmin(qint64 id);

} // namespace UserMgr
