/*
 * Turns a change set into one queued write, working on the command's own copy of the document
 * record. execute() loads m_doc and refuses on missing rights, an overdue check or a stale value
 * before it changes the cache or opens the write unit. applyChanges() fills m_applied and
 * m_params, from which the check fields and the history entry are made, so record, store and
 * journal agree. News, letters and the reply to a change wait for stored(), which works from the
 * same m_doc and m_entry once the write has ended.
 */
#include "Commands/EditCommands/editcheckcommand.h"

#include "Cache/cacherefresh.h"
#include "Cache/documentscache.h"
#include "Cache/permissionsmgr.h"
#include "Cache/statusescache.h"
#include "Cache/subscribeinfo.h"
#include "Cache/userscache.h"
#include "CmdCreator/checkingreplies.h"
#include "CmdCreator/cmdcreator.h"
#include "CmdCreator/documentreplies.h"
#include "Commands/EditCommands/checkinggroupchoice.h"
#include "Commands/EditCommands/editcommon.h"
#include "Commands/checkchanges.h"
#include "DocMgr/docmgr.h"
#include "Notifications/Letters/mailletters.h"
#include "documentStatus/statusinfo.h"
#include "logging.h"
#include "records/rightsmask.h"
#include "records/sessionuserinfo.h"
#include "serversettings.h"

#include <QDate>
#include <QDomElement>

namespace {

const int kStaleValue = 12;
const qint64 kTop = -1;
// The blocking modes: an overdue check is closed to the checker, to the
// responsible person.
const unsigned kBlockChecker = 0x2;
const unsigned kBlockResponsible = 0x1;
// Roles of the check letters.
const int kResponsibleRole = 1;
const int kCheckerRole = 2;
// The letter mode that composes the news text for nobody in particular.
const int kTrackingMode = 2;

using Field = DocChangeInfo::CheckField;

// A user record that stands for a real account.
bool counts(const UserInfo& user)
{
    // Groups can pass as well as people: addReference() relies on that and tells the two apart
    // afterwards.
    return user.id != 0 && user.type != UserInfo::TypeUnset && !user.login.isEmpty();
}

} // namespace

EditCheckCommand::EditCheckCommand(qint64 docId, const QList<DocChangeInfo>& changes)
    : m_docId(docId)
    , m_changes(changes)
{
}

void EditCheckCommand::execute()
{
    DocumentsCache* cache = DocumentsCache::instance();
    if (!cache->getDocument(m_docId, m_doc)) {
        refuse(CmdCreator::deleteDoc({m_docId}));
        return;
    }
    const int mask = cache->getPermission(m_docId, context().user, false);
    if (!EditCommon::grants(mask, PermissionsMgr::Write)) {
        refuse(CmdCreator::accessDenied(m_docId, mask, m_doc.parent_perm));
        return;
    }
    // Must run before applyChanges(): it judges the status and deadline the document has now.
    // Afterwards m_doc would hold the requested ones, and a request could lift its own block by
    // bringing a later deadline.
    if (isBlocked()) {
        refuse(CmdCreator::accessBlocked(m_docId));
        return;
    }
    // A mismatch may come after earlier changes have already altered m_doc. Nothing has been
    // written by then, so the half-changed copy is simply dropped with the command.
    if (!applyChanges()) {
        refuse(CmdCreator::informationError(kStaleValue, true));
        return;
    }
    // An empty set still has to pass the checks above; it is then answered with the current
    // record, without history, news or letters.
    if (m_changes.isEmpty()) {
        answer();
        return;
    }

    QueuedWrite::Unit unit(nullptr);
    // The row gets exactly what the record got.
    DocMgr::updateCheckFields(m_docId, m_applied, unit.group());
    // The cache takes the new check state before the write has ended, which is why the document
    // and its history are named in the refresh handed to finishAsync().
    cache->setCheckInfo(m_doc);
    m_entry = CheckChanges::historyEntry(context().user.id, m_params);
    DocMgr::insertHistory(m_docId, m_entry, unit.group());
    QList<QSharedPointer<SubscriberEntry>> subscriptions;
    // The list is built from m_doc.checker_id, so this has to follow applyChanges(), which puts
    // the new checker there.
    if (m_checkerChanged && checkerSubscriptions(subscriptions))
        DocMgr::setSubscriptions(m_docId, subscriptions, unit.group());

    CacheRefresh refresh;
    refresh.documents << m_docId;
    refresh.histories << m_docId;
    // The command outlives execute() from here on. The callback emits finished() itself, after
    // stored() has sent the reply, since both still need this object.
    finishLater();
    unit.finishAsync(
        this,
        [this](QueuedWrite::Outcome outcome) {
            stored(outcome);
            emit finished();
        },
        refresh.handler());
}

