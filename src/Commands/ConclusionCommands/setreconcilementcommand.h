#pragma once

#include "Commands/command.h"
#include "Commands/icommandsfactory.h"

#include <QString>

// "command::set_reconcilement": the session user's answer to a conclusion
// (0 waiting, 1 agreed, 2 refused) with a comment, dated today. Only an
// approver of a cached conclusion answers, with one of the three results
// (code 12 otherwise, nothing written). Each time the answers move the
// conclusion into agreed or refused its author is told by mail. It replies
// once the write's outcome is known, and finishes later.
class SetReconcilementCommand : public Command
{
    Q_OBJECT

public:
    SetReconcilementCommand(qint64 id, int result, const QString& comment);

    void execute() override;

private:
    const qint64 m_id;
    const int m_result;
    const QString m_comment;
};

class SetReconcilementCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override;
};
