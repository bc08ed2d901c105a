#pragma once

#include "Cache/userscache.h"
#include "serversettings.h"
#include "slapdprocess.h"
#include "storagedbfile.h"
#include "storageuserrows.h"

#include <QMap>
#include <QString>
#include <QtTest>

// The directory and the storage file the synchronisation tests share: a
// slapd holding domain accounts (with StartTLS), and domains rows that
// name it.
namespace SyncFixture {

// The domain id of the directory's users in these tests.
const qint64 kDomain = 7;

// Accounts of corp.local as a domain controller lists them.
inline void addAccounts(SlapdProcess& slapd)
{
    const QString enabled = QStringLiteral("512");
    slapd.addDomainUser("Sales", "ivanov",
                        {{"name", "Иванов Иван"}, {"title", "Инженер"}, {"department", "Продажи"},
                         {"mail", "ivanov@corp.local"}, {"o", "Рога и копыта"}, {"userAccountControl", enabled}});
    // No "o": the default company.
    slapd.addDomainUser("Sales", "petrov",
                        {{"name", "Петров Пётр"}, {"title", "Бухгалтер"}, {"userAccountControl", enabled}});
    slapd.addDomainUser("Moscow", "sidorov",
                        {{"name", "Сидоров"}, {"o", "Рога и копыта"}, {"userAccountControl", enabled}});
    slapd.addDomainUser("Sales", "CaseUser", {{"name", "Case"}, {"userAccountControl", enabled}});
    // Not listed: no unit, a disabled account.
    slapd.addDomainUser(QString(), "nounit", {{"name", "No Unit"}, {"o", "Рога и копыта"}});
    slapd.addDomainUser("Sales", "disabled", {{"name", "Disabled"}, {"userAccountControl", "514"}});
}

inline bool addDomain(const StorageSchemaTestDb& db, qint64 id, const QString& host, const QString& dn,
                      const QString& login, const QByteArray& password)
{
    return db.insertRow(QStringLiteral("domains"), {{QStringLiteral("id"), id},
                                                    {QStringLiteral("name"), host},
                                                    {QStringLiteral("dn"), dn},
                                                    {QStringLiteral("login"), login},
                                                    {QStringLiteral("password"), password.toBase64()}});
}

inline bool addGoodDomain(const StorageSchemaTestDb& db, const SlapdProcess& slapd, qint64 id = kDomain)
{
    return addDomain(db, id, slapd.host(), QStringLiteral("corp.local"), SlapdProcess::adminDn(),
                     SlapdProcess::adminPassword().toUtf8());
}

// users: company 1 "Acme", group 2 "Team"; a user of the domain (ivanov),
// a local petrov and a domain user stored as "caseuser".
inline bool addUsers(const StorageSchemaTestDb& db)
{
    using namespace StorageUserRows;
    return replaceWithAcmeTeam(db) && db.exec(QStringLiteral("DELETE FROM domains"))
           && addEntry(db, 10, 2, User, "ivanov", {{"fio", "old"}, {"domain_id", kDomain}, {"mask", 256}})
           && addEntry(db, 11, 2, User, "petrov", {{"fio", "local"}})
           && addEntry(db, 12, 2, User, "caseuser", {{"fio", "lower"}, {"domain_id", kDomain}});
}

// "fio|profession|division|email" of the row.
inline QString userFields(const StorageSchemaTestDb& db, qint64 id)
{
    return db.rows(QStringLiteral("SELECT fio, COALESCE(profession, ''), COALESCE(division, ''), COALESCE(email, '') FROM users WHERE id = %1").arg(id))
        .value(0);
}

} // namespace SyncFixture
