#pragma once

#include "Commands/command.h"
#include "Commands/icommandsfactory.h"

// "command::get_specific_folder": every document of one kind in the user's
// part of the tree that the user may read and that no status locks against
// deletion.
class GetSpecificFolderCommand : public Command
{
    Q_OBJECT

public:
    explicit GetSpecificFolderCommand(int kind);

    void execute() override;

private:
    const int m_kind;
};

class CreateGetSpecificFolderCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override;
};
