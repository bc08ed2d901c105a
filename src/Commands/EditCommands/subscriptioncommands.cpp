/*
 * Changes who follows a document and handles a user's own notification settings. SetSubscribeCmd
 * replaces a document's subscriber list: execute checks the rights, lets keepOthersEntries limit a
 * reader to his own entry, takes the difference from historyParams and queues the list and its
 * history as one unit. ShowNotificationSettingsCommand only reads the caches and answers at once.
 * SaveNotificationSettingsCommand queues the dropped subscriptions and the mail address together
 * and answers when they are stored. The factories turn the request's child elements into the lists
 * these commands work on.
 */
#include "Commands/EditCommands/subscriptioncommands.h"

#include "Cache/cacherefresh.h"
#include "Cache/documentscache.h"
#include "Cache/historyentry.h"
#include "Cache/permissionsmgr.h"
#include "Cache/userscache.h"
#include "CmdCreator/cmdcreator.h"
#include "CmdCreator/documentreplies.h"
#include "CmdCreator/newsreplies.h"
#include "Commands/EditCommands/editcommon.h"
#include "DocMgr/docmgr.h"
#include "SQL/sqlcommand.h"
#include "logging.h"
#include "records/docinfo.h"
#include "records/requestlist.h"

#include <QDomElement>
#include <QMap>
#include <QPair>

namespace {

// Stands for "no entry" in the history params: as the old mask for a new subscriber, as the new
// mask for a removed one.
const QString kNoMask = QStringLiteral("-1");

} // namespace

SetSubscribeCmd::SetSubscribeCmd(qint64 docId, const QList<QSharedPointer<SubscriberEntry>>& subscriptions)
    : m_docId(docId)
    , m_subscriptions(subscriptions)
{
}

void SetSubscribeCmd::execute()
{
    DocumentsCache* cache = DocumentsCache::instance();
    DocInfo doc;
    if (!cache->getDocument(m_docId, doc)) {
        // A document the cache does not have is reported to the client as deleted.
        refuse(CmdCreator::deleteDoc({m_docId}));
        return;
    }
    // Who may not read a document may not learn or change who follows it.
    const int mask = cache->getPermission(m_docId, context().user, false);
    if (!EditCommon::grants(mask, PermissionsMgr::Read)) {
        refuse(CmdCreator::accessDenied(m_docId, mask, doc.parent_perm));
        return;
    }
    // The order of the two tests matters: keepOthersEntries runs only for a user without the write
    // bit, and when it succeeds it has also rewritten m_subscriptions. A writer's list goes on as
    // it was sent.
    if (!EditCommon::grants(mask, PermissionsMgr::Write) && !keepOthersEntries()) {
        refuse(CmdCreator::accessDenied(m_docId, mask, doc.parent_perm));
        return;
    }
    // Taken after keepOthersEntries, so that it describes the list that will really be stored, and
    // before the write, while the cache still gives the old subscribers.
    const QStringList params = historyParams();
    QueuedWrite::Unit unit(nullptr);
    DocMgr::setSubscriptions(m_docId, m_subscriptions, unit.group());
    CacheRefresh refresh;
    refresh.documents << m_docId;
    // The list is stored in either case; only the history entry depends on a real difference.
    if (!params.isEmpty()) {
        HistoryEntry entry;
        entry.user_id = context().user.id;
        entry.type = HistoryEntry::SubscriptionsChange;
        entry.date = EditCommon::nowStamp();
        entry.params = params;
        DocMgr::addHistory(m_docId, entry, unit.group());
        refresh.histories << m_docId;
    }
    // Goes with the finished() in the callback, which ends the command once the outcome is known.
    // The refusals above use neither.
    finishLater();
    unit.finishAsync(
        this,
        [this](QueuedWrite::Outcome outcome) {
            if (outcome != QueuedWrite::Outcome::Stored) {
                LOG_ERR << DB_ERR << "subscriptions not stored:" << m_docId;
                refuse(EditCommon::notStored());
            }
            emit finished();
        },
        refresh.handler());
}

