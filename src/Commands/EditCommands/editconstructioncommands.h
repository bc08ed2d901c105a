#pragma once

#include "Commands/command.h"
#include "Commands/icommandsfactory.h"
#include "SQL/queuedwrite.h"
#include "records/docchangeinfo.h"
#include "records/docinfo.h"

#include <QList>
#include <QStringList>

class SqlGroupCommand;

// A building's or a plan's fields edited by a change set, with the document
// row and its buildings_data or plans_data row in one transaction, the code
// made again where the code mask applies, one history entry with a triple
// per change, the answer and the journal. The two differ in their field
// codes and in which changes must prove their old value.
class ConstructionEditCommand : public Command
{
    Q_OBJECT

public:
    ConstructionEditCommand(qint64 docId, const QList<DocChangeInfo>& changes);

    void execute() override;

protected:
    // Applies one change to the command's copy and appends its triple;
    // false when its old value must match and does not.
    virtual bool applyChange(const DocChangeInfo& change) = 0;
    virtual void store(const QString& now, SqlGroupCommand* group) = 0;
    virtual QString answerText() = 0;
    // Whose permission decides.
    virtual qint64 permissionId() const { return m_docId; }

    // The triple of a change, values escaped.
    void appendTriple(int code, const QString& oldValue, const QString& newValue);
    // Text fields compared as text where the table says so.
    bool applyText(QString& field, const DocChangeInfo& change, bool compared);

    qint64 m_docId;
    QList<DocChangeInfo> m_changes;
    DocInfo m_doc;
    QStringList m_params;

private:
    void stored(QueuedWrite::Outcome outcome);
    void answer();
};

class EditBuildingCommand : public ConstructionEditCommand
{
    Q_OBJECT

public:
    using ConstructionEditCommand::ConstructionEditCommand;

protected:
    bool applyChange(const DocChangeInfo& change) override;
    void store(const QString& now, SqlGroupCommand* group) override;
    QString answerText() override;
    qint64 permissionId() const override;
};

class EditPlanCommand : public ConstructionEditCommand
{
    Q_OBJECT

public:
    using ConstructionEditCommand::ConstructionEditCommand;

protected:
    bool applyChange(const DocChangeInfo& change) override;
    void store(const QString& now, SqlGroupCommand* group) override;
    QString answerText() override;
};

class EditBuildingCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    Command* createRefused() override;
    SessionSource sessionSource() const override;
};

class EditPlanCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    Command* createRefused() override;
    SessionSource sessionSource() const override;
};
