#pragma once

#include <QHash>
#include <QSqlRecord>
#include <QString>

// The "user_roles" table: which user holds which role, the pair being the
// key. A queued write hands a command to the SQL command thread and returns
// true at once; a direct one runs now on the connection's query object.
class IUserRolesTable
{
public:
    virtual ~IUserRolesTable() = default;

    virtual QString tableName() const = 0;
    // Direct: false when the pair exists already or the insert failed.
    virtual bool addUserRoles(qint64 userId, int roleId, bool queued) = 0;
    // Every row under its user_id (several per user); rows is cleared first.
    virtual bool getUserRoles(QHash<qint64, QSqlRecord>* rows) = 0;
    // Every pair of role id (byRole) or of user id.
    virtual bool deleteUserRoles(qint64 id, bool byRole, bool queued) = 0;
};
