#pragma once

#include "Commands/command.h"
#include "Commands/icommandsfactory.h"

// "command::check_doc_path": the id of the document at a path (blanks
// around it do not count), -1 when no document has it.
class CheckDocPathCommand : public Command
{
    Q_OBJECT

public:
    explicit CheckDocPathCommand(const QString& path);

    void execute() override;

private:
    const QString m_path;
};

class CheckDocPathCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override;
};
