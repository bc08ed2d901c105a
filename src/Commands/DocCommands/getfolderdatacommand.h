#pragma once

#include "Commands/command.h"
#include "Commands/icommandsfactory.h"

// "command::get_folder_data": a folder with what the user sees in it. A
// folder outside the user's root, or one that does not exist, opens the
// root instead; a special folder (below -1) lists its own documents.
class GetFolderDataCommand : public Command
{
    Q_OBJECT

public:
    explicit GetFolderDataCommand(qint64 folderId);

    void execute() override;

private:
    qint64 m_folderId;
};

class GetFolderDataCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override;
};
