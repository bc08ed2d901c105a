#pragma once

#include "Commands/command.h"
#include "Commands/icommandsfactory.h"

// "command::get_attachments": what the user sees below a document, as a
// folder's listing shows it.
class GetAttachmentsFromStorage : public Command
{
    Q_OBJECT

public:
    explicit GetAttachmentsFromStorage(qint64 docId);

    void execute() override;

protected:
    QString logName() const override;

private:
    const qint64 m_docId;
};

class GetAttachmentsCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override;
};
