#include "Commands/UploadCommands/createdoccommand.h"

#include "Cache/cacherecordsources.h"
#include "Cache/docactscache.h"
#include "Cache/documentscache.h"
#include "Cache/lotflags.h"
#include "Cache/permissionsmgr.h"
#include "CmdCreator/cmdcreator.h"
#include "CmdCreator/documentreplies.h"
#include "CmdCreator/warehousereplies.h"
#include "Commands/UploadCommands/uploadedfile.h"
#include "Commands/UploadCommands/uploadrequest.h"
#include "Commands/UploadCommands/uploadwrite.h"
#include "DocMgr/docmgr.h"
#include "DocMgr/treehold.h"
#include "accessMonitoring/accessmonitoringmgr.h"
#include "serversettings.h"

#include <QSharedPointer>

namespace {

// "information::error" and "information::storages_manage_error": unknown
// document or failed write.
const int kNotStored = 4;
// The client whose users take part in the DVK checking.
const int kDvkClient = 1;

bool hasVersion(int kind)
{
    return kind != DocInfo::Folder && kind != DocInfo::AttachmentHolder;
}

} // namespace

CreateDocCommmand::CreateDocCommmand(const ExpandedDocInfo& record)
    : m_record(record)
{
}

QString CreateDocCommmand::logName() const
{
    return QStringLiteral("CreateDocCommmand");
}

void CreateDocCommmand::execute()
{
    UploadedFile upload(m_record.path);
    const qint64 userId = context().user.id;
    m_record.owner = userId;
    m_record.responsible_id = userId;
    m_record.author = userId;
    TreeHold hold;
    if (!mayCreate(hold))
        return;
    const bool approvalFile = m_record.type == DocInfo::ApprovalFile;
    const auto failed = [this, approvalFile] {
        refuse(approvalFile ? CmdCreator::informationStoragesManageError(kNotStored)
                            : CmdCreator::informationError(kNotStored, true));
    };

    UploadWrite write;
    DocMgr::createDocument(m_record, true, write.group());
    write.touchesDocument(m_record.id);
    if (hasVersion(m_record.type)) {
        if (!DocMgr::createVersion(m_record, write.group())) {
            write.discard();
            failed();
            return;
        }
        upload.keep();
        write.removeOnFailure(DocMgr::versionFilePath(m_record.id, m_record.version));
    }
    if (m_record.type == DocInfo::Estimate) {
        DocMgr::insertActsInfo(m_record.id, m_record.acts, write.group());
        DocActsCache::instance()->setActs(m_record.id, m_record.acts);
        DocMgr::updateSmetaIndicators(m_record.parent_id, write.group());
        DocMgr::updateActsInfo(m_record.parent_id, write.group());
    }
    addStatementRow(write);
    const QSharedPointer<qint64> docAgreeId(new qint64(0));
    if (approvalFile) {
        DocMgr::ApprovalFile file;
        file.entryId = m_record.empl_id;
        file.sheetDocId = m_record.parent_id;
        file.docId = m_record.id;
        file.fileName = QStringLiteral("%1.%2").arg(m_record.name, m_record.extension);
        DocMgr::attachApprovalFile(file, docAgreeId, write.group());
    }
    if (!write.store()) {
        failed();
        return;
    }
    answer(*docAgreeId);
}

// The request's statement row joins its statement as a pending row of the
// new estimate. A row naming no cached statement is left out: its rows
// would belong to nothing.
void CreateDocCommmand::addStatementRow(UploadWrite& write)
{
    const QSharedPointer<CumulStatementInfo>& row = m_record.cumul_statement;
    if (!row || row->isEmpty())
        return;
    DocInfo statement;
    if (!DocumentsCache::instance()->getDocument(row->smet_id, statement)
        || statement.type != DocInfo::CumulativeStatement)
        return;
    write.touchesStatement(row->smet_id);
    row->doc_id = m_record.id;
    if (row->project_item_id == 0)
        row->project_item_id = m_record.id;
    row->setDateIssueByType(QDateTime::fromString(m_record.date, QStringLiteral("yyyyMMddhhmmss"))
                                .toString(QStringLiteral("dd.MM.yyyy")));
    DocMgr::fillCumulativeStatementRows({row}, m_record.cumul_statement_connect_vers, write.group());
}

// Refused (answered) unless the parent gives the write bit; a file of an
// approver's entry needs the entry instead, and the session's user as its
// approver. The upload has taken its time: the parent may have been deleted
// meanwhile, and is held from here on.
bool CreateDocCommmand::mayCreate(TreeHold& hold)
{
    const bool held = hold.hold(m_record.parent_id);
    if (m_record.type == DocInfo::ApprovalFile) {
        if (held && DocMgr::isApproverEntry(m_record.empl_id, m_record.parent_id, context().user.id))
            return true;
        refuse(CmdCreator::informationStoragesManageError(kNotStored));
        return false;
    }
    DocumentsCache* cache = DocumentsCache::instance();
    DocInfo parent;
    const bool known = held && (cache->getDocument(m_record.parent_id, parent) || m_record.parent_id == -1);
    const int mask = known ? cache->getPermission(m_record.parent_id, context().user, false)
                           : PermissionsMgr::kNotInTree;
    if (mask != PermissionsMgr::kNotInTree && (mask & PermissionsMgr::Write) != 0)
        return true;
    refuse(CmdCreator::accessDenied(m_record.parent_id, mask, parent.parent_perm));
    return false;
}

void CreateDocCommmand::answer(qint64 docAgreeId)
{
    const SessionUserInfo& user = context().user;
    DocumentsCache* cache = DocumentsCache::instance();
    m_record.access = qint8(cache->getPermission(m_record.id, user, false));
    QString path = user.root;
    cache->getPath(m_record.id, path, false);
    m_record.path = path;
    m_record.dvk_checking_available =
        ServerSettings::getClientId() == kDvkClient && VornUtils::isDvkCheckingAvailable(user);
    emit signalSendCmd(socket, CmdCreator::createDoc(m_record, docAgreeId, CacheRecordSources()));

    AccessHistoryRecord event;
    event.full_name = m_record.path;
    event.add_info = AccessMonitoringMgr::makeDocParams(m_record.id, m_record.type, m_record.desc);
    AccessMonitoringMgr::logEvent(AccessEventType::CreateDoc, event, user);
}

QString CreateDocCmdFactory::name()
{
    return QStringLiteral("command::create_doc");
}

Command* CreateDocCmdFactory::create(const QDomElement& request, const QString& filePath)
{
    return new CreateDocCommmand(UploadRequest::readCreateDoc(request, filePath, QDateTime::currentDateTime()));
}

// The upload's own session, bound to its connection; one the request names
// is the same (the file channel drops an upload that names another).
SessionSource CreateDocCmdFactory::sessionSource() const
{
    return SessionSource::Connection;
}
