#pragma once

#include "storageuserrows.h"

#include <QString>

// The users of the session tests, written into a storage file made by our
// schema in place of the ones it seeds: the company "Стройтрест" (100, root
// "/trust") with the group "Сметный отдел" (101, no root) and its users.
namespace SessionUsers {

const qint64 kCompany = 100;
const qint64 kGroup = 101;
const qint64 kIvanov = 102;  // "Ivanov", password kPassword, roles 1 and 2
const qint64 kBlocked = 103; // "Blocked", password kPassword, disabled
const qint64 kRooted = 104;  // "Rooted", password kPassword, its own root "/own"
const qint64 kDomainUser = 105; // "ivanov" of domain 1, no password of its own
const qint64 kDomain = 1;
const int kModules = 256 + 32;

inline QString password() { return QStringLiteral("Секрет-1"); }
// Right 0 from role 1, right 5 from role 2.
inline QString rightsMask() { return QStringLiteral("1000010") + QString(57, QLatin1Char('0')); }

// The domains row names the directory at host with dn "corp.local" and binds
// as bindLogin with bindPassword (stored as the Base64 of its bytes).
inline bool write(const StorageSchemaTestDb& db, const QString& host = QStringLiteral("127.0.0.1:1"),
                  const QString& bindLogin = QString(), const QString& bindPassword = QString())
{
    using namespace StorageUserRows;
    const QString digest = md5(password());
    const QVariantMap userRow{{"password", digest}, {"mask", kModules}};
    QVariantMap blocked = userRow;
    blocked.insert("is_disabled", 1);
    QVariantMap rooted = userRow;
    rooted.insert("root", "/own");
    return db.execAll({"DELETE FROM users", "DELETE FROM user_roles", "DELETE FROM roles", "DELETE FROM domains",
                       "INSERT INTO roles (id, name, mask) VALUES (1, 'first', '1" + QString(63, '0') + "')",
                       "INSERT INTO roles (id, name, mask) VALUES (2, 'fifth', '000001" + QString(58, '0') + "')"})
           && addEntry(db, kCompany, 0, Company, "Стройтрест", {{"root", "/trust"}, {"save_with_exit", 1}})
           && addEntry(db, kGroup, kCompany, Group, "Сметный отдел")
           && addEntry(db, kIvanov, kGroup, User, "Ivanov",
                       {{"password", digest}, {"mask", kModules}, {"fio", "Иванов Иван"}, {"profession", "Сметчик"}})
           && addUserRole(db, kIvanov, 1) && addUserRole(db, kIvanov, 2)
           && addEntry(db, kBlocked, kGroup, User, "Blocked", blocked)
           && addEntry(db, kRooted, kGroup, User, "Rooted", rooted)
           && addEntry(db, kDomainUser, kGroup, User, "ivanov", {{"mask", kModules}, {"domain_id", kDomain}})
           && db.insertRow("domains", {{"id", kDomain},
                                       {"name", host},
                                       {"dn", "corp.local"},
                                       {"login", bindLogin},
                                       {"password", bindPassword.toUtf8().toBase64()}});
}

// A login of that user with that password, as a type 2 client sends it.
inline QString loginRequestFor(const QString& login, const QString& password)
{
    return QStringLiteral("<command::login client_type=\"2\" protocol_version=\"10\" version=\"202201\" "
                          "login=\"%1\" password=\"%2\" host=\"pc-7\" system_login=\"user\" ip=\"10.0.0.9\"/>")
        .arg(login, password);
}

// A login of "Ivanov" with his password, as a type 2 client sends it.
inline QString loginRequest()
{
    return QStringLiteral("<command::login client_type=\"2\" protocol_version=\"10\" version=\"202201\" "
                          "login=\"Ivanov\" password=\"%1\" host=\"pc-7\" system_login=\"ivanov\" "
                          "ip=\"10.0.0.9\"/>")
        .arg(password());
}

} // namespace SessionUsers
