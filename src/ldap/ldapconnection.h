#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

typedef struct ldap LDAP;

// One connection to a directory server through OpenLDAP's client library, in
// the steps the domain features take: initialise with a host, set the
// options, connect, bind, search. Each step returns false on failure and
// leaves the library's result code in lastError(); the connection is released
// when the object goes. Certificate checks, where TLS is used, follow the
// library's own settings (ldap.conf, LDAPTLS_CACERT) and are never turned off.
//
// Every call blocks; the options bound how long a silent server can hold one.
class LdapConnection
{
public:
    static constexpr int kDefaultPort = 389;
    static constexpr int kTimeoutSeconds = 10;

    LdapConnection() = default;
    ~LdapConnection();

    // host, or host:port (kDefaultPort when absent).
    bool init(const QString& host);
    // Protocol version 3, no size limit, no referral chasing, the time-outs.
    bool setOptions();
    bool connectServer();
    // A simple bind. An empty password is refused here: servers take a name
    // with no password as an anonymous bind that "succeeds".
    bool bind(const QString& name, const QByteArray& password);
    // The names of the entries that the subtree search under base finds; no
    // attributes are fetched.
    bool searchNames(const QString& base, const QString& filter, QStringList* names);

    int lastError() const { return m_lastError; }
    QString lastErrorText() const;

    // "ldap://host:port" for a domain's host text.
    static QString uri(const QString& host);
    // The search base of a dotted domain name: a.b.c gives DC=a,DC=b,DC=c.
    static QString searchBase(const QString& dottedName);
    // The name an account binds with: a distinguished name as it is, else
    // the account at the domain ("login@corp.local").
    static QString bindName(const QString& login, const QString& dottedName);
    // A value made safe to stand inside a search filter.
    static QString escapeFilterValue(const QString& value);

private:
    Q_DISABLE_COPY(LdapConnection)

    bool check(int result);

    LDAP* m_ld = nullptr;
    int m_lastError = 0;
};
