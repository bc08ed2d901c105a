/*
 * Turns journal events and check deadlines into letters and queues them on the mail thread. Two
 * timers drive it: init arms them, the digest timer calls sendMail, and the daily one calls
 * sendNotifyMail. The digest walks from new journal items to watched documents, their subscribers
 * and one letter per user and item, with m_lastNewsId carrying the position from run to run. The
 * daily run passes each document awaiting a check to checkLetters, which picks the letter by
 * comparing the deadline with today. Neither job sends anything itself, so a slow mail server does
 * not hold up the timers.
 */
#include "Notifications/Scheduler/mailscheduler.h"

#include "Cache/documentscache.h"
#include "Cache/statusescache.h"
#include "Cache/subscribeinfo.h"
#include "Cache/userscache.h"
#include "Commands/winnerestimatesmail.h"
#include "Notifications/Letters/mailletters.h"
#include "Notifications/NewsTexts/newstexts.h"
#include "Notifications/mailthread.h"
#include "Notifications/newscontroller.h"
#include "Notifications/newsinfo.h"
#include "documentStatus/statusinfo.h"
#include "logging.h"
#include "records/docinfo.h"
#include "records/historytypes.h"
#include "records/rightsmask.h"
#include "records/sessionuserinfo.h"
#include "records/userinfo.h"
#include "serversettings.h"

#include <QHash>
#include <QMap>

namespace {

// The bit of a user's mask that asks for notification mail.
constexpr int kNotificationMailBit = 0x100;
constexpr int kAllChanges = SubscribeInfo::kAllChanges;
// The bits of blockingMode.
constexpr unsigned int kBlockForResponsible = 1;
constexpr unsigned int kBlockForChecker = 2;

const QString kReminderSubject = QStringLiteral("Напоминание о сроке проверки документа");
const QString kExpiredSubject = QStringLiteral("Уведомление об истёкшем сроке проверки документа");

// Sorts items by the subscription they need: passesItem asks for the Check bit for these and for
// the Changes bit for the others.
bool isCheckAction(int action)
{
    return action == HistoryTypes::CheckFieldsChange || action == HistoryTypes::ConclusionCreated
           || action == HistoryTypes::ConclusionDeleted || action == HistoryTypes::ConclusionEdited;
}

// The bit of the change-types mask that admits an action; -1 for the
// actions without one.
int changeTypeBit(int action)
{
    // The numbers are bit positions in the masks that subscriptions carry, so renumbering a case
    // would change what existing masks mean. Bits 0 to 14 together make 0x7fff, the mask for all
    // changes; a new case would need bit 15, outside that value.
    switch (action) {
    case HistoryTypes::NewVersion:
        return 0;
    case HistoryTypes::Edit:
        return 1;
    case NewsActions::DocDeleted:
        return 2;
    case NewsActions::DocMoved:
        return 3;
    case HistoryTypes::VersionDownload:
        return 4;
    case HistoryTypes::PasswordChange:
        return 5;
    case HistoryTypes::NewAttachmentVersion:
        return 6;
    case HistoryTypes::AttachmentDeleted:
        return 7;
    case HistoryTypes::AttachmentEdit:
        return 8;
    case HistoryTypes::AttachmentDownload:
        return 9;
    case HistoryTypes::PermissionsChange:
        return 10;
    case HistoryTypes::InheritanceOn:
        return 11;
    case HistoryTypes::SubscriptionsChange:
        return 12;
    case HistoryTypes::VersionCommentChange:
        return 13;
    case HistoryTypes::Move:
        return 14;
    default:
        return -1;
    }
}

bool isKnown(const UserInfo& user)
{
    return user.id != 0 && user.type != UserInfo::TypeUnset && !user.login.isEmpty();
}

// An action without text gives the bare page: no letter for it.
bool hasContent(const QString& html)
{
    // The comparison is exact, so the empty page built by newsToHtml and this string must stay the
    // same to the letter, or blank letters would go out.
    return html != QStringLiteral("<html><body></body></html>");
}

} // namespace

// A QTimer belongs to the thread that creates it, so the first call must come from the thread
// whose event loop is to run the jobs.
MailScheduler* MailScheduler::instance()
{
    static MailScheduler scheduler;
    return &scheduler;
}

// The digest starts at the journal's present end, so items stored before the scheduler was created
// are not mailed. No timer runs until init is called.
MailScheduler::MailScheduler()
    : m_clock([] { return QDateTime::currentDateTime(); })
    , m_lastNewsId(NewsController::instance()->lastNewsId())
{
    connect(&m_digestTimer, &QTimer::timeout, this, &MailScheduler::sendMail);
    connect(&m_dailyTimer, &TimerScheduler::signalTimeout, this, &MailScheduler::sendNotifyMail);
}

MailScheduler::~MailScheduler()
{
    m_digestTimer.stop();
    m_dailyTimer.stop();
    disconnect(&m_digestTimer, nullptr, this, nullptr);
    disconnect(&m_dailyTimer, nullptr, this, nullptr);
}

void MailScheduler::setClock(Clock clock)
{
    // An empty clock puts the system time back, so now() can call m_clock without a test.
    m_clock = clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); });
    m_dailyTimer.setClock(m_clock);
}

