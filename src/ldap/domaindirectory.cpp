/*
 * Opens directory connections for a domain and checks account passwords over them. openDomain
 * takes a connection through its steps in a fixed order, stops at the first that fails and names
 * it; connectToDomain reduces that to a yes or no. checkPassword builds on it: the domain's own
 * bind comes first, then a search turns the account name into an entry name, and a second bind on
 * the same connection tries the account's password. The result keeps apart a password that was
 * judged, one that was never sent and one that got no verdict.
 */
#include "ldap/domaindirectory.h"

#include "ldap/domaininfo.h"
#include "ldap/ldapconnection.h"
#include "logging.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSet>

namespace {

// Said once per domain and process, not at every login.
void noteClearBinds(const QString& domainName)
{
    // Logins may run on several threads, so the set shared by the whole process is read and
    // changed under one lock. It lasts as long as the process.
    static QMutex mutex;
    static QSet<QString> noted;
    QMutexLocker locker(&mutex);
    if (noted.contains(domainName))
        return;
    noted.insert(domainName);
    LOG_ERR << DC_ERR << "no TLS with the directory, its binds go in clear (ldap_allow_plain_bind):" << domainName;
}

// The order matters: the options need the handle that init makes, and the time-outs among them
// must be set before the connection is opened. Nothing is bound here, so no password is involved
// yet.
DomainDirectory::ConnectStep openConnection(LdapConnection& connection, const DomainInfo& domain)
{
    LOG_DBG << "ldap_init";
    if (!connection.init(domain.name)) {
        LOG_ERR << DC_ERR << "ldap_init failed:" << connection.lastError();
        return DomainDirectory::InitFailed;
    }
    if (!connection.setOptions()) {
        LOG_ERR << DC_ERR << "SetOption error:" << connection.lastError();
        return DomainDirectory::OptionsFailed;
    }
    if (!connection.connectServer()) {
        LOG_ERR << DC_ERR << "ldap_connect failed:" << connection.lastError()
                << qPrintable(connection.lastErrorText()) << domain.name;
        return DomainDirectory::ConnectFailed;
    }
    LOG_DBG << "ldap_connect";
    return DomainDirectory::Connected;
}

// A password goes to the directory only inside TLS. Where the site allows
// clear binds, a directory that takes no StartTLS is asked again on a fresh
// connection, as a failed StartTLS leaves the first one unusable.
DomainDirectory::ConnectStep openSecured(LdapConnection& connection, const DomainInfo& domain)
{
    // A failure at this point has nothing to do with TLS, so it is passed on and no second attempt
    // in clear is made.
    const DomainDirectory::ConnectStep opened = openConnection(connection, domain);
    if (opened != DomainDirectory::Connected)
        return opened;
    // True at once for an "ldaps" connection, which never gets to the fallback below.
    if (connection.startTls())
        return DomainDirectory::Connected;
    if (!connection.allowsPlainBind()) {
        LOG_ERR << DC_ERR << "StartTLS failed:" << connection.lastError() << qPrintable(connection.lastErrorText())
                << domain.name;
        return DomainDirectory::ConnectFailed;
    }
    noteClearBinds(domain.name);
    // init releases the failed handle before it makes a new one, so the same object can be used
    // again. StartTLS is not tried a second time.
    return openConnection(connection, domain);
}

QString answerText(const LdapConnection& connection)
{
    // simplified() folds line breaks and runs of spaces, which keeps the server's text on one log
    // line.
    const QString diagnostic = connection.diagnosticMessage().simplified();
    // The error text with its code in brackets, then a colon and the server's own text if it sent
    // one.
    const QString text = QStringLiteral("%1 (%2)").arg(connection.lastErrorText()).arg(connection.lastError());
    return diagnostic.isEmpty() ? text : text + QStringLiteral(": ") + diagnostic;
}

} // namespace

