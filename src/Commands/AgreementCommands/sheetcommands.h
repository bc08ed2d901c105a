#pragma once

#include "Commands/AgreementCommands/agreementcommand.h"
#include "agreements/agreementfileinfo.h"
#include "records/agreementinfo.h"
#include "records/docinfo.h"

#include <QStringList>

// The row edits of a document's approval sheet. Each request's statements run
// in one transaction: any failure rolls them all back and answers code 4.
// They need the write bit on the document; removing an attached document
// also the right to delete it.

// "command::create_agreement": a stage or an approver row. Position 1 puts an
// approver after the last one of its stage, any other position shifts those
// at and after it; a stage at or before the client's stage count shifts the
// later stages and renumbers their "Этап N" captions.
class CreateAgreementCommmand : public AgreementCommand
{
    Q_OBJECT

public:
    explicit CreateAgreementCommmand(const QDomElement& request);
    void execute() override;

private:
    AgreeDocInfo m_row;
    qint32 m_stages = 0;
};

// "command::delete_agreements": approver rows ("idWork") and whole stages
// ("numStages") with their attachment rows; the later stages close up.
// Approver ids that are not rows of the document change nothing.
class DeleteAgreementsCommand : public AgreementCommand
{
    Q_OBJECT

public:
    explicit DeleteAgreementsCommand(const QDomElement& request);
    void execute() override;

private:
    QStringList m_stages;
    QStringList m_workers;
    // False for a list of more rows than a sheet holds, left unsplit.
    bool m_listsFit;
    qint64 m_docId = 0;
};

// "command::update_doc_comment_agreement": the comment of one row of the
// document's sheet.
class UpdateCommentAgreementCommand : public AgreementCommand
{
    Q_OBJECT

public:
    explicit UpdateCommentAgreementCommand(const QDomElement& request);
    void execute() override;

private:
    AgreementInfo m_row;
};

// "command::remove_doc_agreement": one document attached to an approver's
// answer; the attached document leaves the tree without history.
class RemoveDocAgreementCommand : public AgreementCommand
{
    Q_OBJECT

public:
    explicit RemoveDocAgreementCommand(const QDomElement& request);
    void execute() override;

private:
    AgreementFileInfo m_file;
};

// "command::change_version_stage_agreement": the version a stage row of the
// document approves.
class ChangeVersionStageAgreementCommand : public AgreementCommand
{
    Q_OBJECT

public:
    explicit ChangeVersionStageAgreementCommand(const QDomElement& request);
    void execute() override;

private:
    AgreementInfo m_row;
};

// The one approval command whose done line carries its milliseconds.
class CreateAgreementCmdFactory : public AgreementCmdFactory<CreateAgreementCommmand, SessionSource::Request>
{
public:
    QString name() override { return QStringLiteral("command::create_agreement"); }
    CommandLogForm logForm() const override { return CommandLogForm::Timed; }
};

class DeleteAgreementsCmdFactory : public AgreementCmdFactory<DeleteAgreementsCommand, SessionSource::Request>
{
public:
    QString name() override { return QStringLiteral("command::delete_agreements"); }
};

class UpdateCommentsAgreementCmdFactory
    : public AgreementCmdFactory<UpdateCommentAgreementCommand, SessionSource::Request>
{
public:
    QString name() override { return QStringLiteral("command::update_doc_comment_agreement"); }
};

class RemoveDocAgreementCmdFactory : public AgreementCmdFactory<RemoveDocAgreementCommand, SessionSource::Request>
{
public:
    QString name() override { return QStringLiteral("command::remove_doc_agreement"); }
};

class ChangeVersionStageAgreementCmdFactory
    : public AgreementCmdFactory<ChangeVersionStageAgreementCommand, SessionSource::Request>
{
public:
    QString name() override { return QStringLiteral("command::change_version_stage_agreement"); }
};
