#pragma once

#include "Commands/icommandsfactory.h"
#include "Commands/command.h"
#include "DocAttributeMgr/docattributeinfo.h"
#include "records/loginrequestinfo.h"

#include <QList>

struct LoginData;
class SessionUserInfo;
class UserInfo;

// "command::login": checks the client's version and protocol, authenticates
// the user, registers the session, binds it to the connection and answers
// with everything the client needs, or with "information::error" and the
// refusal's code. Refused authentications and blocked users are journalled;
// repeated refusals of one login from one address are throttled
// (LoginThrottle).
class LoginCommand : public Command
{
    Q_OBJECT

public:
    // Refusal codes of "information::error".
    enum Refusal {
        WrongVersion = 6,
        WrongPassword = 1,
        UserBlocked = 13,
    };
    static constexpr int kProtocolVersion = 10;
    static constexpr int kVersionCheckedClientType = 1;

    explicit LoginCommand(const LoginRequestInfo& request);

    void execute() override;

    // The version stamp a client of type 1 must send: "202201".
    static QString expectedVersion();

private:
    bool authenticate(LoginData* data) const;
    void refuse(int code);
    void journalRefusal(const UserInfo& user) const;
    void fillRoot(SessionUserInfo& session, const UserInfo& user) const;
    // The login as the journal names a refused one.
    QString journalLogin() const;
    // The account that is checked: what the throttle counts against.
    QString checkedLogin() const;
    QString peerAddress() const;

    const LoginRequestInfo m_request;
};

class LoginCommandFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
};
