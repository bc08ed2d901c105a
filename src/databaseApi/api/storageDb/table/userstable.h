#pragma once

#include <QSharedPointer>

#include "databaseApi/api/dbapibase.h"
#include "databaseApi/api/storageDb/table/iuserstable.h"

class IQueryApi;

// The users table of one storage connection. Every statement runs on the
// connection's shared query object, so a transaction opened by the facade or
// the storage API covers it; queued writes go to the SQL command thread.
//
// Texts from outside (logins, passwords, division names) never enter a
// statement: they are bound, or the rows are narrowed by numbers and compared
// here. Id lists are written as numbers.
class UsersTable : public IUsersTable, public DbApiBase
{
public:
    UsersTable(const QSharedPointer<IDatabaseQuery>& query,
               const QSharedPointer<IQueryApi>& queryApi);
    ~UsersTable() override;

    QString tableName() const override;
    bool setPassword(const QString& password, qint64 id) override;
    bool checkLogin(const QString& login, const QString& password) override;
    bool getLogin(qint64 id, QString* login) override;
    bool loginExists(const QString& login, qint64 domainId) override;
    bool loadUsers(const QHash<qint64, QSqlRecord>& userRoles,
                   const QMap<qint64, QString>& lastNewsDates, QHash<qint64, UserInfo>* users,
                   QHash<QString, qint64>* loginIndex) override;
    qint64 nextId() override;
    void setEmail(qint64 id, const QString& email) override;
    bool getChildIds(const QStringList& parentIds, QList<qint64>* ids) override;
    bool markDeleted(const QList<qint64>& ids, bool queued) override;
    bool markRemoved(const QList<qint64>& ids) override;
    bool getActiveUsersWithGroups(const QList<qint64>& ids, QList<qint64>* result) override;
    bool authenticate(const QString& login, const QString& password, int domainId,
                      LoginData* result) override;
    bool insertUser(const FullUserInfo& user, bool passwordIsDigest, bool queued) override;
    bool deleteUser(qint64 id) override;
    bool getUsersByKind(const QList<qint64>& ids, int kind, QList<QSqlRecord>* records) override;
    bool getChildren(qint64 parentId, int kind, QList<QSqlRecord>* records) override;
    bool getAll(QList<QSqlRecord>* records) override;
    bool getParentId(qint64 id, qint64* parentId) override;
    bool getChildrenOfType(qint64 parentId, QList<QSqlRecord>* records) override;
    bool getType(qint64 id, int* type) override;
    bool findByLogin(const QString& login, qint64 domainId, FullUserInfo* user) override;
    bool getAncestorId(qint64 id, int kind, qint64* ancestorId) override;
    bool getRootInfo(qint64 id, QString* root) override;
    bool updateUser(const FullUserInfo& user, bool queued) override;
    bool setDivision(qint64 parentId, const QString& oldDivision,
                     const QString& newDivision) override;
    bool exists(qint64 id) override;
    bool moveUsers(const QList<qint64>& ids, qint64 parentId) override;

private:
    // The rows of select (a statement whose conditions hold only numbers and
    // end in a WHERE clause) whose column holds exactly text, in the order
    // read; the text is bound, never part of the statement.
    bool selectWithText(const QString& select, const QString& column, const QString& text,
                        QList<QSqlRecord>* matches);
};
