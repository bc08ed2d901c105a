#pragma once

#include "Commands/command.h"
#include "Commands/icommandsfactory.h"
#include "Commands/replyroom.h"

#include <memory>

class SessionUserInfo;
struct OpenedFolder;

// "command::get_folder_data": a folder with what the user sees in it. A
// folder outside the user's root, or one that does not exist, opens the
// root instead; a special folder (below -1) lists its own documents.
//
// A folder may hold tens of thousands of entries: the listing and its answer
// are made on a worker thread, and the command answers from the result.
class GetFolderDataCommand : public Command
{
    Q_OBJECT

public:
    explicit GetFolderDataCommand(qint64 folderId);

    void execute() override;

    using Reply = ChargedReply;

    // "command::folder_data" of the opened folder with what the user sees in
    // it, selectedId selected (-1 for none), in CP1251. Reads only the
    // caches, each through its own locking, so any thread may make it. What
    // it builds takes from room (none: no bound) first; without room it
    // gives no answer (empty bytes), and its connection is closed.
    static Reply folderDataReply(const OpenedFolder& folder, const SessionUserInfo& user, qint64 selectedId,
                                 const std::shared_ptr<ReplyRoom>& room);

private:
    qint64 m_folderId;
};

class GetFolderDataCmdFactory : public ICommandsFactory
{
public:
    QString name() override;
    Command* create(const QDomElement& request) override;
    SessionSource sessionSource() const override;
};