bool EditCheckCommand::isBlocked() const
{
    // Either right is enough to lift the block.
    const SessionUserInfo& user = context().user;
    if (user.hasRight(RightsMask::IgnoreCheckLimits) || user.hasRight(RightsMask::Admin))
        return false;
    // A deadline that is no date counts as passed long ago.
    const QDate deadline = QDate::fromString(m_doc.status_date_finish, QStringLiteral("yyyyMMdd"));
    // The deadline day itself is still open; the block can start on the day after.
    if (deadline.isValid() && deadline >= QDate::currentDate())
        return false;
    const unsigned mode = ServerSettings::getBlockingMode();
    const StatusInfo status = StatusesCache::instance()->getStatus(m_doc.status);
    // A status without a positive period has no time limit, so it does not block even when the
    // deadline is past or unreadable.
    if (status.period <= 0)
        return false;
    // The receiver of the status picks the bit, not the person asking, so a block holds for
    // whoever lacks both rights. Mode 2 closes overdue statuses received by the checker, mode 1
    // those received by the responsible person, mode 3 both and mode 0 neither.
    return (status.receiver == StatusInfo::Checker && (mode & kBlockChecker))
           || (status.receiver == StatusInfo::Responsible && (mode & kBlockResponsible));
}

bool EditCheckCommand::applyChanges()
{
    for (int i : CheckChanges::applyOrder(m_changes)) {
        DocChangeInfo& change = m_changes[i];
        // The comparison is with m_doc as the changes applied before this one left it, not with
        // the record as loaded.
        if (!CheckChanges::matches(m_doc, change))
            return false;
        if (change.attr == Field::Checker) {
            // The change itself is rewritten: the store reads the same list.
            change.new_value = checkerValue(change);
            m_checkerChanged = true;
        }
        CheckChanges::store(m_doc, change);
        m_applied << change;
    }
    // Made from m_applied after the loop, so the history shows the group chosen and not the -1000
    // that asked for it.
    m_params = CheckChanges::historyParams(m_applied);
    return true;
}

QString EditCheckCommand::checkerValue(const DocChangeInfo& change) const
{
    if (change.new_value.toLongLong() != kChooseGroup)
        return change.new_value;
    UsersCache* users = UsersCache::instance();
    QList<qint64> references;
    // A group stands for itself and a plain user for its parent_id: group 7 adds 7, while a user
    // whose parent_id is 3 adds 3. Accounts that fail counts() add nothing.
    const auto addReference = [&](qint64 userId) {
        const UserInfo user = users->getUser(userId);
        if (counts(user))
            references << (user.type == UserInfo::TypeGroup ? user.id : user.parent_id);
    };
    if (m_doc.checker_id > 0)
        addReference(m_doc.checker_id);
    // The responsible person is changed ahead of the checker, so a new one named in the same set
    // is already the reference here.
    addReference(m_doc.responsible_id);
    const qint64 group = CheckingGroupChoice::chooseCheckingGroup(references);
    // When no group can be chosen the old value goes back in, and the checker stays who it was.
    return group < 1 ? change.old_value : QString::number(group);
}

bool EditCheckCommand::checkerSubscriptions(QList<QSharedPointer<SubscriberEntry>>& entries) const
{
    const UserInfo checker = UsersCache::instance()->getUser(m_doc.checker_id);
    // With a group as checker, or none, the caller leaves the stored subscriptions untouched,
    // automatic ones included.
    if (checker.id == 0 || checker.type != UserInfo::TypeUser)
        return false;
    bool subscribed = false;
    for (const QSharedPointer<SubscriberEntry>& entry : DocumentsCache::instance()->getDocSubscribers(m_docId)) {
        // Tested before the automatic flag, so the new checker's own entry survives with its masks
        // whichever kind it is. With 5 as the new checker, a list of 5 (manual), 7 (automatic) and
        // 9 (manual) becomes 5 and 9, and nothing is added.
        if (entry->user_id == checker.id)
            subscribed = true;
        // The previous checker's automatic subscription ends with the check.
        else if (entry->auto_subscribe == 1)
            continue;
        entries << entry;
    }
    if (!subscribed) {
        auto entry = QSharedPointer<SubscriberEntry>::create();
        entry->doc_id = m_docId;
        entry->user = checker;
        entry->user_id = qint32(checker.id);
        entry->mask_subscribe = SubscribeInfo::Changes | SubscribeInfo::Check;
        entry->mask_types_changes = SubscribeInfo::kAllChanges;
        // Marks the entry as automatic, so that a later change to another plain-user checker drops
        // it again.
        entry->auto_subscribe = 1;
        entries << entry;
    }
    return true;
}

