#pragma once

#include "Commands/command.h"
#include "Commands/icommandsfactory.h"

// "command::get_filials": the branches (groups) of the one company named by
// the setting of the branches' company. The request carries no session: it
// acts under the session logged in on its connection.
class GetFilialsCommand : public Command
{
    Q_OBJECT

public:
    void execute() override;
};

class GetFilialsCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override;
};
