/*
 * Starts and stops the approval of one stage of a document's sheet. Each execute() checks the
 * rights, copies the request's values into locals and passes writeSheet two steps: the first
 * changes agreements and doc_agree_check on the SQL command thread, the second announces the
 * result on the command's own thread after the commit. The two steps share a value through a
 * shared pointer, the approvers when starting and the stage result when stopping. The announcing
 * step brings the subscriptions and the document's state in the cache up to date before it answers
 * with the document's record.
 */
#include "Commands/AgreementCommands/notificationcommands.h"

#include "Cache/cacherecordsources.h"
#include "Cache/documentscache.h"
#include "Cache/subscribeinfo.h"
#include "CmdCreator/documentreplies.h"
#include "Notifications/Letters/mailletters.h"
#include "Notifications/newscontroller.h"
#include "Notifications/newsinfo.h"
#include "agreements/agreementsheet.h"
#include "agreements/sheetdb.h"
#include "records/agreementinfo.h"
#include "records/docinfo.h"
#include "serversettings.h"

#include <QDateTime>
#include <QSqlRecord>
#include <QVariant>

#include <memory>

using namespace AgreementSheet;

namespace {

QString attr(const QDomElement& request, const char* name)
{
    return request.attribute(QLatin1String(name));
}

} // namespace

void AgreementStateCommand::replyWithDocument(qint64 docId)
{
    DocumentsCache* documents = DocumentsCache::instance();
    DocInfo document;
    if (!documents->getDocument(docId, document)) {
        refuse(CmdCreator::deleteDoc({docId}));
        return;
    }
    // The path starts from the session user's root, so the same document may be answered with
    // another path to another user.
    QString path = context().user.root;
    documents->getPath(docId, path, false);
    document.path = path;
    emit signalSendCmd(socket, CmdCreator::editDoc(document, QStringList(), 0, QString(), CacheRecordSources()));
}

// --- Sending a stage ---

SendNotificationAgreementCommand::SendNotificationAgreementCommand(const QDomElement& request)
    : m_docId(attr(request, "docId").toLongLong())
    , m_senderId(attr(request, "userStartAgreeId").toLongLong())
    , m_stage(attr(request, "stage").toInt())
    , m_date(attr(request, "date"))
{
}

void SendNotificationAgreementCommand::execute()
{
    // Two checks with different questions: whether the session may edit this sheet, and below,
    // whether it may name this sender. Both come before the unit is queued, so a refused request
    // writes nothing.
    if (!checkSheet(m_docId, SheetAccess::Edit))
        return;
    // Starting an approval in another user's name needs right 0.
    if (!actsFor(m_senderId))
        return fail();
    // Filled on the SQL command thread and read only after the commit. The list and the copies
    // below keep the work from touching the command's members.
    auto approversOut = std::make_shared<QList<qint64>>();
    const qint64 docId = m_docId;
    const qint64 senderId = m_senderId;
    const int stage = m_stage;
    const QString date = m_date;
    writeSheet(
        [docId, senderId, stage, date, approversOut](SheetDb& db) {
            QList<QSqlRecord> records;
            // The delete takes the document's pending rows of every stage, not just the one being
            // sent, so afterwards only this stage's approvers are pending.
            if (!db.select(QStringLiteral("SELECT * FROM agreements WHERE parent_id=? AND stage=?"), {docId, stage},
                           &records)
                || !db.exec(QStringLiteral("DELETE FROM doc_agree_check WHERE doc_id=?"), {docId}))
                return false;
            for (const QSqlRecord& record : qAsConst(records)) {
                AgreementInfo row;
                row.fromSqlRecord(record);
                if (row.type == ApproverRow) {
                    *approversOut << row.user_id;
                    // A signed approver stays in the list to be told but is not asked again. With
                    // approvers 5 (signed), 7 and 9, the list is 5, 7, 9, while only 7 and 9 get a
                    // pending row and go back to waiting.
                    if (!row.ecp.isEmpty())
                        continue;
                    if (!db.exec(QStringLiteral("INSERT INTO doc_agree_check (doc_id, user_id, stage, "
                                                "user_start_agree_id) VALUES (?, ?, ?, ?)"),
                                 {docId, row.user_id, stage, senderId})
                        || !db.exec(QStringLiteral("UPDATE agreements SET res_agree=?, date_result=? WHERE id=?"),
                                    {int(Waiting), date, row.id}))
                        return false;
                } else if (row.type == StageRow) {
                    if (!db.exec(QStringLiteral("UPDATE agreements SET res_agree=? WHERE id=?"),
                                 {int(Waiting), row.id}))
                        return false;
                }
            }
            return true;
        },
        [this, approversOut] { announceStarted(*approversOut); });
}

