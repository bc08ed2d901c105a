#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>

typedef struct ldap LDAP;

// One connection to a directory server through OpenLDAP's client library, in
// the steps the domain features take: initialise with a host, set the
// options, connect, secure, bind, search. Each step returns false on failure
// and leaves the library's result code in lastError(); the connection is
// released when the object goes. Certificate checks follow the library's own
// settings (ldap.conf, LDAPTLS_CACERT) and are never turned off.
//
// Every call blocks, so the server makes them on a worker thread; the options
// bound how long a silent server can hold one (ServerSettings::getLdapTimeoutMs).
class LdapConnection
{
public:
    static constexpr int kDefaultPort = 389;
    // The port of LDAP over TLS from the first byte ("ldaps").
    static constexpr int kTlsPort = 636;

    LdapConnection();
    ~LdapConnection();

    // host, or host:port (kDefaultPort when absent).
    bool init(const QString& host);
    // Protocol version 3, no size limit, no referral chasing, the time-outs.
    bool setOptions();
    bool connectServer();
    // TLS before any bind: StartTLS on a plain port; nothing more where the
    // connection is "ldaps" already. False when the server refuses it or its
    // certificate does not pass.
    bool startTls();
    bool isTls() const { return m_tls; }
    // A simple bind. An empty password is refused here: servers take a name
    // with no password as an anonymous bind that "succeeds". Without TLS it
    // is refused too (LDAP_CONFIDENTIALITY_REQUIRED) unless plain binds are
    // allowed.
    bool bind(const QString& name, const QByteArray& password);
    // An anonymous bind, which carries no secret and so goes with or without
    // TLS: true when the directory answered it, whatever it said.
    bool probeBind();
    // Taken from ServerSettings::getLdapAllowPlainBind() when made.
    void setAllowPlainBind(bool allow) { m_allowPlainBind = allow; }
    bool allowsPlainBind() const { return m_allowPlainBind; }
    // The names of the entries that the subtree search under base finds; no
    // attributes are fetched.
    bool searchNames(const QString& base, const QString& filter, QStringList* names);

    // One entry of a search: the first value of each asked attribute that
    // the entry has, keyed by the name as asked.
    using Entry = QHash<QString, QString>;
    // A subtree search under base fetched in pages of pageSize entries (the
    // paged-results control), each page within the connection's time-out;
    // onEntry hears every entry in the order received. False when a page
    // could not be had: the entries of the pages before it have been heard.
    bool searchPaged(const QString& base, const QString& filter, const QStringList& attributes, int pageSize,
                     const std::function<void(const Entry&)>& onEntry);

    int lastError() const { return m_lastError; }
    QString lastErrorText() const;
    // The server answered the last bind that its name and password do not
    // match (a locked or expired account too, as directories say it, with
    // the reason in diagnosticMessage()).
    bool credentialsRefused() const;
    // The last call got an answer (isAnswer).
    bool wasAnswered() const { return isAnswer(m_lastError); }
    // A result the server gave that it can give now (not busy, unavailable
    // or out of time), success or not; false for the library's own failures
    // (no connection, no answer in time).
    static bool isAnswer(int result);
    static constexpr int kInvalidCredentials = 49;
    // The text the server sent with its last result; empty when none.
    QString diagnosticMessage() const;

    // "ldap://host:port" for a domain's host text; "ldaps://host:636" when it
    // names that port.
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
    int m_timeoutMs = 0;
    bool m_tls = false;
    bool m_allowPlainBind = false;
};
