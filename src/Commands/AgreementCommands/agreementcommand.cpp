/*
 * Holds the rights checks, the one failure answer, the way to the SQL command thread and the
 * upkeep of approval subscriptions that the sheet commands share. A check that fails has already
 * answered, so its caller only returns from execute(). After the checks, writeSheet hands the work
 * to runSheetUnit and answers on the command's thread once the outcome is known. Subscriptions are
 * changed in a list taken from the cache, which goes back whole through storeSubscriptions.
 */
#include "Commands/AgreementCommands/agreementcommand.h"

#include "Cache/documentscache.h"
#include "Cache/permissionsmgr.h"
#include "Cache/subscribeinfo.h"
#include "Cache/userscache.h"
#include "CmdCreator/warehousereplies.h"
#include "Commands/refusedrequest.h"
#include "DocMgr/docmgr.h"
#include "SQL/queuedwrite.h"
#include "SQL/sqlcommand.h"
#include "agreements/agreementsheet.h"
#include "agreements/sheetdb.h"
#include "logging.h"
#include "records/docinfo.h"
#include "records/rightsmask.h"
#include "records/sessionuserinfo.h"

#include <memory>

namespace {

QString failure()
{
    return CmdCreator::informationStoragesManageError(4);
}

} // namespace

Command* AgreementCommand::refusedRequest(const QMetaObject& command)
{
    return new RefusedRequest(command, failure());
}

void AgreementCommand::fail()
{
    refuse(failure());
}

bool AgreementCommand::actsFor(qint64 userId) const
{
    return context().user.id == userId || context().user.hasRight(RightsMask::Admin);
}

bool AgreementCommand::checkSheet(qint64 docId, SheetAccess access)
{
    const SessionUserInfo& user = context().user;
    bool allowed = false;
    if (access == SheetAccess::See) {
        allowed = DocMgr::canRead(docId, user);
    } else {
        const int mask = DocumentsCache::instance()->getPermission(docId, user, false);
        // kNotInTree is compared as a whole value before the write bit is tested, so a document
        // outside the tree is refused whatever bits that value has.
        allowed = mask != PermissionsMgr::kNotInTree && (mask & PermissionsMgr::Write) != 0;
    }
    if (!allowed)
        fail();
    return allowed;
}

bool AgreementCommand::checkOwnRow(qint64 rowId, qint64 docId)
{
    const SessionUserInfo& user = context().user;
    if (user.hasRight(RightsMask::Admin) || DocMgr::isApproverEntry(rowId, docId, user.id))
        return true;
    fail();
    return false;
}

bool AgreementCommand::checkMayDelete(qint64 attachedDocId)
{
    // A file already gone from the tree leaves only its row to remove.
    DocInfo attached;
    if (!DocumentsCache::instance()->getDocument(attachedDocId, attached))
        return true;
    const SessionUserInfo& user = context().user;
    const int mask = DocumentsCache::instance()->getPermission(attachedDocId, user, false);
    // Full access alone is not enough: a true answer from checkSubtreeAccess bars the deletion.
    if (mask != PermissionsMgr::kNotInTree && (mask & PermissionsMgr::Full) != 0
        && !PermissionsMgr::instance()->checkSubtreeAccess(attachedDocId, user))
        return true;
    fail();
    return false;
}

void AgreementCommand::writeSheet(std::function<bool(SheetDb& db)> work, std::function<void()> stored)
{
    // Comes before the unit is queued, so that the return of execute() does not end the command
    // while the outcome is still open.
    finishLater();
    runSheetUnit(std::move(work), [this, stored = std::move(stored)](QueuedWrite::Outcome outcome) {
        if (outcome == QueuedWrite::Outcome::Stored)
            stored();
        else
            fail();
        emit finished();
    });
}

void AgreementCommand::runSheetUnit(std::function<bool(SheetDb& db)> work, QueuedWrite::Completion done)
{
    // The SheetDb lives only for this call, on the connection the unit is given, so work must not
    // keep a reference to it.
    auto* unit = new SqlWorkCommand([work = std::move(work)](QSqlDatabase* db) {
        SheetDb sheet(db);
        return work(sheet);
    });
    QueuedWrite::runAsync(unit, this, std::move(done));
}

void AgreementCommand::addApprovalSubscription(QList<QSharedPointer<SubscriberEntry>>& entries, qint64 docId,
                                               qint64 userId)
{
    // A subscription with any mask counts, so a user who holds one with another mask gets no
    // second entry and keeps that mask.
    for (const QSharedPointer<SubscriberEntry>& entry : qAsConst(entries)) {
        if (entry->user_id == userId)
            return;
    }
    auto entry = QSharedPointer<SubscriberEntry>::create();
    entry->doc_id = docId;
    entry->user_id = qint32(userId);
    entry->mask_subscribe = AgreementSheet::kApprovalSubscription;
    entry->auto_subscribe = 1;
    entry->mask_types_changes = SubscribeInfo::kAllChanges;
    entry->user = UsersCache::instance()->getUser(userId);
    entries << entry;
}

void AgreementCommand::storeSubscriptions(qint64 docId, const QList<QSharedPointer<SubscriberEntry>>& entries)
{
    // The rewrite goes as one group of its own, so the command thread does
    // not wait for the SQL queue.
    auto* group = new SqlGroupCommand;
    DocMgr::setSubscriptions(docId, entries, group);
    // Captures the id and not the command, which may be finished by the time the write fails.
    QueuedWrite::queue(group, [docId]() { LOG_ERR << DB_ERR << "approval subscriptions not stored for" << docId; });
}
