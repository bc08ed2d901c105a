#pragma once

#include "Commands/command.h"
#include "Commands/icommandsfactory.h"

// "command::get_folder_structure": every document below a folder that the
// user may read and that no status locks against deletion, for the client's
// choice of what to act on. The top asked for by a user with a root means
// that root. A document the session may not read is refused as
// "command::get_folder_data" refuses it.
class GetFolderStructureCommand : public Command
{
    Q_OBJECT

public:
    explicit GetFolderStructureCommand(qint64 folderId);

    void execute() override;

private:
    qint64 m_folderId;
};

class GetFolderStructureCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override;
};