QDateTime MailScheduler::now() const
{
    return m_clock();
}

bool MailScheduler::init()
{
    // Stopping first lets init be called again after a settings change: a timer that the new
    // settings no longer want stays stopped.
    m_digestTimer.stop();
    m_dailyTimer.stop();
    if (ServerSettings::isMailConfigured()) {
        m_digestTimer.setInterval(ServerSettings::getMailDigestPeriodMs());
        m_digestTimer.start();
        if (ServerSettings::getEnableCheckNotif()) {
            m_dailyTimer.setTime(ServerSettings::getCheckNotifTime());
            m_dailyTimer.scheduleNext();
        }
        // Called for its side effect: instance() starts the thread if it is not running.
        MailThread::instance();
    } else {
        MailThread::stopInstance();
    }
    LOG_DBG << "mail scheduler init finished";
    return true;
}

void MailScheduler::stop()
{
    // No run may queue letters behind the drain.
    m_digestTimer.stop();
    m_dailyTimer.stop();
    // Comes after both timers are stopped, because a later run would call MailThread::instance()
    // and start the ended thread again.
    MailThread::stopInstance();
    LOG_DBG << "mail scheduler stopped";
}

bool MailScheduler::checkAllowSubscribeChanges(int changesTypesMask, int actionType)
{
    if (changesTypesMask == kAllChanges)
        return true;
    // Tested before the bit lookup, so a zero mask refuses even the actions that have no bit.
    if (changesTypesMask == 0)
        return false;
    const int bit = changeTypeBit(actionType);
    // With mask 5 (bits 0 and 2) a new version passes, since 5 & 1 is not zero, while an edit, bit
    // 1, fails, since 5 & 2 is 0.
    return bit < 0 || (changesTypesMask & (1 << bit));
}

// Blanks around an address are a typing slip: the address is used without
// them, and one of blanks alone is none.
bool MailScheduler::isAddressee(const UserInfo& user) const
{
    return isKnown(user) && !user.is_deleted && (user.mask & kNotificationMailBit) && !user.email.trimmed().isEmpty();
}

// Whether the user, who may read the news of the watched document, is to
// hear of this item.
bool MailScheduler::passesItem(const NewsItem& item, const UserInfo& user, QPair<int, int> masks) const
{
    const int subscription = masks.first;
    // A deletion is judged by the subscription alone, without loading the document.
    if (item.action == NewsActions::DocDeleted) {
        if (!(subscription & SubscribeInfo::Changes))
            return false;
    } else {
        DocInfo document;
        if (!DocumentsCache::instance()->getDocument(item.id, document))
            return false;
        if (isCheckAction(item.action)) {
            // The check's own people hear of it through the check's letters.
            if (user.id == document.responsible_id || user.id == document.checker_id)
                return false;
            // checker_id may name a group; its members with that right then count as the check's
            // own people too.
            if (UsersCache::instance()->isGroup(document.checker_id)) {
                for (const UserInfo& member : UsersCache::instance()->getGroupMembersWithRight12(document.checker_id)) {
                    if (isKnown(member) && member.id == user.id)
                        return false;
                }
            }
            if (!(subscription & SubscribeInfo::Check))
                return false;
        } else if (!(subscription & SubscribeInfo::Changes)) {
            return false;
        }
    }
    // Check actions have no case in changeTypeBit, so for them any mask but zero passes here.
    return checkAllowSubscribeChanges(masks.second, item.action);
}

