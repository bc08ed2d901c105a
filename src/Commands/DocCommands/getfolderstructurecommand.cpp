#include "Commands/DocCommands/getfolderstructurecommand.h"

#include "Cache/cacherecordsources.h"
#include "Cache/documentscache.h"
#include "CmdCreator/cmdcreator.h"
#include "CmdCreator/listingreplies.h"
#include "Commands/DocCommands/foldercandidates.h"
#include "Commands/DocCommands/userroot.h"
#include "records/sessionuserinfo.h"

GetFolderStructureCommand::GetFolderStructureCommand(qint64 folderId)
    : m_folderId(folderId)
{
}

void GetFolderStructureCommand::execute()
{
    const SessionUserInfo& user = context().user;
    const UserRoot root(user);
    if (m_folderId == DocumentsCache::TopFolder && !root.isWholeTree())
        m_folderId = root.folderId();
    // A special folder has no record and nothing below it.
    bool found = false;
    const DocInfo folder =
        m_folderId >= DocumentsCache::TopFolder ? folderWithAccess(m_folderId, user, &found) : DocInfo();
    // A document the session may not read is refused without its record;
    // one that does not exist is answered with the id alone, as before.
    if (found && root.isClosed(m_folderId, folder.access)) {
        refuse(CmdCreator::accessDenied(m_folderId, folder.access, folder.parent_perm));
        return;
    }
    const QList<DocInfo> kept = readableUnlockedDocsBelow(m_folderId, user);
    emit signalSendCmd(socket, CmdCreator::folderStructure(folder, kept, CacheRecordSources()));
}

QString GetFolderStructureCmdFactory::name()
{
    return QStringLiteral("command::get_folder_structure");
}

Command* GetFolderStructureCmdFactory::create(const QDomElement& request)
{
    return new GetFolderStructureCommand(request.attribute(QStringLiteral("id")).toLongLong());
}

SessionSource GetFolderStructureCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}
