#pragma once

#include <QCryptographicHash>
#include <QString>
#include <QVariantMap>

#include "storageschematestdb.h"

// Rows of the users and user_roles tables written straight into a storage
// file, for the tests of the code that reads and changes them.
namespace StorageUserRows {

// The kinds of entry in the users table.
const int User = 0;
const int Group = 1;
const int Company = 2;

// A password as the users table stores it: the hex MD5 of the text.
inline QString md5(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

// A live entry of no domain; more adds columns or overrides these.
inline bool addEntry(const StorageSchemaTestDb& db, qint64 id, qint64 parent, int type, const QString& login,
                     const QVariantMap& more = QVariantMap())
{
    QVariantMap values{{QStringLiteral("id"), id},
                       {QStringLiteral("parent_id"), parent},
                       {QStringLiteral("type"), type},
                       {QStringLiteral("login"), login},
                       {QStringLiteral("login_lower"), login.toLower()},
                       {QStringLiteral("is_deleted"), 0},
                       {QStringLiteral("domain_id"), -1}};
    for (auto it = more.cbegin(); it != more.cend(); ++it)
        values.insert(it.key(), it.value());
    return db.insertRow(QStringLiteral("users"), values);
}

// Replaces every entry with company 1 "Acme" and its group 2 "Team".
inline bool replaceWithAcmeTeam(const StorageSchemaTestDb& db)
{
    return db.exec(QStringLiteral("DELETE FROM users")) && addEntry(db, 1, -1, Company, QStringLiteral("Acme"))
           && addEntry(db, 2, 1, Group, QStringLiteral("Team"));
}

inline bool addUserRole(const StorageSchemaTestDb& db, qint64 userId, int roleId)
{
    return db.exec(QStringLiteral("INSERT INTO user_roles VALUES (%1, %2)").arg(userId).arg(roleId));
}

} // namespace StorageUserRows
