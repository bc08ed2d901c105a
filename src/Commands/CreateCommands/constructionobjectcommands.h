#pragma once

#include "Commands/command.h"
#include "Commands/icommandsfactory.h"
#include "SQL/queuedwrite.h"
#include "records/docinfo.h"

class SessionUserInfo;

// The construction objects of the tree: a building (kind 30, with its
// building part) or a contract (kind 31), made under a parent the user may
// write to and owned by the user. They answer with the stored object once
// the store has taken it; they finish later.
class CreateConstructionObjectCommand : public Command
{
    Q_OBJECT

public:
    ~CreateConstructionObjectCommand() override;

    void execute() override;

protected:
    explicit CreateConstructionObjectCommand(const DocInfo& object);

    virtual QString answer(const DocInfo& object) const = 0;
    // What the journal learns of a new object; nothing by default.
    virtual void journal(const DocInfo& object, const SessionUserInfo& session) const;

private:
    void stored(QueuedWrite::Outcome outcome);

    DocInfo m_object;
};

// "command::create_building", journalled as a new building.
class CreateBuildingCommand : public CreateConstructionObjectCommand
{
    Q_OBJECT

public:
    explicit CreateBuildingCommand(const DocInfo& building);
    ~CreateBuildingCommand() override;

    void execute() override;

protected:
    QString logName() const override;
    // Its start line names it otherwise than its done line does.
    bool writesStartLine() const override;
    QString answer(const DocInfo& object) const override;
    void journal(const DocInfo& object, const SessionUserInfo& session) const override;
};

// "command::create_contract".
class CreateContractCommand : public CreateConstructionObjectCommand
{
    Q_OBJECT

public:
    explicit CreateContractCommand(const DocInfo& contract);
    ~CreateContractCommand() override;

protected:
    QString logName() const override;
    QString answer(const DocInfo& object) const override;
};

class CreateBuildingCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override;
};

class CreateContractCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override;
};
