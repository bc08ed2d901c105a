#include "userManagement/usermgr.h"

#include "Utils/Sql/dbconnectionholder.h"
#include "databaseApi/api/ismetadb.h"
#include "databaseApi/api/storageDb/istoragedb.h"
#include "databaseApi/api/storageDb/iusersandadmins.h"
#include "databaseApi/database.h"
#include "ldap/domaindirectory.h"
#include "ldap/domaininfo.h"
#include "logging.h"
#include "records/logindata.h"
#include "zimpath.h"

#include <QSqlRecord>

namespace UserMgr {

bool authenticateUser(const QString& login, const QString& password, int domainId, LoginData* data)
{
    DbConnectionHolder holder;
    QSqlDatabase* db = holder.getDb(zimPath::getPath(zimPath::StorageDb), false);
    if (!db)
        return false;
    return Database::instance()->getStorageDb(db)->getUsersAndAdmins()->authenticate(login, password, domainId,
                                                                                        data);
}

bool checkDomainPassword(qint64 domainId, const QString& accountName, const QString& password)
{
    DbConnectionHolder holder;
    QSqlDatabase* db = holder.getDb(zimPath::getPath(zimPath::StorageDb), false);
    if (!db) {
        LOG_ERR << DB_ERR << "db is null";
        return false;
    }
    QSqlRecord row;
    if (!Database::instance()->getSmetaDb(db)->selectFirstRecord(
            QStringLiteral("SELECT * FROM domains WHERE id = %1").arg(domainId), &row)
        || row.isEmpty()) {
        LOG_ERR << DC_ERR << "no domain with id" << domainId;
        return false;
    }
    DomainInfo domain;
    domain.fromSqlRecord(row);
    return DomainDirectory::checkPassword(domain, accountName, password.toUtf8());
}

} // namespace UserMgr
