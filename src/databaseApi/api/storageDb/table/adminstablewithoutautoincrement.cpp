/*
 * Adds an administrator under an id obtained from nextId before the insert, because the row has to
 * carry its own id.
 */
#include "databaseApi/api/storageDb/table/adminstablewithoutautoincrement.h"

#include "utils.h"

#include "databaseApi/api/storageDb/table/admininfo.h"
#include "logging.h"

AdminsTableWithoutAutoIncrement::~AdminsTableWithoutAutoIncrement() = default;

qint64 AdminsTableWithoutAutoIncrement::addAdmin(const AdminInfo& admin)
{
    const qint64 id = query->nextId(tableName());
    // Zero or less counts as failure, and no row is written.
    if (id <= 0) {
        LOG_ERR << DB_ERR << "no id for a new administrator";
        return -1;
    }
    const int inserted = query->insert(tableName(),
                                       {QStringLiteral("id"), QStringLiteral("login"),
                                        QStringLiteral("password")},
                                       {id, admin.login, Utils::passwordDigest(admin.password)});
    // The insert result serves only to detect failure; the id returned is the one chosen above.
    return inserted == -1 ? -1 : id;
}
