#pragma once

#include "Commands/command.h"
#include "Commands/ifilecommandsfactory.h"
#include "records/conclusioninfo.h"

// "command::create_conclusion", at the end of an upload: the uploaded file
// becomes version 1 of a new conclusion under the checked item parent_id,
// written with its recipients, approvers and a history event on the parent
// as one transaction before the answer. The approvers other than the author
// are asked by mail to reconcile it. The parent must be cached, readable by
// the user and open to the user's conclusion rights on it
// ("command::access_denied" otherwise); a failed write answers
// code 4. The upload is removed whenever it is not put in place.
class CreateConclusionCommand : public Command
{
    Q_OBJECT

public:
    CreateConclusionCommand(const ConclusionInfo& conclusion, const QString& filePath);

    void execute() override;

private:
    ConclusionInfo m_conclusion;
    const QString m_filePath;
};

class CreateConclusionCmdFactory : public IFileCommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request, const QString& filePath) override;
    SessionSource sessionSource() const override;
};
