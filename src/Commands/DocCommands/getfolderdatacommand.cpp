#include "Commands/DocCommands/getfolderdatacommand.h"

#include "Cache/documentscache.h"
#include "Cache/listingrecordsources.h"
#include "Cache/permissionsmgr.h"
#include "CmdCreator/cmdcreator.h"
#include "CmdCreator/listingreplies.h"
#include "Commands/DocCommands/userroot.h"
#include "records/sessionuserinfo.h"
#include "workscheduler.h"

namespace {

// What a listing holds at its most for each entry while it is built: the
// entry's record with its attribute texts and what its XML names (about
// half a kilobyte), and its text twice (written in slices side by side, then
// joined into the answer; about a kilobyte each). Measured on a folder of
// ordinary documents: 2.4 KB.
const qint64 kMostBytesPerEntry = 2560;

qint64 mostListingBytes(int entries)
{
    return qint64(entries) * kMostBytesPerEntry;
}

// A special folder is no document: its record is a default one under the
// special id. The lists the server keeps (waiting documents, conclusions to
// answer, agreements, statements) are read-only; the others are nothing.
OpenedFolder openSpecialFolder(qint64 folderId, const UserRoot& root)
{
    OpenedFolder opened;
    opened.id = folderId;
    opened.record.id = folderId;
    if (folderId >= DocumentsCache::AllStatements) {
        opened.record.access = PermissionsMgr::Read;
    } else {
        opened.record.access = 0;
        opened.path = root.text();
    }
    return opened;
}

} // namespace

GetFolderDataCommand::GetFolderDataCommand(qint64 folderId)
    : m_folderId(folderId)
{
}

void GetFolderDataCommand::execute()
{
    const SessionUserInfo& user = context().user;
    const UserRoot root(user);
    if (m_folderId == DocumentsCache::TopFolder && !root.isWholeTree())
        m_folderId = root.folderId();
    const OpenedFolder folder = m_folderId < DocumentsCache::TopFolder ? openSpecialFolder(m_folderId, root)
                                                                       : openFolderInRoot(m_folderId, user);
    m_folderId = folder.id;
    // A folder the session may not read is refused without its name or
    // path.
    if (root.isClosed(m_folderId, folder.record.access)) {
        refuse(CmdCreator::accessDenied(m_folderId, folder.record.access, folder.record.parent_perm));
        return;
    }

    const std::shared_ptr<ReplyRoom> room = context().replyRoom;
    finishOffThread<Reply>(OffThread::Answer, [folder, user, room] { return folderDataReply(folder, user, -1, room); },
                           [this](const Reply& reply) {
                               if (!reply.bytes.isEmpty())
                                   emit signalSendCp1251(socket, reply.handOver());
                           });
}

GetFolderDataCommand::Reply GetFolderDataCommand::folderDataReply(const OpenedFolder& folder,
                                                                  const SessionUserInfo& user, qint64 selectedId,
                                                                  const std::shared_ptr<ReplyRoom>& room)
{
    // Each step ends a slice: a client that has gone gets nothing more made
    // for it, and another user's work may take the thread meanwhile.
    DocumentsCache* cache = DocumentsCache::instance();
    QList<DocInfo> items = cache->getFolderContents(folder.id, user);
    // Taken before anything more is built, and before the work may pause
    // holding it: a client that asks for many listings and reads none runs
    // out of room here, not the server out of memory.
    Reply reply{QByteArray(), ReplyCharge(room)};
    if (!reply.charge.hold(mostListingBytes(items.size())))
        return Reply();
    if (!WorkScheduler::sliceEnd())
        return Reply();
    cache->addAttrTexts(items, user);
    if (!WorkScheduler::sliceEnd())
        return Reply();
    const ListingRecordSources sources(items);
    if (!WorkScheduler::sliceEnd())
        return Reply();
    reply.bytes = CmdCreator::folderDataCp1251(folder.record, items, selectedId, folder.path, sources);
    // The entries go with this function; the answer is what is left.
    if (!reply.charge.hold(reply.bytes.size()))
        return Reply();
    return reply;
}

QString GetFolderDataCmdFactory::name()
{
    return QStringLiteral("command::get_folder_data");
}

Command* GetFolderDataCmdFactory::create(const QDomElement& request)
{
    return new GetFolderDataCommand(request.attribute(QStringLiteral("id")).toLongLong());
}

SessionSource GetFolderDataCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}
