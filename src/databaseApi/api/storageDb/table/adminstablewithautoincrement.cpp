#include "databaseApi/api/storageDb/table/adminstablewithautoincrement.h"

#include "databaseApi/api/storageDb/table/admininfo.h"

AdminsTableWithAutoIncrement::~AdminsTableWithAutoIncrement() = default;

qint64 AdminsTableWithAutoIncrement::addAdmin(const AdminInfo& admin)
{
    return query->insert(tableName(), {QStringLiteral("login"), QStringLiteral("password")},
                         {admin.login, passwordDigest(admin.password)});
}
