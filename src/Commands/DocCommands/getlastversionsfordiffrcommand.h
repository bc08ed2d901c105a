#pragma once

#include "Commands/command.h"
#include "Commands/icommandsfactory.h"

// "command::get_last_versions_for_diff": the numbers of a document's two
// newest versions, newest first, for the client to compare; 0 and 0 while
// it has fewer than two. A document no longer cached is answered
// "command::delete_doc", so that the client drops it.
class GetLastVersionsForDiffrCommand : public Command
{
    Q_OBJECT

public:
    explicit GetLastVersionsForDiffrCommand(qint64 docId);

    void execute() override;

private:
    const qint64 m_docId;
};

class GetLastVersionsForDiffrCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override;
};
