#include "Commands/EstimateCommands/createsmetattachmentcommand.h"

#include "Cache/cacherecordsources.h"
#include "Cache/documentscache.h"
#include "Cache/permissionsmgr.h"
#include "Cache/userscache.h"
#include "CmdCreator/cmdcreator.h"
#include "CmdCreator/documentreplies.h"
#include "DocMgr/docmgr.h"
#include "DocMgr/treehold.h"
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

QString userPath(qint64 id, const SessionUserInfo& user)
{
    QString path = user.root;
    DocumentsCache::instance()->getPath(id, path, false);
    return path;
}

bool isAttachment(const DocInfo& doc)
{
    return doc.type == DocInfo::BareFolder || doc.type == DocInfo::AttachmentHolder;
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
    // Held until the attachment is stored: no deletion takes the estimate
    // in between.
    TreeHold hold;
    const int mask = hold.hold(m_record.parent_id) ? cache->getPermission(m_record.parent_id, user, false)
                                                   : PermissionsMgr::kNotInTree;
    if (!grantsWrite(mask)) {
        DocInfo parent;
        cache->getDocument(m_record.parent_id, parent);
        refuseUpload(CmdCreator::accessDenied(m_record.parent_id, mask, parent.parent_perm));
        return;
    }

    const QList<DocInfo> found = namesakes();
    if (!found.isEmpty() && !m_replace) {
        // Nothing is created: the answer and the journal say so with id 0
        // and the path the upload had. The upload, which no document will
        // own, goes.
        QFile::remove(m_record.path);
        answerAndJournal();
        return;
    }
    if (!replace(found))
        return;
    if (!create()) {
        refuseUpload(CmdCreator::informationError(kNotStored, true));
        return;
    }

    m_record.access = qint8(cache->getPermission(m_record.id, user, false));
    m_record.path = userPath(m_record.id, user);
    answerAndJournal();
}

void CreateSmetAttachmentCommmand::answerAndJournal()
{
    emit signalSendCmd(socket, CmdCreator::createDoc(m_record, 0, CacheRecordSources()));

    AccessHistoryRecord event;
    event.full_name = m_record.path;
    event.add_info = AccessMonitoringMgr::makeDocParams(m_record.id, m_record.type, m_record.desc);
    AccessMonitoringMgr::logEvent(AccessEventType::CreateDoc, event, context().user);
}

void CreateSmetAttachmentCommmand::refuseUpload(const QString& reply)
{
    QFile::remove(m_record.path);
    refuse(reply);
}

// What the user sees in the parent under the record's extension and name,
// compared exactly. A folder is never one: it is no attachment to replace.
QList<DocInfo> CreateSmetAttachmentCommmand::namesakes() const
{
    QList<DocInfo> found;
    const QList<DocInfo> entries = DocumentsCache::instance()->getFolderContents(m_record.parent_id, context().user);
    for (const DocInfo& entry : entries) {
        if (entry.type != DocInfo::Folder && entry.extension == m_record.extension && entry.name == m_record.name)
            found << entry;
    }
    return found;
}

// The namesakes go as a deletion of them would take them: only attachments
// (with what lies below them, under the write permission on the document
// they belong to, already checked); any other document of the same name is
// not this command's to delete, and refuses the request whole.
bool CreateSmetAttachmentCommmand::replace(const QList<DocInfo>& found)
{
    if (found.isEmpty())
        return true;
    DocumentsCache* cache = DocumentsCache::instance();
    const SessionUserInfo& user = context().user;
    QList<QSharedPointer<DocInfo>> attachments;
    QList<qint64> ids;
    for (const DocInfo& doc : found) {
        if (!isAttachment(doc)) {
            refuseUpload(CmdCreator::accessDenied(doc.id, cache->getPermission(doc.id, user, false),
                                                  doc.parent_perm));
            return false;
        }
        QList<DocInfo> below;
        cache->collectChildren(doc.id, below, true);
        for (DocInfo& child : below) {
            if (child.type == DocInfo::BareFolder) {
                child.path = userPath(child.id, user);
                attachments << QSharedPointer<DocInfo>::create(child);
            }
            ids << child.id;
        }
        DocInfo record = doc;
        record.path = userPath(doc.id, user);
        attachments << QSharedPointer<DocInfo>::create(record);
        ids << doc.id;
    }
    if (!DocMgr::deleteDocuments(attachments, UsersCache::instance()->getUser(user.id), ids, user)) {
        LOG_ERR << DB_ERR << "attachments of the same name not deleted under" << m_record.parent_id;
        refuseUpload(CmdCreator::informationError(kNotStored, true));
        return false;
    }
    return true;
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
