#include "Commands/UploadCommands/createdocversioncommand.h"

#include "Cache/cacherecordsources.h"
#include "Cache/docactscache.h"
#include "Cache/documentscache.h"
#include "Cache/permissionsmgr.h"
#include "CmdCreator/cmdcreator.h"
#include "CmdCreator/documentreplies.h"
#include "Commands/UploadCommands/uploadedfile.h"
#include "Commands/UploadCommands/uploadrequest.h"
#include "Commands/UploadCommands/uploadwrite.h"
#include "DocMgr/docmgr.h"
#include "DocMgr/treehold.h"
#include "SQL/sqlcommand.h"
#include "accessMonitoring/accessmonitoringmgr.h"

namespace {

// "information::error" codes: unknown document or failed write; no access.
const int kNotStored = 4;
const int kNoAccess = 11;

const char* const kStampFormat = "yyyyMMddhhmmss";

} // namespace

CreateDocVersionCommand::CreateDocVersionCommand(const ExpandedDocInfo& record)
    : m_record(record)
{
}

QString CreateDocVersionCommand::logName() const
{
    return QStringLiteral("CreateDocVersionCommand");
}

void CreateDocVersionCommand::execute()
{
    UploadedFile upload(m_record.path);
    DocInfo document;
    TreeHold hold;
    if (!mayAddVersion(document, hold))
        return;
    m_record.author = context().user.id;
    // An attachment's change is stamped on its parent.
    m_record.parent_id = document.parent_id;
    m_record.date_changed = QDateTime::currentDateTime().toString(QLatin1String(kStampFormat));

    UploadWrite write;
    write.touchesDocument(m_record.id);
    if (!DocMgr::createVersion(m_record, write.group())) {
        write.discard();
        refuse(CmdCreator::informationError(kNotStored, true));
        return;
    }
    upload.keep();
    write.removeOnFailure(DocMgr::versionFilePath(m_record.id, m_record.version));
    if (m_record.type == DocInfo::Estimate) {
        write.group()->addCommand(
            new SqlExecCommand(QStringLiteral("DELETE FROM doc_acts_info WHERE doc_id=%1").arg(m_record.id)));
        DocMgr::insertActsInfo(m_record.id, m_record.acts, write.group());
        DocActsCache::instance()->setActs(m_record.id, m_record.acts);
        DocMgr::updateSmetaIndicators(m_record.parent_id, write.group());
        DocMgr::updateActsInfo(m_record.parent_id, write.group());
    }
    // The version's statement row: pending rows in the statement the
    // estimate stands in, the rows it replaces marked.
    if (const QSharedPointer<CumulStatementInfo> row = m_record.cumul_statement) {
        row->doc_id = m_record.id;
        if (row->smet_id == 0)
            row->smet_id = document.cumul_statement_id;
        write.touchesStatement(row->smet_id);
        DocMgr::updateCumulativeStatementsForNewVersion(m_record.version, row, write.group());
    }
    if (!write.store()) {
        refuse(CmdCreator::informationError(kNotStored, true));
        return;
    }
    answer();
}

// Refused (answered) for a document the cache does not hold, or one that
// does not give the user the write bit: whatever document the upload was
// opened on, the version's own document decides. The document is held from
// here on, so that no deletion leaves the new version without it.
bool CreateDocVersionCommand::mayAddVersion(DocInfo& document, TreeHold& hold)
{
    DocumentsCache* cache = DocumentsCache::instance();
    if (!hold.hold(m_record.id) || !cache->getDocument(m_record.id, document)) {
        refuse(CmdCreator::informationError(kNotStored, true));
        return false;
    }
    const int mask = cache->getPermission(m_record.id, context().user, false);
    if (mask == PermissionsMgr::kNotInTree || (mask & PermissionsMgr::Write) == 0) {
        refuse(CmdCreator::informationError(kNoAccess, true));
        return false;
    }
    return true;
}

void CreateDocVersionCommand::answer()
{
    const SessionUserInfo& user = context().user;
    emit signalSendCmd(socket, CmdCreator::versionAdded(&m_record, CacheRecordSources()));

    QString path = user.root;
    DocumentsCache::instance()->getPath(m_record.id, path, false);
    AccessHistoryRecord event;
    event.full_name = path;
    event.add_info = AccessMonitoringMgr::makeDocParams(m_record.id, m_record.type, m_record.comment);
    AccessMonitoringMgr::logEvent(AccessEventType::CreateVer, event, user);
}

QString CreateDocVersionCmdFactory::name()
{
    return QStringLiteral("command::create_doc_version");
}

Command* CreateDocVersionCmdFactory::create(const QDomElement& request, const QString& filePath)
{
    return new CreateDocVersionCommand(
        UploadRequest::readCreateDocVersion(request, filePath, QDateTime::currentDateTime()));
}

// As for a new document: the upload's own session.
SessionSource CreateDocVersionCmdFactory::sessionSource() const
{
    return SessionSource::Connection;
}
