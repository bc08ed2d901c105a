#pragma once

#include "Commands/command.h"
#include "Commands/icommandsfactory.h"
#include "SQL/queuedwrite.h"

// A document's download password replaced: a user with write access
// presents the current one, an administrator needs neither. Answers 0 once
// stored, -1 for a wrong old password, -2 for an unknown document or one
// the user may not write.
class ChangePasswordCommand : public Command
{
    Q_OBJECT

public:
    enum Result { Changed = 0, WrongPassword = -1, NotAllowed = -2 };

    ChangePasswordCommand(qint64 docId, const QString& oldPassword, const QString& newPassword);

    void execute() override;

private:
    qint64 m_docId;
    QString m_oldPassword;
    QString m_newPassword;
};

class ChangePasswordCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override;
};
