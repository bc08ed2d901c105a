#pragma once

#include "Commands/command.h"
#include "Commands/icommandsfactory.h"

// "command::show_item": the folder that holds a document, with the document
// selected; "command::find_error" with the reason when the user cannot see
// it there.
class ShowItemCommand : public Command
{
    Q_OBJECT

public:
    explicit ShowItemCommand(qint64 docId);

    void execute() override;

private:
    const qint64 m_docId;
};

class ShowItemCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override;
};
