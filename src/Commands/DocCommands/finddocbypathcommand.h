#pragma once

#include "Commands/command.h"
#include "Commands/icommandsfactory.h"

// "command::find_doc_by_path": the folder that holds the document at a path
// (blanks around it do not count), with the document selected, as
// "command::doc_by_path_found"; "information::error" (10 not found, 11 no
// access) when the user cannot see it there, the tab left open.
class FindDocByPathCommand : public Command
{
    Q_OBJECT

public:
    explicit FindDocByPathCommand(const QString& path);

    void execute() override;

private:
    const QString m_path;
};

class FindDocByPathCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override;
};