// A reader changes his own entry only: the request must leave every other
// user's entry as stored, and those entries are kept as they are (their
// automatic flag included), not as the request spells them.
bool SetSubscribeCmd::keepOthersEntries()
{
    const qint64 self = context().user.id;
    // The automatic flag is left out of the comparison: the factory sets it to 0 in each entry,
    // whatever is stored, so comparing it would turn down a reader who changed nothing.
    const auto masks = [](const SubscriberEntry& entry) {
        return qMakePair(int(entry.mask_subscribe), int(entry.mask_types_changes));
    };
    QMap<qint64, QPair<int, int>> requested;
    QList<QSharedPointer<SubscriberEntry>> kept;
    for (const QSharedPointer<SubscriberEntry>& entry : qAsConst(m_subscriptions)) {
        // The user's own entry is taken as requested. If the request has none, none is kept, which
        // is how a reader unsubscribes.
        if (entry->user_id == self)
            kept << entry;
        else
            requested.insert(entry->user_id, masks(*entry));
    }
    for (const QSharedPointer<SubscriberEntry>& entry : DocumentsCache::instance()->getDocSubscribers(m_docId)) {
        if (entry->user_id == self)
            continue;
        const auto it = requested.find(entry->user_id);
        // A stored entry that the request leaves out or gives with other masks fails the whole
        // request. With 7 stored as (3,5), a request giving 7 as (3,1) is refused.
        if (it == requested.end() || it.value() != masks(*entry))
            return false;
        // Matched entries are taken out, so what remains after the loop is what the request tries
        // to add.
        requested.erase(it);
        kept << entry;
    }
    // Leftovers are subscribers that are not stored, and a reader may not add other users.
    if (!requested.isEmpty())
        return false;
    // Replaced only now, so a refused request leaves the member untouched. The list holds the
    // user's own entry first, then the others as stored.
    m_subscriptions = kept;
    return true;
}

// Builds four params per changed subscriber: user, old subscribe mask, new subscribe mask, types
// mask. With 5:(1,0) and 7:(2,3) stored and 5:(3,0) and 9:(1,4) requested, the result is 5,1,3,0,
// then 9,-1,1,4, then 7,2,-1 and kAllChanges. Unchanged subscribers add nothing, so an empty list
// means that nothing changed.
QStringList SetSubscribeCmd::historyParams() const
{
    // user -> (mask_subscribe, mask_types_changes)
    QMap<qint64, QPair<int, int>> old;
    for (const QSharedPointer<SubscriberEntry>& entry : DocumentsCache::instance()->getDocSubscribers(m_docId))
        old.insert(entry->user_id, qMakePair(int(entry->mask_subscribe), int(entry->mask_types_changes)));
    QStringList params;
    for (const QSharedPointer<SubscriberEntry>& requested : m_subscriptions) {
        const QString subscribe = QString::number(requested->mask_subscribe);
        const QString types = QString::number(requested->mask_types_changes);
        const auto it = old.find(requested->user_id);
        if (it == old.end()) {
            params << QString::number(requested->user_id) << kNoMask << subscribe << types;
            continue;
        }
        // A copy, because the erase below ends the iterator's life. Erasing leaves in old only the
        // subscribers that the request no longer has.
        const QPair<int, int> before = it.value();
        old.erase(it);
        // The old types mask is compared but not recorded. A change from (1,2) to (1,6) gives the
        // user, 1, 1, 6, with the same subscribe mask on both sides.
        if (before.first != requested->mask_subscribe || before.second != requested->mask_types_changes)
            params << QString::number(requested->user_id) << QString::number(before.first) << subscribe << types;
    }
    // Whoever is still in old has been removed; these come last, in order of user id.
    for (auto it = old.cbegin(); it != old.cend(); ++it)
        params << QString::number(it.key()) << QString::number(it.value().first) << kNoMask
               << QString::number(SubscribeInfo::kAllChanges);
    return params;
}

void ShowNotificationSettingsCommand::execute()
{
    const SessionUserInfo& user = context().user;
    const QString email = UsersCache::instance()->getUser(user.id).email;
    QList<QPair<qint64, QString>> watched;
    for (qint64 id : DocumentsCache::instance()->getWatchedDocIds(user.id)) {
        // The path is made for this user, and a document whose path comes out empty is left out of
        // the answer.
        const QString path = EditCommon::userPath(id, user);
        if (!path.isEmpty())
            watched << qMakePair(id, path);
    }
    emit signalSendCmd(socket, CmdCreator::showNotificationSettings(email, watched));
}

SaveNotificationSettingsCommand::SaveNotificationSettingsCommand(const QString& email,
                                                                 const QStringList& uncheckedIds)
    : m_email(email)
    , m_uncheckedIds(uncheckedIds)
{
}

