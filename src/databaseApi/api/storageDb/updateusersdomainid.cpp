#include "updateusersdomainid.h"

#include <QSqlField>
#include <QSqlRecord>
#include <QStringList>
#include <QVariant>

#include "databaseApi/api/ismetadb.h"
#include "serversettings.h"
#include "storageschema.h"

namespace {

QSqlField recordField(const QString& name, const QVariant& value)
{
    QSqlField field(name, value.type());
    field.setValue(value);
    return field;
}

// The password's own UTF-8 bytes. The settings store hands the domain
// password back as its stored bytes, one character per byte; taking those
// bytes again keeps non-Latin letters intact instead of encoding them twice.
QByteArray passwordBytes(const QString& password)
{
    const QByteArray bytes = password.toLatin1();
    const bool byteForByte = QString::fromLatin1(bytes) == password;
    if (byteForByte && QString::fromUtf8(bytes).toUtf8() == bytes)
        return bytes;
    return password.toUtf8();
}

} // namespace

bool UpdateUsersDomainId::apply(QSqlDatabase* db)
{
    if (!ServerSettings::getUseDomainAuth())
        return true;

    const QStringList account = ServerSettings::getDomainLogin().split(QLatin1Char('/'));
    const bool hasAccount = account.size() == 2;
    // Empty texts, not NULL, when the setting holds no "dn/login" pair.
    const QString dn = hasAccount ? account.at(0) : QStringLiteral("");
    const QString login = hasAccount ? account.at(1) : QStringLiteral("");
    const QByteArray password = passwordBytes(ServerSettings::getDomainPassword()).toBase64();

    QSqlRecord domain;
    domain.append(recordField(QStringLiteral("name"), ServerSettings::getDomainName()));
    domain.append(recordField(QStringLiteral("dn"), dn));
    domain.append(recordField(QStringLiteral("login"), login));
    domain.append(recordField(QStringLiteral("password"), password));

    const QSharedPointer<ISmetaDb> sdb = StorageSchema::smetaDb(db);
    if (!sdb->insertRecord(QStringLiteral("domains"), domain))
        return false;
    return sdb->updateField(QStringLiteral("users"), QStringLiteral("domain_id"), sdb->lastInsertId(), QString());
}
