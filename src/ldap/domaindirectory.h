#pragma once

#include <QByteArray>
#include <QString>

struct DomainInfo;
class LdapConnection;

// What the server asks of a domain's directory about one account.
namespace DomainDirectory {

// The filter that finds one account by its account name; %1 is the escaped
// name.
extern const char* const kAccountFilter;

// Opens the connection every directory task starts from: initialised, set,
// connected, inside TLS (StartTLS, or "ldaps" on port 636) and bound as the
// domain's own account, anonymously when the domain names none. Without TLS
// it goes on in clear only where ServerSettings::getLdapAllowPlainBind()
// allows, and says so once per domain. Each failed step writes one
// ":DC_Err: " line.
bool connectToDomain(LdapConnection& connection, const DomainInfo& domain);

// The step at which opening a domain's connection stopped, numbered as the
// domain synchronisation logs it ("Error code: "). A refused TLS counts as a
// failed connection.
enum ConnectStep {
    Connected = 0,
    InitFailed = 1,
    OptionsFailed = 2,
    ConnectFailed = 3,
    BindFailed = 4,
};
// connectToDomain, telling the step that failed.
ConnectStep openDomain(LdapConnection& connection, const DomainInfo& domain);

// What the directory said of an account's password.
enum class PasswordCheck {
    Accepted,   // it took the password
    Refused,    // it did not, or knows no one account of that name
    NotSent,    // it could not be asked: the password never reached it
    Unanswered, // the password went out, and no answer on it came back
    Declined,   // it answered, but neither took nor refused the password: the
                // account may not log in now (disabled, locked, expired, a
                // password to change, not at this time or workstation)
};

// What a bind that did not pass says of the password: the directory's
// result code and the text it sent with it.
PasswordCheck bindFailure(int result, const QString& diagnostic);

// Accepted when the directory of the domain knows exactly one account of that
// name and takes the password for it: the server binds with the domain's own
// account, finds the account's entry and binds as that entry. An empty
// password is never accepted. With probeFirst the password goes only once
// the directory has answered an anonymous bind on that connection (NotSent
// when it does not). answer, when given, receives what the directory said of
// a Declined bind. Each failed step of the directory writes one ":DC_Err: "
// line; no password is ever written.
PasswordCheck checkPassword(const DomainInfo& domain, const QString& accountName, const QByteArray& password,
                            bool probeFirst = false, QString* answer = nullptr);

} // namespace DomainDirectory
