#include "Commands/EstimateCommands/createsmetattachmentcommand.h"

#include "Cache/cacherecordsources.h"
#include "Cache/documentscache.h"
#include "Cache/permissionsmgr.h"
#include "Cache/userscache.h"
#include "CmdCreator/cmdcreator.h"
#include "CmdCreator/documentreplies.h"
#include "DocMgr/docmgr.h"
#include "accessMonitoring/accessmonitoringmgr.h"
#include "logging.h"

#include <QDateTime>
#include <QFile>

namespace {

// "information::error": the document could not be stored.
const int kNotStored = 4;

bool grantsWrite(int mask)
{
    return mask != PermissionsMgr::kNotInTree && (mask & PermissionsMgr::Write) != 0;
}

} // namespace

CreateSmetAttachmentCommmand::CreateSmetAttachmentCommmand(const ExpandedDocInfo& record, bool replace)
    : m_record(record)
    , m_replace(replace)
{
}

CreateSmetAttachmentCommmand::~CreateSmetAttachmentCommmand() = default;

void CreateSmetAttachmentCommmand::execute()
{
    const SessionUserInfo& user = context().user;
    m_record.owner = user.id;
    m_record.responsible_id = user.id;

    DocumentsCache* cache = DocumentsCache::instance();
    const int mask = cache->getPermission(m_record.parent_id, user, false);
    if (!grantsWrite(mask)) {
        DocInfo parent;
        cache->getDocument(m_record.parent_id, parent);
        refuseUpload(CmdCreator::accessDenied(m_record.parent_id, mask, parent.parent_perm));
        return;
    }

    QList<QSharedPointer<DocInfo>> found = namesakes();
    if (!found.isEmpty() && !m_replace) {
        // Nothing is created: the answer says so with id 0, and the upload,
        // which no document will own, goes.
        QFile::remove(m_record.path);
        m_record.path.clear();
        emit signalSendCmd(socket, CmdCreator::createDoc(m_record, 0, CacheRecordSources()));
        return;
    }
    if (!found.isEmpty() && !DocMgr::deleteDocuments(found, UsersCache::instance()->getUser(user.id))) {
        LOG_ERR << DB_ERR << "attachments of the same name not deleted under" << m_record.parent_id;
        refuseUpload(CmdCreator::informationError(kNotStored, true));
        return;
    }
    if (!create()) {
        refuseUpload(CmdCreator::informationError(kNotStored, true));
        return;
    }

    m_record.access = qint8(cache->getPermission(m_record.id, user, false));
    QString path = user.root;
    cache->getPath(m_record.id, path, false);
    m_record.path = path;
    emit signalSendCmd(socket, CmdCreator::createDoc(m_record, 0, CacheRecordSources()));

    AccessHistoryRecord event;
    event.full_name = m_record.path;
    event.add_info = AccessMonitoringMgr::makeDocParams(m_record.id, m_record.type, m_record.desc);
    AccessMonitoringMgr::logEvent(AccessEventType::CreateDoc, event, user);
}

void CreateSmetAttachmentCommmand::refuseUpload(const QString& reply)
{
    QFile::remove(m_record.path);
    refuse(reply);
}

// What the user sees in the parent under the record's extension and name,
// compared exactly.
QList<QSharedPointer<DocInfo>> CreateSmetAttachmentCommmand::namesakes() const
{
    QList<QSharedPointer<DocInfo>> found;
    const QList<DocInfo> entries = DocumentsCache::instance()->getFolderContents(m_record.parent_id, context().user);
    for (const DocInfo& entry : entries) {
        if (entry.extension == m_record.extension && entry.name == m_record.name)
            found << QSharedPointer<DocInfo>::create(entry);
    }
    return found;
}

// The document, then its first version from the upload. A version that
// cannot be stored takes the document with it, so no document without its
// file is left.
bool CreateSmetAttachmentCommmand::create()
{
    const QString upload = m_record.path;
    if (!DocMgr::createDocument(m_record, true, nullptr)) {
        LOG_ERR << DB_ERR << "attachment not created under" << m_record.parent_id;
        return false;
    }
    m_record.path = upload;
    m_record.version = 1;
    if (!DocMgr::createVersion(m_record, nullptr)) {
        LOG_ERR << DB_ERR << "attachment version not stored:" << m_record.id;
        DocMgr::deleteDocumentsWithoutHistory({QSharedPointer<DocInfo>::create(m_record)});
        m_record.path = upload;
        return false;
    }
    return true;
}

QString CreateSmetAttachmentFactory::name()
{
    return QStringLiteral("command::create_smet_attachment");
}

Command* CreateSmetAttachmentFactory::create(const QDomElement& request, const QString& filePath)
{
    ExpandedDocInfo record;
    record.parent_id = request.attribute(QStringLiteral("parent_id")).toLongLong();
    record.type = qint8(request.attribute(QStringLiteral("type")).toInt());
    record.name = request.attribute(QStringLiteral("name"));
    record.extension = request.attribute(QStringLiteral("extension"));
    record.code = request.attribute(QStringLiteral("code"));
    record.date = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));
    record.desc = request.attribute(QStringLiteral("desc"));
    record.path = filePath;
    record.password = request.attribute(QStringLiteral("password"));
    record.date_changed = record.date;
    record.version = 1;
    const bool replace = request.attribute(QStringLiteral("replaceAttachment")).toInt() != 0;
    return new CreateSmetAttachmentCommmand(record, replace);
}

SessionSource CreateSmetAttachmentFactory::sessionSource() const
{
    return SessionSource::Connection;
}
