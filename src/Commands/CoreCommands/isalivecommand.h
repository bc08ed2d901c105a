#pragma once

#include "Commands/icommandsfactory.h"
#include "Commands/command.h"

// "command::is_alive": the client's keep-alive. Keeps the session from the
// idle sweep and tells the client whether its session still exists.
class IsAliveCommand : public Command
{
    Q_OBJECT

public:
    explicit IsAliveCommand(const QString& sessionId);

    void execute() override;

private:
    const QString m_sessionId;
};

class IsAliveCommandFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
};
