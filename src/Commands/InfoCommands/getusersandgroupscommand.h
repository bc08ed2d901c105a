#pragma once

#include "Commands/command.h"
#include "Commands/icommandsfactory.h"

// "command::get_users_and_groups": the users cache's prepared users document
// (companies, groups, users, roles), or only its version when the client
// holds that version already.
class GetUsersAndGroupsCommand : public Command
{
    Q_OBJECT

public:
    explicit GetUsersAndGroupsCommand(const QString& version);

    void execute() override;

private:
    const QString m_version;
};

class GetUsersAndGroupsCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override;
};