void SaveNotificationSettingsCommand::execute()
{
    const qint64 userId = context().user.id;
    QueuedWrite::Unit unit(nullptr);
    CacheRefresh refresh;
    // Without this test an empty list would produce "IN ()", which standard SQL does not allow.
    // The address is stored either way.
    if (!m_uncheckedIds.isEmpty()) {
        // Each id goes into the statement as the number it reads as, never
        // as the client's text.
        QStringList numbers;
        for (const QString& text : qAsConst(m_uncheckedIds)) {
            // A text that is no number reads as 0 and does not stop the rest: " 12 " and "x" make
            // the list 12,0.
            const qint64 id = text.trimmed().toLongLong();
            numbers << QString::number(id);
            refresh.documents << id;
        }
        // Bound to the user's own id, so other users' subscriptions to the same documents stay.
        unit.add(new SqlExecCommand(QStringLiteral("DELETE FROM subscribe WHERE id_user=%1 AND id_doc IN (%2)")
                                        .arg(userId)
                                        .arg(numbers.join(QLatin1Char(',')))));
        DocumentsCache::instance()->removeUserSubscriptions(userId, m_uncheckedIds);
    }
    // The address outlives a restart only in the users table.
    unit.add(new SqlUpdateCommand(QStringLiteral("users"), QStringLiteral("email"), m_email,
                                  QStringLiteral("id=%1").arg(userId)));
    finishLater();
    unit.finishAsync(
        this,
        [this](QueuedWrite::Outcome outcome) {
            stored(outcome);
            emit finished();
        },
        refresh.handler());
}

void SaveNotificationSettingsCommand::stored(QueuedWrite::Outcome outcome)
{
    if (outcome != QueuedWrite::Outcome::Stored) {
        LOG_ERR << DB_ERR << "notification settings not stored for user" << context().user.id;
        refuse(EditCommon::notStored());
        return;
    }
    // The cached address changes only after the table has taken it, so a failed write leaves the
    // old one in use.
    UsersCache::instance()->setUserEmail(context().user.id, m_email);
    // The ids go back in the client's own spelling, not as the numbers used in the statement.
    emit signalSendCmd(socket, CmdCreator::notificationStatusOff(m_uncheckedIds));
}

QString SetSubscribeCmdFactory::name()
{
    return QStringLiteral("command::set_doc_subscribe");
}

Command* SetSubscribeCmdFactory::create(const QDomElement& request)
{
    const QString tag = QStringLiteral("subscribe");
    // Counted before anything is built; a list beyond its bound is refused as a whole.
    if (!RequestList::childrenWithin(request, tag))
        return createRefused();
    const qint64 docId = request.attribute(QStringLiteral("id")).toLongLong();
    QList<QSharedPointer<SubscriberEntry>> subscriptions;
    for (QDomElement child = request.firstChildElement(tag); !child.isNull(); child = child.nextSiblingElement(tag)) {
        auto entry = QSharedPointer<SubscriberEntry>::create();
        // The child elements are read only for user and masks, so each entry gets the document
        // from the request itself.
        entry->doc_id = docId;
        entry->user_id = child.attribute(QStringLiteral("user_id")).toInt();
        entry->mask_subscribe = qint8(child.attribute(QStringLiteral("mask_subscribe")).toInt());
        entry->mask_types_changes = qint16(child.attribute(QStringLiteral("mask_types_changes")).toInt());
        // What a client sends counts as not automatic. For a reader, keepOthersEntries puts back
        // the stored entries of other users, with their own flag.
        entry->auto_subscribe = 0;
        // Only the ids and masks are stored: a lookup of each user would
        // cost the command thread more than the rest of a list at its bound.
        subscriptions << entry;
    }
    return new SetSubscribeCmd(docId, subscriptions);
}

Command* SetSubscribeCmdFactory::createRefused()
{
    return EditCommon::refusedRequest(SetSubscribeCmd::staticMetaObject);
}

SessionSource SetSubscribeCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}

QString ShowNotificationSettingsCmdFactory::name()
{
    return QStringLiteral("command::show_notification_settings");
}

Command* ShowNotificationSettingsCmdFactory::create(const QDomElement& request)
{
    // Nothing is read from the request: the settings shown are those of the user in the command's
    // context.
    Q_UNUSED(request)
    return new ShowNotificationSettingsCommand;
}

SessionSource ShowNotificationSettingsCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}

QString SaveNotificationSettingsCmdFactory::name()
{
    return QStringLiteral("command::save_notification_settings");
}

Command* SaveNotificationSettingsCmdFactory::create(const QDomElement& request)
{
    const QString tag = QStringLiteral("unchecked_id");
    // A request without such children passes too; the command then only stores the address.
    if (!RequestList::childrenWithin(request, tag))
        return createRefused();
    QStringList ids;
    // Kept as text here; the command turns each id into a number when it builds its statement.
    for (QDomElement child = request.firstChildElement(tag); !child.isNull(); child = child.nextSiblingElement(tag))
        ids << child.attribute(QStringLiteral("id"));
    return new SaveNotificationSettingsCommand(request.attribute(QStringLiteral("email")), ids);
}

Command* SaveNotificationSettingsCmdFactory::createRefused()
{
    return EditCommon::refusedRequest(SaveNotificationSettingsCommand::staticMetaObject);
}

SessionSource SaveNotificationSettingsCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}
