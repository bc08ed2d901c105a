#pragma once

#include "Commands/command.h"
#include "Commands/icommandsfactory.h"

#include <QList>

// "command::delete_conclusion": deletes conclusions with their rows and
// files and records each deletion on the checked item, in one transaction.
// A user without right 21 or 0 deletes only conclusions of their own: one
// of another's refuses the whole request and nothing is deleted. Ids the
// cache does not hold are skipped and still echoed, so the client drops
// them. It replies once the write's outcome is known, and finishes later.
class DeleteConclusionCommand : public Command
{
    Q_OBJECT

public:
    explicit DeleteConclusionCommand(const QList<qint64>& ids);

    void execute() override;

private:
    const QList<qint64> m_ids;
};

class DeleteConclusionCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    Command* createRefused() override;
    SessionSource sessionSource() const override;
};
