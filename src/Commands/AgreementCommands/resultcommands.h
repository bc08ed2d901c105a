#pragma once

#include "Commands/AgreementCommands/agreementcommand.h"
#include "records/agreementinfo.h"

// An approver's answer on a document's sheet. Both need read permission on
// the document and the row as the session user's own (right 0 aside); their
// statements run in one transaction.

// "command::change_result_agree_agreement": the approver's result, and the
// stage's result derived from all its approvers: reset (-2) when the result
// is reset, waiting (-1) while one waits, reopened (0) when nobody waits and
// not all agreed, agreed (2) when all agreed.
class ResulAgreeAgreementCommand : public AgreementCommand
{
    Q_OBJECT

public:
    explicit ResulAgreeAgreementCommand(const QDomElement& request);
    void execute() override;

private:
    AgreementInfo m_row;
};

// "command::update_ecp_agreement": sets or clears a signature mark. A mark
// agrees a row still without a result; the approver leaves the document's
// pending approvals with the approval subscription, or comes back to both
// on cancel. Only the signer, or a user with right 0, may sign.
class UpdateECPAgreementCommand : public AgreementCommand
{
    Q_OBJECT

public:
    explicit UpdateECPAgreementCommand(const QDomElement& request);
    void execute() override;

private:
    AgreementInfo m_row;
    QString m_signerName;
    qint64 m_signerId = 0;
    bool m_cancel = false;
};

class ResulAgreeAgreementCmdFactory
    : public AgreementCmdFactory<ResulAgreeAgreementCommand, SessionSource::Request>
{
public:
    QString name() override { return QStringLiteral("command::change_result_agree_agreement"); }
};

class UpdateECPAgreementCmdFactory : public AgreementCmdFactory<UpdateECPAgreementCommand, SessionSource::Request>
{
public:
    QString name() override { return QStringLiteral("command::update_ecp_agreement"); }
};
