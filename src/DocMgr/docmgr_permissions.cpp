// The document manager: permissions, subscriptions and their captions.
#include "DocMgr/docmgr.h"

#include "Cache/cacherefresh.h"
#include "Cache/documentscache.h"
#include "SQL/queuedwrite.h"
#include "SQL/sqlcommand.h"
#include "databaseApi/api/ismetadb.h"
#include "databaseApi/database.h"
#include "logging.h"

#include <QSqlRecord>

namespace {

// Both caption functions test this value first: -1 has all bits set, so the bit tests below would
// otherwise give it a caption.
const int kNoMask = -1;

CacheRefresh documentRefresh(qint64 docId)
{
    CacheRefresh refresh;
    refresh.documents << docId;
    return refresh;
}

} // namespace

namespace DocMgr {

// Replaces the document's whole permission set: the old rows are deleted first, then the new ones
// are added in the same unit. With inherit set, parent_perm becomes 1 and the permissions argument
// is ignored, so the document keeps no rows of its own.
bool setPermissions(qint64 docId, const QList<UserPermission>& permissions, bool inherit, SqlGroupCommand* group)
{
    QueuedWrite::Unit unit(group);
    unit.add(new SqlExecCommand(QStringLiteral("DELETE FROM doc_permissions WHERE doc_id=%1").arg(docId)));
    unit.add(new SqlUpdateCommand(QStringLiteral("documents"), QStringLiteral("parent_perm"), inherit ? 1 : 0,
                                  QStringLiteral("id=%1").arg(docId)));
    // An empty list without inherit leaves parent_perm at 0 and no permission rows.
    if (!inherit) {
        for (const UserPermission& permission : permissions)
            unit.add(new SqlInsertCommand(QStringLiteral("doc_permissions"),
                                          {QStringLiteral("doc_id"), QStringLiteral("user_id"),
                                           QStringLiteral("perm_mask")},
                                          {docId, permission.user_id, permission.mask}));
    }
    return unit.finish(documentRefresh(docId).handler());
}

bool setSubscriptions(qint64 docId, const QList<QSharedPointer<SubscriberEntry>>& entries, SqlGroupCommand* group)
{
    // The cache takes the new list before the rows are written, which is why finish gets a handler
    // that refreshes the document if the write fails.
    DocumentsCache::instance()->setSubscriptions(docId, entries);
    QueuedWrite::Unit unit(group);
    unit.add(new SqlExecCommand(QStringLiteral("DELETE FROM subscribe WHERE id_doc=%1").arg(docId)));
    for (const QSharedPointer<SubscriberEntry>& entry : entries)
        unit.add(new SqlInsertCommand(QStringLiteral("subscribe"),
                                      {QStringLiteral("id_doc"), QStringLiteral("id_user"),
                                       QStringLiteral("mask_subscribe"), QStringLiteral("auto_subscribe"),
                                       QStringLiteral("mask_types_changes")},
                                      {docId, entry->user_id, int(entry->mask_subscribe), int(entry->auto_subscribe),
                                       int(entry->mask_types_changes)}));
    return unit.finish(documentRefresh(docId).handler());
}

// False can mean a null db, a user already subscribed, or a failed write. The db serves the lookup
// alone, yet unsubscribing requires it too; the writes go through QueuedWrite.
bool subscribeUser(qint64 docId, qint64 userId, bool on, QSqlDatabase* db)
{
    if (!db) {
        LOG_ERR << "db==0";
        return false;
    }
    if (!on)
        return QueuedWrite::run(new SqlExecCommand(
            QStringLiteral("DELETE FROM subscribe WHERE id_doc=%1 AND id_user=%2").arg(docId).arg(userId)));
    QSqlRecord existing;
    Database::instance()->getSmetaDb(db)->selectFirstRecord(
        QStringLiteral("SELECT * FROM subscribe WHERE id_doc=%1 AND id_user=%2").arg(docId).arg(userId), &existing);
    if (!existing.isEmpty())
        return false;
    // The mask columns are not named here, so the new row takes the table's defaults for them.
    return QueuedWrite::run(new SqlInsertCommand(QStringLiteral("subscribe"),
                                                 {QStringLiteral("id_doc"), QStringLiteral("id_user")},
                                                 {docId, userId}));
}

// The tests run from the strongest right down, so a mask with Read and Write but not Full is
// captioned by Write.
QString permissionText(int mask)
{
    if (mask == kNoMask)
        return QString();
    if (mask & PermissionsMgr::Full)
        return QStringLiteral("Полный доступ");
    if (mask & PermissionsMgr::Write)
        return QStringLiteral("Чтение и запись");
    if (mask & PermissionsMgr::Read)
        return QStringLiteral("Только чтение");
    // Reached when none of the three rights is set: 0 means no access, while a mask of other bits
    // gets the empty caption.
    if (mask == 0)
        return QStringLiteral("Нет доступа");
    return QString();
}

QString subscriptionText(int mask)
{
    if (mask == kNoMask)
        return QString();
    // Equality rather than a bit test: a mask with just one of the flags has to go on to its own
    // caption below.
    if (mask == (SubscribeInfo::Changes | SubscribeInfo::Check))
        return QStringLiteral("Полная подписка");
    if (mask & SubscribeInfo::Changes)
        return QStringLiteral("Изменения");
    if (mask & SubscribeInfo::Check)
        return QStringLiteral("Проверка");
    return QString();
}

} // namespace DocMgr
