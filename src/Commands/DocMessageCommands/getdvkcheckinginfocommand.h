#pragma once

#include "Commands/command.h"
#include "Commands/icommandsfactory.h"

// "command::get_doc_dvk_checking_info": the document's messages that the
// user may see, with their files, and its DVK checking record. While the
// checking is off the record proposes as counterpart a former checker of the
// document who still may check; nothing is stored. Needs read access to the
// document.
class GetDvkCheckingInfoCommand : public Command
{
    Q_OBJECT

public:
    explicit GetDvkCheckingInfoCommand(qint64 docId);
    ~GetDvkCheckingInfoCommand() override;

    void execute() override;

protected:
    QString logName() const override;
    bool logsUserId() const override;

private:
    const qint64 m_docId;
};

class GetDocDvkCheckingInfoCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override;
};
