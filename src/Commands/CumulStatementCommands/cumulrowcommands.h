#pragma once

#include "Commands/CumulStatementCommands/statementcommand.h"
#include "Commands/icommandsfactory.h"

// The commands on single rows and columns of a cumulative statement. Each
// checks the statement as the statement commands do, runs one document
// manager operation and answers with the columns the statement now shows.

// "command::remove_estimates_cumul_statement": an estimate, one of its
// parts, or a text row; the result code in "result_remove_code".
class RemoveEstimatesCumulativeStatementCommand : public StatementCommand
{
    Q_OBJECT

public:
    RemoveEstimatesCumulativeStatementCommand(qint64 rowId, qint64 statementId, int removeCode);
    void execute() override;

private:
    qint64 m_rowId;
    qint64 m_statementId;
    int m_removeCode;
};

// "command::get_estimates_for_connect": the columns of the statement (named,
// or found by the grounding) that an estimate of the kind may join; a
// statement the session may not read is answered as none found.
class GetEstimatesForConnectCommand : public Command
{
    Q_OBJECT

public:
    GetEstimatesForConnectCommand(const QString& grounding, const QString& statementName, int estimateType);
    void execute() override;

private:
    QString m_grounding;
    QString m_statementName;
    int m_estimateType;
};

// "command::create_text_row": a text column behind main column numProject.
class CreateTextRowCommand : public StatementCommand
{
    Q_OBJECT

public:
    CreateTextRowCommand(qint64 statementId, int numProject);
    void execute() override;

private:
    qint64 m_statementId;
    int m_numProject;
};

// "command::cut_and_paste_row": a main column moved behind another.
class CutAndPasteRowCommand : public StatementCommand
{
    Q_OBJECT

public:
    CutAndPasteRowCommand(qint64 statementId, int numForCut, int numForPaste);
    void execute() override;

private:
    qint64 m_statementId;
    int m_numForCut;
    int m_numForPaste;
};

// "command::create_connection": row id1's estimate put into row id2's column.
class CreateConnectionCommand : public StatementCommand
{
    Q_OBJECT

public:
    CreateConnectionCommand(qint64 statementId, qint64 id1, qint64 id2);
    void execute() override;

private:
    qint64 m_statementId;
    qint64 m_id1;
    qint64 m_id2;
};

// "command::break_connection": the part of the kind detached into a column
// of its own.
class BreakConnectionCommand : public StatementCommand
{
    Q_OBJECT

public:
    BreakConnectionCommand(qint64 statementId, qint64 rowId, int type);
    void execute() override;

private:
    qint64 m_statementId;
    qint64 m_rowId;
    int m_type;
};

#define ZIM_STATEMENT_ROW_FACTORY(Factory)                                                                             \
    class Factory : public ICommandsFactory                                                                            \
    {                                                                                                                  \
    public:                                                                                                            \
        QString name() override;                                                                                       \
        Command* create(const QDomElement& request) override;                                                          \
        SessionSource sessionSource() const override { return SessionSource::Request; }                               \
    };

ZIM_STATEMENT_ROW_FACTORY(RemoveEstimatesCumulativeStatementCmdFactory)
ZIM_STATEMENT_ROW_FACTORY(GetEstimatesForConnectCmdFactory)
ZIM_STATEMENT_ROW_FACTORY(CreateTextRowCmdFactory)
ZIM_STATEMENT_ROW_FACTORY(CutAndPasteRowCmdFactory)
ZIM_STATEMENT_ROW_FACTORY(CreateConnectionCmdFactory)
ZIM_STATEMENT_ROW_FACTORY(BreakConnectionCmdFactory)

#undef ZIM_STATEMENT_ROW_FACTORY