namespace DomainDirectory {

ConnectStep openDomain(LdapConnection& connection, const DomainInfo& domain)
{
    const ConnectStep opened = openSecured(connection, domain);
    if (opened != Connected)
        return opened;
    // With no login the connection stays unbound, which the directory treats as anonymous.
    if (domain.login.isEmpty())
        return Connected;
    // A login stored with an empty password ends here as BindFailed, because bind refuses it
    // without asking the server.
    if (!connection.bind(LdapConnection::bindName(domain.login, domain.dn), domain.password)) {
        LOG_ERR << DC_ERR << "ldap_bind_s failed:" << connection.lastError()
                << qPrintable(connection.lastErrorText()) << domain.name;
        return BindFailed;
    }
    LOG_DBG << "ldap_bind_s";
    return Connected;
}

bool connectToDomain(LdapConnection& connection, const DomainInfo& domain)
{
    return openDomain(connection, domain) == Connected;
}

// The sub-codes a domain controller puts in the text of an invalid
// credentials result when the password is not what kept the account out.
PasswordCheck bindFailure(int result, const QString& diagnostic)
{
    // The word boundaries make the number match as a whole: "data 533," is found, "data 5330" is
    // not.
    static const QRegularExpression condition(QStringLiteral("\\bdata (530|531|532|533|701|773|775)\\b"),
                                              QRegularExpression::CaseInsensitiveOption);
    // Result 49 with "data 533" in its text is Declined; 49 with none of the listed codes, or with
    // no text at all, is Refused.
    if (result == LdapConnection::kInvalidCredentials)
        return condition.match(diagnostic).hasMatch() ? PasswordCheck::Declined : PasswordCheck::Refused;
    // Other codes say nothing against the password. Busy (51) or a negative library failure gives
    // Unanswered, any other answer Declined.
    return LdapConnection::isAnswer(result) ? PasswordCheck::Declined : PasswordCheck::Unanswered;
}

const char* const kAccountFilter = "(&(objectCategory=person)(objectClass=user)(sAMAccountName=%1))";

PasswordCheck checkPassword(const DomainInfo& domain, const QString& accountName, const QByteArray& password,
                            bool probeFirst, QString* answer)
{
    // Settled before a connection is opened, so such a login costs the directory nothing.
    if (password.isEmpty() || accountName.isEmpty())
        return PasswordCheck::Refused;
    LdapConnection connection;
    if (!connectToDomain(connection, domain))
        return PasswordCheck::NotSent;

    // The name comes from whoever logs in; unescaped, a "*" in it would match other accounts.
    const QString filter =
        QString::fromLatin1(kAccountFilter).arg(LdapConnection::escapeFilterValue(accountName));
    QStringList names;
    // Until the account's own bind further down, each failure of the directory is NotSent: the
    // account's password has not left the server.
    if (!connection.searchNames(LdapConnection::searchBase(domain.dn), filter, &names)) {
        LOG_ERR << DC_ERR << "account search failed:" << connection.lastError()
                << qPrintable(connection.lastErrorText()) << domain.name;
        return PasswordCheck::NotSent;
    }
    // Two entries of one account name: neither is taken on a guess.
    if (names.size() != 1) {
        // Only a debug line, since a mistyped account name is no failure of the directory.
        LOG_DBG << "domain account not found or not unique:" << names.size() << "entries, domain:" << domain.name;
        return PasswordCheck::Refused;
    }
    // Binds of this directory went unanswered lately: no password goes
    // until it answers one that carries none.
    if (probeFirst && !connection.probeBind()) {
        LOG_ERR << DC_ERR << "anonymous bind not answered:" << connection.lastError()
                << qPrintable(connection.lastErrorText()) << domain.name;
        return PasswordCheck::NotSent;
    }
    // This bind replaces the identity of the domain's account on the connection, which is not used
    // for anything else afterwards.
    if (connection.bind(names.first(), password))
        return PasswordCheck::Accepted;
    // Code and text both belong to the latest call, so they are read before anything else is asked
    // of the connection.
    const PasswordCheck failure = bindFailure(connection.lastError(), connection.diagnosticMessage());
    switch (failure) {
    case PasswordCheck::Refused:
        // A wrong password is routine, not a directory error.
        LOG_DBG << "domain bind refused:" << connection.lastError() << qPrintable(connection.lastErrorText());
        break;
    case PasswordCheck::Declined:
        LOG_DBG << "domain bind declined:" << answerText(connection);
        // The caller's string is written in this case alone and otherwise keeps what it held.
        if (answer)
            *answer = answerText(connection);
        break;
    default:
        LOG_ERR << DC_ERR << "account bind not answered:" << connection.lastError()
                << qPrintable(connection.lastErrorText()) << domain.name;
        break;
    }
    return failure;
}

} // namespace DomainDirectory
