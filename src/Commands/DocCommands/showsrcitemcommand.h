#pragma once

#include "Commands/command.h"
#include "Commands/icommandsfactory.h"

// "command::show_src_item": the folder that holds a link's source, with the
// source selected; "information::error" (10 not found, 11 no access) when
// the user cannot see it there, the source's tab then closed.
class ShowSrcItemCommand : public Command
{
    Q_OBJECT

public:
    explicit ShowSrcItemCommand(qint64 docId);

    void execute() override;

private:
    const qint64 m_docId;
};

class ShowSrcItemCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override;
};
