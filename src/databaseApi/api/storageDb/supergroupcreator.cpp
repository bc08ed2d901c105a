#include "supergroupcreator.h"

#include <QHash>
#include <QVariant>

#include "databaseApi/api/ismetadb.h"
#include "records/userinfo.h"
#include "storageschema.h"

namespace {

const qint64 kTopOfTree = -1;
const int kCompanySchemaId = 1;
const QString kCompanyName = QStringLiteral("Наша организация");

} // namespace

bool SuperGroupCreator::apply(QSqlDatabase* db)
{
    const QSharedPointer<ISmetaDb> sdb = StorageSchema::smetaDb(db);
    const qint64 companyId = sdb->nextId(QStringLiteral("users"));
    if (companyId <= 0)
        return false;
    // Moving the tree and creating its new top stand or fall together: the
    // packet's transaction never leaves entries under a missing company.
    if (!sdb->updateField(QStringLiteral("users"), QStringLiteral("parent_id"), companyId,
                          QStringLiteral("parent_id = %1").arg(kTopOfTree)))
        return false;
    QHash<QString, QVariant> company;
    company.insert(QStringLiteral("id"), companyId);
    company.insert(QStringLiteral("parent_id"), kTopOfTree);
    company.insert(QStringLiteral("login"), kCompanyName);
    company.insert(QStringLiteral("type"), UserInfo::TypeCompany);
    if (!sdb->insertHash(QStringLiteral("users"), company))
        return false;

    // The company's schema names the company just made. An older file may
    // already hold a schema 1 of its own; it is kept and the upgrade goes on.
    sdb->insert(QStringLiteral("schema"),
                {QStringLiteral("id"), QStringLiteral("id_company"), QStringLiteral("name")},
                {kCompanySchemaId, companyId, kCompanyName});
    return true;
}