void SendNotificationAgreementCommand::announceStarted(const QList<qint64>& approvers)
{
    // A stage without approvers sends no news, subscriptions or letters, but the document's state
    // is still set and the request answered.
    if (!approvers.isEmpty()) {
        NewsInfo news;
        news.id = m_docId;
        news.id_user = m_senderId;
        news.action = NewsActions::AgreementStarted;
        news.date = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));
        NewsController::instance()->addNews(news, {});

        QList<QSharedPointer<SubscriberEntry>> subscriptions = DocumentsCache::instance()->getDocSubscribers(m_docId);
        // Old approval subscriptions of these approvers go first, so that each is built anew
        // below. One with another mask stays, and addApprovalSubscription then adds nothing for
        // that user. The loop runs backwards because removeAt shifts the entries behind it.
        for (int i = subscriptions.size() - 1; i >= 0; --i) {
            if (subscriptions[i]->mask_subscribe == kApprovalSubscription
                && approvers.contains(subscriptions[i]->user_id))
                subscriptions.removeAt(i);
        }
        for (qint64 approver : qAsConst(approvers))
            addApprovalSubscription(subscriptions, m_docId, approver);
        storeSubscriptions(m_docId, subscriptions);

        if (ServerSettings::isMailConfigured())
            MailUtils::sendAgreementStartedMails(approvers, m_docId, m_senderId);
    }
    // Set before the reply, which reads the document from this same cache.
    DocumentsCache::instance()->setAgreementState(m_docId, m_senderId, 0, true, qint16(m_stage));
    replyWithDocument(m_docId);
}

// --- Stopping ---

StopSendingNotificationsAgreementCommand::StopSendingNotificationsAgreementCommand(const QDomElement& request)
    : m_docId(attr(request, "docId").toLongLong())
    , m_isAgree(qint8(attr(request, "is_agree").toInt()))
    , m_startAgree(attr(request, "start_agree") == QLatin1String("1"))
    , m_stage(qint8(attr(request, "stage").toInt()))
{
}

void StopSendingNotificationsAgreementCommand::execute()
{
    if (!checkSheet(m_docId, SheetAccess::Edit))
        return;
    // Starts as the request's is_agree, which stands only if the sheet gives nothing better: the
    // stage row's stored result replaces it, and after a reset a result of 0 or more from the
    // document's stage rows does.
    auto isAgree = std::make_shared<int>(m_isAgree);
    const qint64 docId = m_docId;
    const int stage = m_stage;
    writeSheet(
        [docId, stage, isAgree](SheetDb& db) {
            QList<QSqlRecord> records;
            if (!db.exec(QStringLiteral("DELETE FROM doc_agree_check WHERE doc_id=?"), {docId})
                || !db.select(QStringLiteral("SELECT * FROM agreements WHERE parent_id=? AND stage=?"), {docId, stage},
                              &records))
                return false;
            bool reset = false;
            for (const QSqlRecord& record : qAsConst(records)) {
                AgreementInfo row;
                row.fromSqlRecord(record);
                if (row.type == StageRow)
                    *isAgree = row.res_agree;
                // Signed rows keep their result, date and comments. This holds for the stage row
                // as well as for the approvers, since the signature is tested whatever the type.
                if (!row.ecp.isEmpty())
                    continue;
                if (!db.exec(QStringLiteral("UPDATE agreements SET res_agree=?, date_result='', comments='' "
                                            "WHERE id=?"),
                             {int(NotSent), row.id}))
                    return false;
                reset = true;
            }
            // The reset may have changed the stage row read above, so the stage rows of the whole
            // document are read again, within the same unit and after its updates. Negative
            // results are passed over and the last other one read wins: results 1, 0 and a
            // negative one, in that order, give 0. If all are negative, the value from the first
            // loop stays.
            if (reset) {
                QList<QSqlRecord> stageRows;
                if (!db.select(QStringLiteral("SELECT * FROM agreements WHERE parent_id=? AND type=?"),
                               {docId, int(StageRow)}, &stageRows))
                    return false;
                for (const QSqlRecord& record : qAsConst(stageRows)) {
                    const int result = record.value(QStringLiteral("res_agree")).toInt();
                    if (result >= 0)
                        *isAgree = result;
                }
            }
            return true;
        },
        [this, isAgree] { announceStopped(*isAgree); });
}

void StopSendingNotificationsAgreementCommand::announceStopped(int isAgree)
{
    DocumentsCache* documents = DocumentsCache::instance();
    // The state goes to the cache before the reply below reads the document from it.
    documents->setAgreementState(m_docId, -1, qint8(isAgree), m_startAgree, -1);
    QList<QSharedPointer<SubscriberEntry>> subscriptions = documents->getDocSubscribers(m_docId);
    for (int i = subscriptions.size() - 1; i >= 0; --i) {
        // Unlike at the start of a stage, the approval subscriptions of all users go, whichever
        // stage they came from; those with other masks stay.
        if (subscriptions[i]->mask_subscribe == kApprovalSubscription)
            subscriptions.removeAt(i);
    }
    storeSubscriptions(m_docId, subscriptions);
    replyWithDocument(m_docId);
}
