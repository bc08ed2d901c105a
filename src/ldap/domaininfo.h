#pragma once

#include <QByteArray>
#include <QString>

class QSqlRecord;

// One row of the domains table: a Windows domain whose directory the server
// reads, with the account it binds as.
struct DomainInfo
{
    // Columns by name. The password column holds the Base64 text of the
    // password's bytes; the bytes up to the first zero byte are the password.
    void fromSqlRecord(const QSqlRecord& record);

    qint64 id = 0;       // the domain_id of the users of this domain
    QString name;        // the directory's host, optionally ":port"
    QString dn;          // the dotted domain name, "corp.local"
    QString login;       // the account of the server's own bind
    QByteArray password; // that account's password, as sent to the directory
};
