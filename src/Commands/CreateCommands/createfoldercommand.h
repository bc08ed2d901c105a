#pragma once

#include "Commands/command.h"
#include "Commands/icommandsfactory.h"
#include "SQL/queuedwrite.h"
#include "records/docinfo.h"

// "command::create_folder": a folder (or an attachment holder, kind 24) under
// a parent the user may write to, owned by the user and with empty estimate
// indicators. It answers with the stored folder, announces it as news and
// journals it, once the store has taken it; it finishes later.
class CreateFolderCommand : public Command
{
    Q_OBJECT

public:
    explicit CreateFolderCommand(const DocInfo& folder);
    ~CreateFolderCommand() override;

    void execute() override;

private:
    void stored(QueuedWrite::Outcome outcome);

    DocInfo m_folder;
};

class CreateFolderCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    Command* createRefused() override;
    SessionSource sessionSource() const override;
};
