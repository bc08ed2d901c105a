/*
 * Declares the class through which callers reach users, administrators, roles and the links
 * between users and roles. The bool results report failure, and output parameters should be used
 * only after true. Methods with a queued flag can either write at once or hand the work to the SQL
 * command thread, in which case success is not known on return.
 */
#pragma once

#include <QSharedPointer>

#include "databaseApi/api/dbapibase.h"
#include "databaseApi/api/storageDb/iusersandadmins.h"

// Forward declarations are enough, as only shared pointers and references to these types appear
// here.
class IQueryApi;
class IUsersTable;
class IAdminsTable;
class IRolesTable;
class IUserRolesTable;

// The users-and-administrators facade of one storage connection. Most
// operations go straight to one of the four tables; the facade's own work is
// what spans them. It shares the connection's query object with the tables,
// so its transactions cover their statements.
class UsersAndAdmins : public IUsersAndAdmins, public DbApiBase
{
public:
    // The tables must be built over the same query object as the one passed here; statements sent
    // over another connection would fall outside the transactions of this class.
    UsersAndAdmins(const QSharedPointer<IDatabaseQuery>& query,
                   const QSharedPointer<IQueryApi>& queryApi,
                   const QSharedPointer<IUsersTable>& usersTable,
                   const QSharedPointer<IAdminsTable>& adminsTable,
                   const QSharedPointer<IRolesTable>& rolesTable,
                   const QSharedPointer<IUserRolesTable>& userRolesTable);
    ~UsersAndAdmins() override;

    // In this and the next three methods isUser selects the table: true for users, false for
    // administrators.
    bool setPassword(const QString& password, qint64 id, bool isUser) override;
    bool checkLogin(const QString& login, const QString& password, bool isUser) override;
    bool getLogin(qint64 id, QString* login, bool isUser) override;
    bool loginExists(const QString& login, qint64 domainId, bool isUser) override;
    // Fills the users, the login index and the role masks in one call, using the stored role rows
    // to build the users.
    bool getUsersWithRoles(const QMap<qint64, QString>& lastNewsDates,
                           QHash<qint64, UserInfo>* users, QHash<QString, qint64>* loginIndex,
                           QHash<int, QString>* roleMasks) override;
    qint64 nextUserId() override;
    void setEmail(qint64 id, const QString& email) override;
    bool getChildIds(const QStringList& parentIds, QList<qint64>* ids) override;
    bool markDeleted(const QList<qint64>& ids, bool queued) override;
    bool markRemoved(const QList<qint64>& ids) override;
    bool getActiveUsersWithGroups(const QList<qint64>& ids, QList<qint64>* result) override;
    bool authenticate(const QString& login, const QString& password, int domainId,
                      LoginData* result) override;
    // Ignores any id in the record and stores the newly drawn one there, which is why the
    // parameter is a pointer.
    bool addUser(FullUserInfo* user, bool passwordIsDigest) override;
    qint64 addAdmin(const AdminInfo& admin) override;
    bool deleteAdmin(qint64 id) override;
    bool getAdmins(QList<AdminInfo>* admins) override;
    bool deleteRole(int roleId) override;
    int addRole(const QString& name, const QString& mask) override;
    bool fillRolesList(QListWidget* list, bool checkable, int roleId) override;
    // Unlike addUser, expects the id in the record and does not wait for the result.
    bool addUserQueued(const FullUserInfo& user, bool passwordIsDigest) override;
    bool deleteUser(qint64 id) override;
    bool deleteUserRoles(qint64 userId) override;
    // Turns users rows that the caller already has into records with role ids, appended to the
    // list.
    bool attachRoles(const QList<QSqlRecord>& records, QList<FullUserInfo>* users) override;
    bool getUsersByKind(const QList<qint64>& ids, int kind, QList<FullUserInfo>* users) override;
    bool getChildren(qint64 parentId, int kind, QList<FullUserInfo>* users) override;
    bool getAllUsers(QList<FullUserInfo>* users) override;
    // Gives the login of userId and the records of the children of its parent.
    bool getGroupUsersWithRoles(qint64 userId, QString* login, QList<FullUserInfo>* users) override;
    bool getUserType(qint64 id, int* type) override;
    bool findByLogin(const QString& login, qint64 domainId, FullUserInfo* user) override;
    bool getAncestorId(qint64 id, int kind, qint64* ancestorId) override;
    bool getRoleNames(QMap<int, QString>* names) override;
    bool getRootInfo(qint64 id, QString* root) override;
    // Without withRoles the stored roles stay as they are, whatever the records hold.
    bool saveUsers(const QList<FullUserInfo>& users, bool withRoles, bool queued) override;
    bool setDivision(qint64 parentId, const QString& oldDivision,
                     const QString& newDivision) override;
    bool userExists(qint64 id) override;
    bool moveUsers(const QList<qint64>& ids, qint64 parentId) override;
    // Returns the copy's id or -1, and passes out the source's base_ids and mask.
    qint64 copyUser(qint64 sourceId, qint64 parentId, const QString& login, QString* baseIds,
                    const QString& root, int* mask) override;
    // Returns false for a negative id or a role that no longer exists.
    bool updateRole(const QString& name, const QString& mask, qint64 id) override;

private:
    // Saves in one transaction and reports the outcome.
    bool saveUsersDirect(const QList<FullUserInfo>& users, bool withRoles);
    // Has no result, since the commands run later on another thread.
    void saveUsersQueued(const QList<FullUserInfo>& users, bool withRoles);
    // Replaces the role rows of one user; false at the first failed insert.
    bool replaceRoles(const FullUserInfo& user, bool queued);
    // Inserts the prepared row and copies the roles of sourceId to newId; row must already carry
    // newId as its id.
    bool copyRow(qint64 sourceId, qint64 newId, const QSqlRecord& row);

    // Declared in this order so that they are released in the reverse one,
    // before queryApi and query of the base.
    QSharedPointer<IUsersTable> usersTable;
    QSharedPointer<IAdminsTable> adminsTable;
    QSharedPointer<IRolesTable> rolesTable;
    QSharedPointer<IUserRolesTable> userRolesTable;
};
