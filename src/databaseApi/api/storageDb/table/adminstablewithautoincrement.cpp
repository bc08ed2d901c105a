/*
 * Adds an administrator without naming an id: the result of the insert is returned as the new
 * row's id.
 */
#include "databaseApi/api/storageDb/table/adminstablewithautoincrement.h"

#include "utils.h"

#include "databaseApi/api/storageDb/table/admininfo.h"

AdminsTableWithAutoIncrement::~AdminsTableWithAutoIncrement() = default;

qint64 AdminsTableWithAutoIncrement::addAdmin(const AdminInfo& admin)
{
    return query->insert(tableName(), {QStringLiteral("login"), QStringLiteral("password")},
                         {admin.login, Utils::passwordDigest(admin.password)});
}
