#pragma once

#include <QList>
#include <QString>

struct AdminInfo;

// The "admins" table: the accounts of the administration GUI, separate from
// the users of the document store. Passwords are stored as the lower-case
// hexadecimal MD5 digest of their UTF-8 text.
class IAdminsTable
{
public:
    virtual ~IAdminsTable() = default;

    virtual QString tableName() const = 0;
    // password in its stored form, the digest. A missing id is no failure.
    virtual bool setPassword(const QString& password, qint64 id) = 0;
    // The login compared exactly (case included), the password in its stored
    // form.
    virtual bool checkLogin(const QString& login, const QString& password) = 0;
    // The new row's id, or -1 when nothing was written. The password of admin
    // is plain text; the digest is stored.
    virtual qint64 addAdmin(const AdminInfo& admin) = 0;
    virtual bool deleteAdmin(qint64 id) = 0;
    // Appends one entry per row (id and login, no password) to admins.
    virtual bool getAdmins(QList<AdminInfo>* admins) = 0;
    // False, and an empty login, when the id has no row.
    virtual bool getLogin(qint64 id, QString* login) = 0;
    // Whether some administrator has that login, ignoring case.
    virtual bool loginExists(const QString& login) = 0;
};
