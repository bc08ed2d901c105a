// The documents cache: the operations that reach into the other caches.
// Each takes dataMutex first; the caches it calls take theirs inside it.
#include "Cache/documentscache.h"

#include "Cache/doccodemask.h"
#include "Cache/documentscache_shared.h"
#include "Cache/permissionsmgr.h"
#include "Cache/schemascache.h"
#include "Cache/statusescache.h"
#include "Cache/userscache.h"

#include <QSet>

#include <iterator>

void DocumentsCache::addDocument(DocInfo& document)
{
    DataLock lock;
    document.id = ++content.lastDocId;
    document.parent_perm = true;
    if (document.type == DocInfo::MessageFile)
        return;

    const SchemaInfo schema =
        SchemasCache::instance()->getCompanySchema(UsersCache::instance()->getCompanyId(document.owner));
    const qint64 schemaId = schema.use_general ? DocumentsCacheShared::kGeneralSchema : schema.id;
    document.status = StatusesCache::instance()->getStartStatusId(schemaId);
    PermissionsMgr::instance()->addDocument(document);

    const QString mask = DocCodeMask::getMask();
    if (DocCodeMask::appliesToDocType(mask, document.type))
        document.code = DocCodeMask::makeCode(mask, document.attr_values, document.id, document.date);

    content.documents.insert(document.id, document);
    content.children.insert(document.parent_id, document.id);
}

int DocumentsCache::getPermission(qint64 id, const SessionUserInfo& user, bool statusOnly)
{
    DataLock lock;
    return PermissionsMgr::instance()->getPermissionNoLock(id, user, statusOnly);
}

// The permissions manager takes dataMutex itself, so it is called before the
// mutex is taken here, never inside it.
void DocumentsCache::removeUsersFromSubscriptions(const QList<qint64>& userIds)
{
    PermissionsMgr::instance()->removeUsers(userIds);
    const QSet<qint64> users(userIds.cbegin(), userIds.cend());
    DataLock lock;
    QSet<qint64> watched;
    for (qint64 userId : users) {
        for (qint64 docId : content.subscribedDocsByUser.values(userId))
            watched.insert(docId);
        content.subscribedDocsByUser.remove(userId);
    }
    // Each document's subscriptions are walked once for the whole list, so
    // a document that many of the users watch costs its subscriptions once.
    for (qint64 docId : qAsConst(watched)) {
        for (auto it = content.subscriptions.find(docId); it != content.subscriptions.end() && it.key() == docId;)
            it = users.contains(it->id_user) ? content.subscriptions.erase(it) : std::next(it);
    }
}
