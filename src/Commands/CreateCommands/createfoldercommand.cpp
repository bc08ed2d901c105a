#include "Commands/CreateCommands/createfoldercommand.h"

#include "Cache/cacherecordsources.h"
#include "Cache/documentscache.h"
#include "Cache/documentscache_shared.h"
#include "Cache/lotflags.h"
#include "CmdCreator/documentreplies.h"
#include "Commands/CreateCommands/creationrules.h"
#include "Commands/refusedrequest.h"
#include "DocMgr/docmgr.h"
#include "DocMgr/treehold.h"
#include "Notifications/newscontroller.h"
#include "accessMonitoring/accessmonitoringmgr.h"
#include "cp1251text.h"
#include "logging.h"
#include "records/attrvaluesxml.h"
#include "records/historytypes.h"
#include "serversettings.h"

namespace {

// Eleven indicators, none counted yet.
QString emptyIndicators()
{
    return QStringLiteral("0.00") + QStringLiteral("##0.00").repeated(10);
}

// Only a folder and an attachment holder can be asked for; any other kind
// leaves the record's unset kind.
qint8 folderKind(const QString& requested)
{
    const int kind = requested.toInt();
    if (kind == DocInfo::AttachmentHolder)
        return DocInfo::AttachmentHolder;
    if (kind == DocInfo::Folder)
        return DocInfo::Folder;
    return DocInfo().type;
}

} // namespace

CreateFolderCommand::CreateFolderCommand(const DocInfo& folder)
    : m_folder(folder)
{
}

CreateFolderCommand::~CreateFolderCommand() = default;

// A user may build a chain of folders tens of thousands deep in his own
// folder, one at a time, and every step of this request walks the whole chain
// above the new folder: the user's mask on the parent comes down it, the news
// are linked to each folder on it, the answer and the journal row carry its
// path. So the check and what follows the write run on a worker, in the
// user's turns, made whole whatever becomes of the connection; the write
// itself is queued from the command's thread, as every write is.
void CreateFolderCommand::execute()
{
    const SessionUserInfo& session = context().user;
    m_folder.owner = session.id;
    m_folder.responsible_id = session.id;
    const qint64 owner = m_folder.owner;
    const qint64 parentId = m_folder.parent_id;
    // Held from the check until the write is queued.
    const auto hold = std::make_shared<TreeHold>();
    runOffThread<QString>(
        OffThread::Change,
        [owner, parentId, session, hold] {
            DocInfo parent;
            return CreationRules::parentRefusal(owner, parentId, session, &parent, *hold);
        },
        [this, hold](const QString& refusal) { checked(refusal, *hold); });
}

void CreateFolderCommand::checked(const QString& refusal, TreeHold& hold)
{
    if (!refusal.isEmpty()) {
        refuse(refusal);
        emit finished();
        return;
    }
    m_folder.smeta_indicators = emptyIndicators();
    // The answer carries no bread-crumb trail: the record is not given one.
    DocMgr::createDocument(
        m_folder, true, this, [this](QueuedWrite::Outcome outcome) { stored(outcome); }, false);
    hold.release();
}

void CreateFolderCommand::stored(QueuedWrite::Outcome outcome)
{
    if (outcome != QueuedWrite::Outcome::Stored) {
        LOG_ERR << DB_ERR << "folder not stored:" << m_folder.id << "parent:" << m_folder.parent_id;
        refuse(CreationRules::notStored());
        emit finished();
        return;
    }
    const SessionUserInfo session = context().user;
    DocInfo folder = m_folder;
    folder.dvk_checking_available = ServerSettings::getClientId() == DocumentsCacheShared::kDvkClientId
                                    && VornUtils::isDvkCheckingAvailable(session);
    const std::shared_ptr<ReplyRoom> room = context().replyRoom;
    finishOffThread<ChargedReply>(
        OffThread::Change, [folder, session, room] { return announced(folder, session, room); },
        [this](const ChargedReply& reply) {
            if (!reply.bytes.isEmpty())
                emit signalSendCp1251(socket, reply.handOver());
        });
}

ChargedReply CreateFolderCommand::announced(DocInfo folder, const SessionUserInfo& session,
                                            const std::shared_ptr<ReplyRoom>& room)
{
    // A new item is announced as its first version.
    NewsInfo news;
    news.id = folder.id;
    news.id_user = folder.owner;
    news.action = HistoryTypes::NewVersion;
    news.date = folder.date;
    news.params = QStringLiteral("1");
    NewsController::instance()->addNews(news, {});

    folder.access = CreationRules::accessOf(folder.id, session);
    QString path;
    DocumentsCache::instance()->getPath(folder.id, path, false);
    folder.path = path;
    ChargedReply reply{Cp1251::fromUnicode(CmdCreator::createFolder(folder, CacheRecordSources())),
                       ReplyCharge(room)};

    AccessHistoryRecord record;
    record.full_name = folder.path;
    record.add_info = AccessMonitoringMgr::makeDocParams(folder.id, folder.type, folder.desc);
    AccessMonitoringMgr::logEvent(AccessEventType::CreateFolder, record, session);

    if (!reply.charge.hold(reply.bytes.size()))
        return ChargedReply();
    return reply;
}

QString CreateFolderCmdFactory::name()
{
    return QStringLiteral("command::create_folder");
}

Command* CreateFolderCmdFactory::create(const QDomElement& request)
{
    if (!DocAttributeMgr::attrValuesFit(request))
        return createRefused();
    DocInfo folder;
    folder.parent_id = request.attribute(QStringLiteral("parent_id")).toLongLong();
    folder.type = folderKind(request.attribute(QStringLiteral("type")));
    folder.name = request.attribute(QStringLiteral("name"));
    folder.desc = request.attribute(QStringLiteral("desc"));
    folder.attr_values = DocAttributeMgr::readAttrValues(request);
    folder.date = CreationRules::nowStamp();
    folder.date_changed = folder.date;
    folder.info_widgets_state = QStringLiteral("1111");
    return new CreateFolderCommand(folder);
}

Command* CreateFolderCmdFactory::createRefused()
{
    return new RefusedRequest(CreateFolderCommand::staticMetaObject, CreationRules::notStored());
}

SessionSource CreateFolderCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}
