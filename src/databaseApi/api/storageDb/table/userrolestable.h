/*
 * Declares the store of user-to-role links, whose writes take a queued flag that chooses between
 * running at once on the shared query and the SQL command thread.
 */
#pragma once

#include "databaseApi/api/dbapibase.h"
#include "databaseApi/api/storageDb/table/iuserrolestable.h"

class UserRolesTable : public IUserRolesTable, public DbApiBase
{
public:
    UserRolesTable(const QSharedPointer<IDatabaseQuery>& query,
                   const QSharedPointer<IQueryApi>& queryApi);
    ~UserRolesTable() override;

    QString tableName() const override;
    bool addUserRoles(qint64 userId, int roleId, bool queued) override;
    bool getUserRoles(QHash<qint64, QSqlRecord>* rows) override;
    bool deleteUserRoles(qint64 id, bool byRole, bool queued) override;
};
