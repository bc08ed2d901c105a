/*
 * Gathers documents of one kind from the whole subtree under the user's root folder and sends them
 * as a flat list with that folder's record. The request names only the kind; the starting folder
 * comes from the session.
 */
#include "Commands/DocCommands/getfolderbytypecommand.h"

#include "Cache/cacherecordsources.h"
#include "CmdCreator/listingreplies.h"
#include "Commands/DocCommands/foldercandidates.h"
#include "Commands/DocCommands/userroot.h"
#include "records/sessionuserinfo.h"

GetSpecificFolderCommand::GetSpecificFolderCommand(int kind)
    : m_kind(kind)
{
}

void GetSpecificFolderCommand::execute()
{
    const SessionUserInfo& user = context().user;
    const qint64 folderId = UserRoot(user).folderId();
    const DocInfo folder = folderWithAccess(folderId, user);
    // The filter captures this, which is sound because it is used only during the call. With
    // m_kind 3, only candidates of type 3 go on to the permission checks.
    const QList<DocInfo> kept = readableUnlockedDocsBelow(
        folderId, user, [this](const DocInfo& candidate) { return candidate.type == m_kind; });
    emit signalSendCmd(socket, CmdCreator::getSpecificFolder(folder, kept, CacheRecordSources()));
}

QString CreateGetSpecificFolderCmdFactory::name()
{
    return QStringLiteral("command::get_specific_folder");
}

Command* CreateGetSpecificFolderCmdFactory::create(const QDomElement& request)
{
    return new GetSpecificFolderCommand(request.attribute(QStringLiteral("type")).toInt());
}

SessionSource CreateGetSpecificFolderCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}
