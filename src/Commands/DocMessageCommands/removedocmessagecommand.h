#pragma once

#include "Commands/command.h"
#include "Commands/icommandsfactory.h"

// "command::delete_doc_message": deletes a message with its files. Only its
// sender, or a user with right 0 or 15, may ("information::error" 12
// otherwise); a message that does not exist is answered all the same. The
// document's DVK checking record stays. It replies once the deletion's
// outcome is known, and finishes later.
class RemoveDocMessageCommand : public Command
{
    Q_OBJECT

public:
    explicit RemoveDocMessageCommand(qint64 messageId);
    ~RemoveDocMessageCommand() override;

    void execute() override;

protected:
    bool logsUserId() const override;

private:
    const qint64 m_messageId;
};

class RemoveDocMessageCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override;
};
