#pragma once

#include "Commands/icommandsfactory.h"
#include "Commands/command.h"

// "command::logout": journals the logout and ends the session, and with it
// the session's hold on the connection. A successful logout is not answered;
// an unknown session gets "command::session_not_found".
class LogoutCommand : public Command
{
    Q_OBJECT

public:
    void execute() override;
};

class LogoutCommandFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override;
};
