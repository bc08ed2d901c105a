#pragma once

#include "Commands/command.h"
#include "Commands/icommandsfactory.h"
#include "Commands/replyroom.h"
#include "SQL/queuedwrite.h"
#include "records/docinfo.h"

#include <memory>

class SessionUserInfo;
class TreeHold;

// "command::create_folder": a folder (or an attachment holder, kind 24) under
// a parent the user may write to, owned by the user and with empty estimate
// indicators. It answers with the stored folder, announces it as news and
// journals it, once the store has taken it; it finishes later. The check
// before the write and what follows it run on a worker.
class CreateFolderCommand : public Command
{
    Q_OBJECT

public:
    explicit CreateFolderCommand(const DocInfo& folder);
    ~CreateFolderCommand() override;

    void execute() override;

private:
    void checked(const QString& refusal, TreeHold& hold);
    void stored(QueuedWrite::Outcome outcome);
    // The news and the journal row of the stored folder, and its answer in
    // CP1251 with its room taken from room (none: no bound); no answer
    // (empty bytes) when the room had none. Any thread.
    static ChargedReply announced(DocInfo folder, const SessionUserInfo& session,
                                  const std::shared_ptr<ReplyRoom>& room);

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
