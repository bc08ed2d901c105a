#pragma once

#include "Commands/CumulStatementCommands/statementcommand.h"
#include "Commands/icommandsfactory.h"
#include "records/docinfo.h"

#include <QMap>

// "command::create_cumulative_statement": a new statement document (kind 35)
// with its first version, under a folder the user may write (the root: as
// document 0 allows). It answers once the document is stored, with its path.
class CreateCumulativeStatement : public Command
{
    Q_OBJECT

public:
    explicit CreateCumulativeStatement(const ExpandedDocInfo& record);
    void execute() override;
    const ExpandedDocInfo& record() const { return m_record; }

private:
    void stored();

    ExpandedDocInfo m_record;
};

// "command::get_folder_cumul_statement": a folder's folders and statements
// (kind 35, for a grounding that stands in no statement yet) or its folders
// and the estimates that may still join a statement (kind 2).
class GetFolderDataCumulativeStatementCommand : public Command
{
    Q_OBJECT

public:
    GetFolderDataCumulativeStatementCommand(qint64 folderId, int type, const QString& grounding,
                                            const QString& estimateNumber, bool up);
    void execute() override;
    bool up() const { return m_up; }

private:
    qint64 m_folderId;
    int m_type;
    QString m_grounding;
    QString m_estimateNumber;
    bool m_up;
};

// "command::get_estimates_cumul_statement": the estimates among the ids and
// below the listed folders that the session may read.
class GetEstimatesDataCumulativeStatementCommand : public Command
{
    Q_OBJECT

public:
    explicit GetEstimatesDataCumulativeStatementCommand(const QList<qint64>& ids);
    void execute() override;
    const QList<qint64>& ids() const { return m_ids; }

private:
    QList<qint64> m_ids;
};

// "command::create_estimates_cumul_statement": the client's rows join the
// statement as pending rows. No answer once stored.
class CreateEstimatesCumulativeStatementCommand : public StatementCommand
{
    Q_OBJECT

public:
    CreateEstimatesCumulativeStatementCommand(const Rows& rows, qint64 statementId);
    void execute() override;
    const Rows& rows() const { return m_rows; }
    qint64 statementId() const { return m_statementId; }

private:
    Rows m_rows;
    qint64 m_statementId;
};

// "command::update_cumul_statement": cell edits, the pending rows taken
// over and, asked for and with rows changed, a new statement version.
class UpdateCumulStateCommand : public StatementCommand
{
    Q_OBJECT

public:
    using Edits = QMap<qint64, QMap<int, QString>>;
    UpdateCumulStateCommand(qint64 statementId, bool newVersion, const Edits& edits);
    void execute() override;
    bool newVersion() const { return m_newVersion; }
    const Edits& edits() const { return m_edits; }

private:
    qint64 m_statementId;
    bool m_newVersion;
    Edits m_edits;
};

// "command::show_changes_cumul_statement": the statement's previous version.
class ShowChangesCumulStateCommand : public StatementCommand
{
    Q_OBJECT

public:
    explicit ShowChangesCumulStateCommand(qint64 statementId);
    void execute() override;

private:
    qint64 m_statementId;
};

class CreateCumulativeStatementCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    Command* createRefused() override;
    SessionSource sessionSource() const override { return SessionSource::Request; }
};

class GetFolderDataCumulativeStatementCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override { return SessionSource::Request; }
};

class GetEstimatesDataCumulativeStatementCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    Command* createRefused() override;
    SessionSource sessionSource() const override { return SessionSource::Request; }
};

class CreateEstimatesCumulativeStatementCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    Command* createRefused() override;
    SessionSource sessionSource() const override { return SessionSource::Request; }
};

class UpdateCumulStateCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    Command* createRefused() override;
    SessionSource sessionSource() const override { return SessionSource::Request; }
};

class ShowChangesCumulStateCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override { return SessionSource::Request; }
};
