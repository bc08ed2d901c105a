#pragma once

#include "Commands/icommandsfactory.h"
#include "Commands/command.h"

// "command::is_alive": the client's keep-alive. The frame's session check
// keeps the session from the idle sweep, or tells the client that its
// session is gone; a live session is answered "command::is_alive".
class IsAliveCommand : public Command
{
    Q_OBJECT

public:
    void execute() override;
};

class IsAliveCommandFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override;
    // A keep-alive for a gone session is routine, not an error worth a log
    // line.
    bool logsInvalidSession() const override;
};
