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

void CreateFolderCommand::execute()
{
    const SessionUserInfo& session = context().user;
    m_folder.owner = session.id;
    m_folder.responsible_id = session.id;
    DocInfo parent;
    TreeHold hold;
    const QString refusal = CreationRules::parentRefusal(m_folder.owner, m_folder.parent_id, session, &parent, hold);
    if (!refusal.isEmpty()) {
        refuse(refusal);
        return;
    }
    m_folder.smeta_indicators = emptyIndicators();
    finishLater();
    DocMgr::createDocument(m_folder, true, this, [this](QueuedWrite::Outcome outcome) {
        stored(outcome);
        emit finished();
    });
}

void CreateFolderCommand::stored(QueuedWrite::Outcome outcome)
{
    if (outcome != QueuedWrite::Outcome::Stored) {
        LOG_ERR << DB_ERR << "folder not stored:" << m_folder.id << "parent:" << m_folder.parent_id;
        refuse(CreationRules::notStored());
        return;
    }
    const SessionUserInfo& session = context().user;

    // A new item is announced as its first version.
    NewsInfo news;
    news.id = m_folder.id;
    news.id_user = m_folder.owner;
    news.action = HistoryTypes::NewVersion;
    news.date = m_folder.date;
    news.params = QStringLiteral("1");
    NewsController::instance()->addNews(news, {});

    m_folder.access = CreationRules::accessOf(m_folder.id, session);
    QString path;
    DocumentsCache::instance()->getPath(m_folder.id, path, false);
    m_folder.path = path;
    m_folder.dvk_checking_available = ServerSettings::getClientId() == DocumentsCacheShared::kDvkClientId
                                      && VornUtils::isDvkCheckingAvailable(session);
    emit signalSendCmd(socket, CmdCreator::createFolder(m_folder, CacheRecordSources()));

    AccessHistoryRecord record;
    record.full_name = m_folder.path;
    record.add_info = AccessMonitoringMgr::makeDocParams(m_folder.id, m_folder.type, m_folder.desc);
    AccessMonitoringMgr::logEvent(AccessEventType::CreateFolder, record, session);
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
