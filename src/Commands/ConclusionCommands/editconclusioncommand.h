#pragma once

#include "Commands/command.h"
#include "Commands/icommandsfactory.h"
#include "DocMgr/docmgr.h"

// "command::edit_conclusion": renames a conclusion, replaces its mail list,
// takes approvers off and adds new ones. The request names the values it
// changes from; one that no longer matches, or an approver added who stays
// listed, is refused with code 12 and nothing is written. The editor needs
// the write bit on the checked item. The new approvers other than the
// editor are asked by mail to reconcile, the author is told when the edit
// settles the reconcilement, and the edit is recorded on the checked item.
// A conclusion the cache no longer holds is answered as deleted. It replies
// once the write's outcome is known, and finishes later.
class EditConclusionCommand : public Command
{
    Q_OBJECT

public:
    EditConclusionCommand(qint64 id, const DocMgr::ConclusionEdit& edit);

    void execute() override;

private:
    void finishEdit(const ConclusionInfo& conclusion, const QStringList& historyParams);

    const qint64 m_id;
    const DocMgr::ConclusionEdit m_edit;
};

class EditConclusionCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    Command* createRefused() override;
    SessionSource sessionSource() const override;
};
