#pragma once

#include "Commands/icommandsfactory.h"
#include "Commands/command.h"
#include "Commands/CoreCommands/directorychecks.h"
#include "DocAttributeMgr/docattributeinfo.h"
#include "records/loginrequestinfo.h"

#include "records/logindata.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QList>
#include <QPointer>

#include <memory>

class AccessHistoryRecord;
class SessionUserInfo;
class UserInfo;

// "command::login": checks the client's version and protocol, authenticates
// the user, registers the session, binds it to the connection and answers
// with everything the client needs, or with "information::error" and the
// refusal's code. A login past its user's cap of connections on its channel
// (LoginPlace) gets no answer and makes nothing: its connection is closed.
// Refused authentications and blocked users are journalled (a wrong password
// of an existing account under that account, a name no account has as an
// unknown login), and so is each successful login, past the few a second
// counted into one row; repeated refusals of one login from one place are
// throttled (LoginThrottle). Past the checks of its form, a login waits in
// its account's turn (LoginTurns), first there when it comes from one of the
// person's desks, and finishes later; one whose connection has gone by then
// is dropped unanswered.
//
// A domain login needs the directory's password unless the site trusts its
// clients (ServerSettings::getDomainLoginTrustClient). The directory is asked
// on a worker thread (DirectoryChecks): the command then finishes later,
// answering from the completion on its own thread. The checks go in the
// order of evidence, the host that has shown least first, so the checks of
// hosts that keep guessing never stand before another user's login; a check
// whose connection has gone by its turn never reaches the directory: its
// login is not answered and counts for nothing. A login whose password is
// not checked (its login paused at its place after wrong passwords, its
// account's failed binds at their bound, the checks before it filling the
// directory's wait, or a directory that could not be asked or gave no
// answer) is answered NotChecked, never as a wrong password, counts against
// no one, and its journal row names the account, when there is one, and
// says why it was not checked. A directory that answers that the account may
// not log in now (disabled, locked) is answered UserBlocked, its answer in
// the row. Journal rows and the session carry the connection's own address,
// never the "ip" the client claims.
class LoginCommand : public Command
{
    Q_OBJECT

public:
    // Refusal codes of "information::error".
    enum Refusal {
        WrongVersion = 6,
        WrongPassword = 1,
        UserBlocked = 13,
        // The password was not checked: clients know the code as the one
        // of a server still filling its caches, and say to try again
        // shortly, which is what this asks of the person.
        NotChecked = 14,
    };
    static constexpr int kProtocolVersion = 10;
    static constexpr int kVersionCheckedClientType = 1;
    // Successful logins journalled row by row within a second, over every
    // account together: an office arriving in the morning, a person
    // starting each of his client products at once; the rest of the
    // second's are counted into one row, by account.
    static constexpr int kLoginRowsPerSecond = 20;

    explicit LoginCommand(const LoginRequestInfo& request);

    void execute() override;

    // The version stamp a client of type 1 must send: "202201".
    static QString expectedVersion();

    // The name of the first text of the request over its bound, or an empty
    // text when all are short enough.
    static QString overlongText(const LoginRequestInfo& request);

    // For the service's stop: drops the directory checks not yet begun (their
    // logins get no answer), refuses new ones until resumeDirectoryChecks()
    // and waits for those under way, each of which ends within its
    // ldap_timeout_ms; false when one still runs at the deadline.
    static bool waitForDirectoryChecks(QDeadlineTimer deadline);
    // For the service's start.
    static void resumeDirectoryChecks();
    // Starts the directory checks' threads now and keeps them (HeldThreads).
    static void holdDirectoryThreads();
    // For the service's start, before the channels open: the throttle is
    // given the people's desks stored before, and stores those it learns.
    static void recallKnownDesks();
    // Whether peer is a desk of the person of the account a login names.
    static bool isDesk(const QString& login, const QString& systemLogin, const QString& domain,
                       const QHostAddress& peer);
    // How many threads the directory checks hold.
    static int directoryThreads();

private:
    enum class Check { Accepted, Refused, AskDirectory };
    // Why a password was not checked, or (DirectoryDeclined) was and did not
    // matter.
    enum class Unchecked { Paused, AccountBound, DirectoryBusy, DirectoryUnanswered, DirectoryDeclined };

    // Counts the login for its domain account's order at the directory.
    void noteDirectoryAttempt();
    // The login's work, in its account's turn.
    void proceed();
    Check authenticate(LoginData* data);
    void askDirectory(qint64 domainId);
    void directoryAnswered(DirectoryChecks::Answer answer);
    void refuseUnchecked(Unchecked why);
    void refuseAuthentication();
    void refuseDeclined();
    void acceptAuthentication();
    void refuse(int code);
    void journalRefusal(const UserInfo& user) const;
    void journalWrongPassword() const;
    // The row of a refusal of the existing account the login names (in
    // account, as refusedAccount gives it), with its id and the action;
    // false, the row of an unknown login written instead, for a name no
    // account has.
    bool accountRefusal(int action, AccessHistoryRecord* record, QString* account) const;
    // The row of a refusal whose password was not checked: the account's, or
    // that of a name no account has.
    void journalUnchecked(Unchecked why) const;
    // A refused login's row as far as every refusal fills it.
    AccessHistoryRecord refusalRecord() const;
    // The existing account a refusal names, in lower case; empty for a name
    // no account has.
    QString refusedAccount(const UserInfo& user) const;
    // The full login the request names (UsersCache::getFullLogin's form).
    QString namedLogin() const;
    void fillRoot(SessionUserInfo& session, const UserInfo& user) const;
    // The login as the journal names a refused one, cut to its bound.
    QString journalLogin() const;
    // The account that is checked: what the throttle counts against.
    QString checkedLogin() const;
    // The domain account whose binds are counted across every address.
    QString directoryAccount() const;

    const LoginRequestInfo m_request;
    LoginData m_data;
    qint64 m_domainId = 0;
    // Set by execute(); null once the connection has closed.
    QPointer<QIODevice> m_connection;
    // The connection's own address, not the "ip" the client claims.
    QString m_peer;
    // The login comes from a desk of its account (LoginThrottle::isDesk).
    bool m_atDesk = false;
    // What the directory said of a bind it declined.
    std::shared_ptr<QString> m_directorySaid;
};

class LoginCommandFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override;
};
