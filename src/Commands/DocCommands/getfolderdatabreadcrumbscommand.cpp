#include "Commands/DocCommands/getfolderdatabreadcrumbscommand.h"

#include "Cache/documentscache.h"
#include "CmdCreator/cmdcreator.h"
#include "Commands/DocCommands/getfolderdatacommand.h"
#include "Commands/DocCommands/userroot.h"
#include "DocMgr/docmgr.h"
#include "records/sessionuserinfo.h"

namespace {

// "information::error": the current document is not below the folder, or
// not the session's to read.
const int kNotOnTheWay = 10;

} // namespace

GetFolderDataBreadCrumbsCommand::GetFolderDataBreadCrumbsCommand(qint64 destId, qint64 currentId)
    : m_folderId(destId)
    , m_currentId(currentId)
{
}

void GetFolderDataBreadCrumbsCommand::execute()
{
    const SessionUserInfo& user = context().user;
    const UserRoot root(user);
    if (m_folderId == DocumentsCache::TopFolder && !root.isWholeTree())
        m_folderId = root.folderId();
    OpenedFolder folder;
    if (m_folderId < DocumentsCache::TopFolder) {
        // No parent chain meets a special folder: the request is refused
        // below.
        folder.id = m_folderId;
        folder.path = root.text();
    } else {
        folder = openFolderInRoot(m_folderId, user);
    }
    m_folderId = folder.id;
    // Refused before the way down is looked for, so that the answer tells
    // nothing of what lies below a folder the session may not read.
    if (root.isClosed(m_folderId, folder.record.access)) {
        refuse(CmdCreator::accessDenied(m_folderId, folder.record.access, folder.record.parent_perm));
        return;
    }

    // A document the session may not read is answered as one that does not
    // exist: the way down to it would tell that it does, and where.
    const qint64 selected = DocMgr::canRead(m_currentId, user)
                                ? DocumentsCache::instance()->findAncestorIdUnder(m_folderId, m_currentId)
                                : 0;
    if (selected == 0) {
        refuse(CmdCreator::informationError(kNotOnTheWay, true));
        return;
    }
    const std::shared_ptr<ReplyRoom> room = context().replyRoom;
    finishOffThread<GetFolderDataCommand::Reply>(
        OffThread::Answer,
        [folder, user, selected, room] { return GetFolderDataCommand::folderDataReply(folder, user, selected, room); },
        [this](const GetFolderDataCommand::Reply& reply) {
            if (!reply.bytes.isEmpty())
                emit signalSendCp1251(socket, reply.handOver());
        });
}

QString GetFolderDataBreadCrumbsCmdFactory::name()
{
    return QStringLiteral("command::folder_data_bread_crumbs");
}

Command* GetFolderDataBreadCrumbsCmdFactory::create(const QDomElement& request)
{
    return new GetFolderDataBreadCrumbsCommand(request.attribute(QStringLiteral("dest_id")).toLongLong(),
                                               request.attribute(QStringLiteral("curr_id")).toLongLong());
}

SessionSource GetFolderDataBreadCrumbsCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}
