#pragma once

#include "Commands/command.h"
#include "Commands/icommandsfactory.h"

// "command::folder_data_bread_crumbs": a folder, opened as
// "command::get_folder_data" opens it, with the child selected that lies on
// the way down to the current document. A folder the session may not read is
// refused as get_folder_data refuses it. A current document that does not
// lie below the folder, or that the session may not read, is refused with
// "information::error" code 10. The
// listing is made off the command's thread, as get_folder_data makes it.
class GetFolderDataBreadCrumbsCommand : public Command
{
    Q_OBJECT

public:
    GetFolderDataBreadCrumbsCommand(qint64 destId, qint64 currentId);

    void execute() override;

private:
    qint64 m_folderId;
    const qint64 m_currentId;
};

class GetFolderDataBreadCrumbsCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override;
};