void EditCheckCommand::stored(QueuedWrite::Outcome outcome)
{
    if (outcome != QueuedWrite::Outcome::Stored) {
        LOG_ERR << DB_ERR << "check change not stored:" << m_docId;
        refuse(EditCommon::notStored());
        return;
    }
    // News and letters come only after the write is stored, so a failed change is never announced.
    CheckChanges::addNews(m_docId, m_entry, m_doc);
    if (ServerSettings::isMailConfigured())
        sendLetters();
    answer();
}

void EditCheckCommand::sendLetters()
{
    UsersCache* users = UsersCache::instance();
    const qint64 self = context().user.id;
    QList<qint64> checkers;
    if (m_doc.checker_id != 0) {
        if (users->isGroup(m_doc.checker_id)) {
            for (const UserInfo& member : users->getGroupMembersWithRight12(m_doc.checker_id)) {
                // Members without a mail address are left out here, and so is the user who made
                // the change.
                if (counts(member) && !member.email.trimmed().isEmpty() && member.id != self)
                    checkers << member.id;
            }
        } else {
            const UserInfo checker = users->getUser(m_doc.checker_id);
            if (counts(checker) && checker.id != self)
                checkers << checker.id;
        }
        if (!checkers.isEmpty())
            MailUtils::sendCheckChangeMails(checkers, m_entry, m_docId, kCheckerRole);
    }
    // Someone who is both checker and responsible person gets a letter for each role.
    if (m_doc.responsible_id != 0) {
        const UserInfo responsible = users->getUser(m_doc.responsible_id);
        if (counts(responsible) && responsible.id != self)
            MailUtils::sendCheckChangeMails({responsible.id}, m_entry, m_docId, kResponsibleRole);
    }
    notifyTrackingSubscribers(checkers);
}

void EditCheckCommand::notifyTrackingSubscribers(const QList<qint64>& notified)
{
    DocumentsCache* cache = DocumentsCache::instance();
    QList<qint64> watchers = cache->getSubscribersByMask(m_docId, SubscribeInfo::Check);
    for (qint64 ancestor : cache->getAncestors(m_docId)) {
        if (ancestor != kTop)
            watchers += cache->getSubscribersByMask(ancestor, SubscribeInfo::Check);
    }
    QList<qint64> kept;
    for (qint64 user : qAsConst(watchers)) {
        // The responsible person is left out by id, even if no letter went to them above.
        if (user != m_doc.responsible_id && !notified.contains(user))
            kept << user;
    }
    if (!kept.isEmpty())
        MailUtils::sendDocChangeMails(kept, m_entry, m_docId, kTrackingMode,
                                      QStringLiteral("Изменение отслеживаемого документа"), QString());
}

void EditCheckCommand::answer()
{
    // Asked anew rather than kept from execute(), because the reply may leave only after an
    // asynchronous write.
    const int mask = DocumentsCache::instance()->getPermission(m_docId, context().user, false);
    emit signalSendCmd(socket, CmdCreator::editCheck(m_doc, mask));
}

QString EditCheckCmdFactory::name()
{
    return QStringLiteral("command::edit_check");
}

Command* EditCheckCmdFactory::create(const QDomElement& request)
{
    if (!EditCommon::changeSetFits(request))
        return createRefused();
    // A missing or non-numeric id reads as 0 and is left for execute() to look up.
    return new EditCheckCommand(request.attribute(QStringLiteral("id")).toLongLong(),
                                EditCommon::readChangeSet(request));
}

Command* EditCheckCmdFactory::createRefused()
{
    return EditCommon::refusedRequest(EditCheckCommand::staticMetaObject);
}

SessionSource EditCheckCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}