// Narrows the subscriptions to documents that have new items, then tries each item of such a
// document on each of its subscribers.
void MailScheduler::sendMail()
{
    // A command dates its item when it starts and stores it when its write
    // ends, which under load can be seconds later: the run reads by journal
    // number, not by date, so an item stored after this run read is the next
    // run's whatever its date.
    DocumentsCache* documents = DocumentsCache::instance();
    UsersCache* users = UsersCache::instance();
    NewsController* journal = NewsController::instance();
    const qint64 after = m_lastNewsId;
    // The upper end is fixed once for the whole run. With after at 40 and upTo at 43 the run
    // covers 41 to 43; an item stored as 44 meanwhile is left to the next run.
    const qint64 upTo = journal->lastNewsId();
    if (upTo == after)
        return;

    const QMultiHash<qint64, SubscribeInfo> subscriptions =
        documents->getSubscriptionsByMask(SubscribeInfo::Changes | SubscribeInfo::Check);
    const QSet<qint64> withNews = journal->getNewsDocIdsInRange(after, upTo);
    QList<qint64> docIds;
    for (auto it = subscriptions.keyBegin(); it != subscriptions.keyEnd(); ++it) {
        // The key iterator yields a key once per subscription, so a document with three
        // subscribers comes up three times.
        if (withNews.contains(*it) && !docIds.contains(*it))
            docIds << *it;
    }

    QList<mail> letters;
    QSet<Delivery> sent;
    for (qint64 docId : qAsConst(docIds)) {
        QList<NewsItem> items;
        journal->getDocNewsInRange(docId, after, upTo, items, SubscribeInfo::Changes | SubscribeInfo::Check);
        if (items.isEmpty())
            continue;
        QList<qint64> subscribers;
        // Entries with equal keys lie next to each other in the hash, so the walk can end at the
        // first other key.
        for (auto it = subscriptions.constFind(docId); it != subscriptions.cend() && it.key() == docId; ++it) {
            if (!subscribers.contains(it->id_user))
                subscribers << it->id_user;
        }
        for (qint64 userId : qAsConst(subscribers)) {
            if (users->isGroup(userId))
                continue;
            const UserInfo user = users->getUser(userId);
            if (!isAddressee(user))
                continue;
            const SessionUserInfo session = SessionUserInfo::fromUser(user);
            DocInfo document;
            // Access is checked at sending time: a subscriber who may no longer read the document
            // gets nothing, though the subscription still exists.
            if (!documents->getDocument(docId, document) || !MailUtils::maySeeNews(document, user, session))
                continue;
            const QPair<int, int> masks = documents->getUserSubscription(docId, userId);
            for (const NewsItem& item : qAsConst(items)) {
                const Delivery delivery(userId, item.news_id);
                if (sent.contains(delivery) || item.id_user == userId)
                    continue;
                if (!passesItem(item, user, masks))
                    continue;
                // Built anew for each user, because paths and hidden names depend on the viewer; a
                // body must not be reused for another recipient.
                const QString body =
                    MailUtils::newsToHtml(item.action, item.params, item.id_user, item.date, item.id, userId);
                if (!hasContent(body))
                    continue;
                sent.insert(delivery);
                mail letter;
                letter.clear();
                letter.recipients << user.email.trimmed();
                letter.body = body;
                letters << letter;
            }
        }
    }

    // Moves past the whole range, including items that gave no letter. A user who becomes an
    // addressee later does not get them afterwards.
    m_lastNewsId = upTo;
    MailThread::instance()->addMails(letters);
}

// With a deadline of 10 May and remindDays 3, the reminder goes out on 7 May and again on 10 May,
// nothing on 8 and 9 May, and the expiry notice on runs from 11 May on.
void MailScheduler::checkLetters(const DocInfo& document, int receiver, const QDate& deadline, int remindDays,
                                 const QDate& today, unsigned int blockingMode, QList<mail>& letters) const
{
    const bool deadlineToday = deadline == today;
    const bool reminderToday = deadline.addDays(-remindDays) == today;
    const bool expired = deadline < today;
    if (!deadlineToday && !reminderToday && !expired)
        return;
    mail forResponsible;
    mail forChecker;
    forResponsible.clear();
    forChecker.clear();
    // At most one of the two letters is filled; the other stays empty and is dropped at the end.
    if (receiver == StatusInfo::Responsible)
        MailUtils::fillCheckNotifyMail(document, 1, forResponsible);
    else if (receiver == StatusInfo::Checker)
        MailUtils::fillCheckNotifyMail(document, 2, forChecker);

    QString subject = kReminderSubject;
    // blockingMode holds back only the expiry notices, by role: 1 silences those to the
    // responsible person, 2 those to the checker, 3 both. Reminders go out whatever its value.
    if (!deadlineToday && !reminderToday) {
        if (receiver == StatusInfo::Responsible && (blockingMode & kBlockForResponsible))
            return;
        if (receiver == StatusInfo::Checker && (blockingMode & kBlockForChecker))
            return;
        if (receiver != StatusInfo::Responsible && receiver != StatusInfo::Checker)
            return;
        subject = kExpiredSubject;
    }
    for (mail* letter : {&forResponsible, &forChecker}) {
        letter->subject = subject;
        if (!letter->isEmpty())
            letters << *letter;
    }
}

void MailScheduler::sendNotifyMail()
{
    // Zero switches off the whole daily run, the winners' letter included.
    if (ServerSettings::getCheckSettings() == 0)
        return;
    QMap<qint64, StatusInfo> statuses;
    for (const StatusInfo& status : StatusesCache::instance()->getStatuses()) {
        // A status without reminder days is left out altogether, so its documents get no
        // deadline-day or expiry letters either.
        if (status.remind_day_count > 0)
            statuses.insert(status.id, status);
    }
    // Read once, so that a run crossing midnight uses the same day for all its letters.
    const QDateTime moment = now();
    const QDate today = moment.date();
    const unsigned int blockingMode = ServerSettings::getBlockingMode();
    QList<mail> letters;
    for (const DocInfo& document : DocumentsCache::instance()->getDocsForCheckNotification(today)) {
        const auto status = statuses.constFind(document.status);
        if (status == statuses.cend())
            continue;
        const QDate deadline = QDate::fromString(document.status_date_finish, QStringLiteral("yyyyMMdd"));
        // An empty or malformed date gives an invalid QDate, which sorts before real dates and
        // would pass for an expired deadline in checkLetters.
        if (!deadline.isValid())
            continue;
        checkLetters(document, status->receiver, deadline, status->remind_day_count, today, blockingMode, letters);
    }
    VornUtils::sendWinnerEstimatesMail(letters, moment);
    MailThread::instance()->addMails(letters);
}
