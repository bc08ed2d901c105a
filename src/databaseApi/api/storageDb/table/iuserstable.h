#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QSqlRecord>
#include <QString>
#include <QStringList>

class UserInfo;
class FullUserInfo;
struct LoginData;

// The "users" table of the storage database: users (type 0), groups (1) and
// companies (2) in one tree linked by parent_id. Reached only through the
// users-and-administrators facade of the same connection.
//
// Reads by kind take 0 (users), 1 (groups), 2 (companies) or -1 (all three).
// A queued write hands a command to the SQL command thread and returns true at
// once; a direct one runs now on the connection's query object.
class IUsersTable
{
public:
    virtual ~IUsersTable() = default;

    virtual QString tableName() const = 0;
    // password is the stored form (the digest).
    virtual bool setPassword(const QString& password, qint64 id) = 0;
    // A live local account (its domain_id names no row of domains) with the
    // login compared exactly (case included) and the password in its stored
    // form.
    virtual bool checkLogin(const QString& login, const QString& password) = 0;
    virtual bool getLogin(qint64 id, QString* login) = 0;
    // A user (not deleted) of that domain whose login equals login ignoring case.
    virtual bool loginExists(const QString& login, qint64 domainId) = 0;
    // Fills the users cache: every row with its role ids, and the login index
    // keyed by the lower-case UsersCache::getFullLogin; the outputs are not cleared.
    virtual bool loadUsers(const QHash<qint64, QSqlRecord>& userRoles,
                           const QMap<qint64, QString>& lastNewsDates,
                           QHash<qint64, UserInfo>* users,
                           QHash<QString, qint64>* loginIndex) = 0;
    // The largest id plus 1; 1 for an empty table, 0 on failure.
    virtual qint64 nextId() = 0;
    // Queued.
    virtual void setEmail(qint64 id, const QString& email) = 0;
    // parentIds are decimal ids; anything else is refused.
    virtual bool getChildIds(const QStringList& parentIds, QList<qint64>* ids) = 0;
    virtual bool markDeleted(const QList<qint64>& ids, bool queued) = 0;
    // Marks the rows deleted and, below each of them that is a group or a
    // company, every row below it at any depth: one statement, so all or
    // none.
    virtual bool markRemoved(const QList<qint64>& ids) = 0;
    // The listed active users with bases whose group and company exist,
    // ordered by company, group and full name.
    virtual bool getActiveUsersWithGroups(const QList<qint64>& ids, QList<qint64>* result) = 0;
    // Client login: the login matched ignoring case; the password checked only
    // for local accounts (domainId -1: any user whose domain_id names no row
    // of domains).
    virtual bool authenticate(const QString& login, const QString& password, int domainId,
                              LoginData* result) = 0;
    // The caller gives the record its id (nextId).
    virtual bool insertUser(const FullUserInfo& user, bool passwordIsDigest, bool queued) = 0;
    virtual bool deleteUser(qint64 id) = 0;
    // The kind of getUsersByKind and getChildren: a UserInfo type, or every
    // kind.
    static constexpr int AllKinds = -1;
    virtual bool getUsersByKind(const QList<qint64>& ids, int kind, QList<QSqlRecord>* records) = 0;
    virtual bool getChildren(qint64 parentId, int kind, QList<QSqlRecord>* records) = 0;
    virtual bool getAll(QList<QSqlRecord>* records) = 0;
    virtual bool getParentId(qint64 id, qint64* parentId) = 0;
    // The users of a group that are not deleted.
    virtual bool getChildrenOfType(qint64 parentId, QList<QSqlRecord>* records) = 0;
    virtual bool getType(qint64 id, int* type) = 0;
    virtual bool findByLogin(const QString& login, qint64 domainId, FullUserInfo* user) = 0;
    // Two levels up from a user (kind 0), one level up from a group (kind 1).
    virtual bool getAncestorId(qint64 id, int kind, qint64* ancestorId) = 0;
    // The entry's root, or that of the nearest entry above it that has one.
    virtual bool getRootInfo(qint64 id, QString* root) = 0;
    // Direct failure rolls back the caller's open transaction.
    virtual bool updateUser(const FullUserInfo& user, bool queued) = 0;
    virtual bool setDivision(qint64 parentId, const QString& oldDivision,
                             const QString& newDivision) = 0;
    virtual bool exists(qint64 id) = 0;
    virtual bool moveUsers(const QList<qint64>& ids, qint64 parentId) = 0;
};
