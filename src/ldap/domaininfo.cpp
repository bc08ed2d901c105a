/*
 * Fills a domain's settings from a database row, decoding the stored password.
 */
#include "ldap/domaininfo.h"

#include <QSqlRecord>
#include <QVariant>

void DomainInfo::fromSqlRecord(const QSqlRecord& record)
{
    id = record.value(QStringLiteral("id")).toLongLong();
    name = record.value(QStringLiteral("name")).toString();
    dn = record.value(QStringLiteral("dn")).toString();
    login = record.value(QStringLiteral("login")).toString();
    const QByteArray decoded = QByteArray::fromBase64(record.value(QStringLiteral("password")).toByteArray());
    // indexOf gives -1 when there is no zero byte, and then all the decoded bytes are kept.
    const int zero = decoded.indexOf('\0');
    password = zero < 0 ? decoded : decoded.left(zero);
}
