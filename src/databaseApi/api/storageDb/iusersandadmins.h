#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QSqlRecord>
#include <QString>
#include <QStringList>

class QListWidget;
class UserInfo;
class FullUserInfo;
struct LoginData;
struct AdminInfo;

// The one entry to users, groups, companies, administrators, roles and the
// roles held by users on one storage connection; taken from
// IStorageDb::getUsersAndAdmins. Where isUser is an argument, true works on
// the users table and false on the administrators table.
//
// Lists of FullUserInfo and the hashes of getUsersWithRoles are appended to or
// updated in place, never cleared first; a failed read leaves them untouched.
class IUsersAndAdmins
{
public:
    virtual ~IUsersAndAdmins() = default;

    // password in its stored form, the digest.
    virtual bool setPassword(const QString& password, qint64 id, bool isUser) = 0;
    virtual bool checkLogin(const QString& login, const QString& password, bool isUser) = 0;
    virtual bool getLogin(qint64 id, QString* login, bool isUser) = 0;
    // domainId is not used for administrators.
    virtual bool loginExists(const QString& login, qint64 domainId, bool isUser) = 0;
    // Everything the users cache loads: users with their role ids, the login
    // index and every role's 64-character mask.
    virtual bool getUsersWithRoles(const QMap<qint64, QString>& lastNewsDates,
                                   QHash<qint64, UserInfo>* users,
                                   QHash<QString, qint64>* loginIndex,
                                   QHash<int, QString>* roleMasks) = 0;
    virtual qint64 nextUserId() = 0;
    // Queued.
    virtual void setEmail(qint64 id, const QString& email) = 0;
    virtual bool getChildIds(const QStringList& parentIds, QList<qint64>* ids) = 0;
    virtual bool markDeleted(const QList<qint64>& ids, bool queued) = 0;
    // The rows and every row below each listed group or company, at once.
    virtual bool markRemoved(const QList<qint64>& ids) = 0;
    virtual bool getActiveUsersWithGroups(const QList<qint64>& ids, QList<qint64>* result) = 0;
    virtual bool authenticate(const QString& login, const QString& password, int domainId,
                              LoginData* result) = 0;
    // The users row and its role rows in one transaction: all or nothing.
    // The new id (the largest id plus 1, deleted rows counted) is read inside
    // that transaction, so two processes adding users never take one id
    // twice; the record receives it. is_deleted is stored cleared.
    virtual bool addUser(FullUserInfo* user, bool passwordIsDigest) = 0;
    // The new administrator's id; the password as plain text.
    virtual qint64 addAdmin(const AdminInfo& admin) = 0;
    virtual bool deleteAdmin(qint64 id) = 0;
    virtual bool getAdmins(QList<AdminInfo>* admins) = 0;
    // The role and then, only when that went, every user's hold of it.
    virtual bool deleteRole(int roleId) = 0;
    // The new role's id, or -1.
    virtual int addRole(const QString& name, const QString& mask) = 0;
    // roleId -1 for every role. Checkable items for the user dialog; otherwise
    // items with the role icon and the mask under Qt::UserRole + 1.
    virtual bool fillRolesList(QListWidget* list, bool checkable, int roleId) = 0;
    // Through the SQL command thread, in order; always true, at once.
    virtual bool addUserQueued(const FullUserInfo& user, bool passwordIsDigest) = 0;
    virtual bool deleteUser(qint64 id) = 0;
    virtual bool deleteUserRoles(qint64 userId) = 0;
    // Each users row as a FullUserInfo with its role ids.
    virtual bool attachRoles(const QList<QSqlRecord>& records, QList<FullUserInfo>* users) = 0;
    virtual bool getUsersByKind(const QList<qint64>& ids, int kind, QList<FullUserInfo>* users) = 0;
    virtual bool getChildren(qint64 parentId, int kind, QList<FullUserInfo>* users) = 0;
    virtual bool getAllUsers(QList<FullUserInfo>* users) = 0;
    // The user's colleagues (the not deleted users of its group, itself
    // included) with their role ids, and the user's login.
    virtual bool getGroupUsersWithRoles(qint64 userId, QString* login,
                                        QList<FullUserInfo>* users) = 0;
    virtual bool getUserType(qint64 id, int* type) = 0;
    virtual bool findByLogin(const QString& login, qint64 domainId, FullUserInfo* user) = 0;
    virtual bool getAncestorId(qint64 id, int kind, qint64* ancestorId) = 0;
    virtual bool getRoleNames(QMap<int, QString>* names) = 0;
    virtual bool getRootInfo(qint64 id, QString* root) = 0;
    // One transaction, direct or through the SQL command thread; with
    // withRoles the role rows of users (not groups or companies) are replaced.
    virtual bool saveUsers(const QList<FullUserInfo>& users, bool withRoles, bool queued) = 0;
    virtual bool setDivision(qint64 parentId, const QString& oldDivision,
                             const QString& newDivision) = 0;
    virtual bool userExists(qint64 id) = 0;
    virtual bool moveUsers(const QList<qint64>& ids, qint64 parentId) = 0;
    // A copy of one entry (not of the entries below it) with its roles under a
    // new parent; baseIds and mask receive the copy's values. The new id, or
    // -1 when the source is missing or the copy could not be written.
    virtual qint64 copyUser(qint64 sourceId, qint64 parentId, const QString& login,
                            QString* baseIds, const QString& root, int* mask) = 0;
    // False also when no role has that id (any longer).
    virtual bool updateRole(const QString& name, const QString& mask, qint64 id) = 0;
};
