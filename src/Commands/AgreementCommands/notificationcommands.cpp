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
    if (!checkSheet(m_docId, SheetAccess::Edit))
        return;
    // Starting an approval in another user's name needs right 0.
    if (!actsFor(m_senderId))
        return fail();
    SheetDb db;
    QList<QSqlRecord> records;
    if (!db.begin()
        || !db.select(QStringLiteral("SELECT * FROM agreements WHERE parent_id=? AND stage=?"), {m_docId, m_stage},
                      &records)
        || !db.exec(QStringLiteral("DELETE FROM doc_agree_check WHERE doc_id=?"), {m_docId}))
        return fail();
    QList<qint64> approvers;
    for (const QSqlRecord& record : qAsConst(records)) {
        AgreementInfo row;
        row.fromSqlRecord(record);
        if (row.type == ApproverRow) {
            approvers << row.user_id;
            if (!row.ecp.isEmpty())
                continue;
            if (!db.exec(QStringLiteral("INSERT INTO doc_agree_check (doc_id, user_id, stage, user_start_agree_id) "
                                        "VALUES (?, ?, ?, ?)"),
                         {m_docId, row.user_id, m_stage, m_senderId})
                || !db.exec(QStringLiteral("UPDATE agreements SET res_agree=?, date_result=? WHERE id=?"),
                            {int(Waiting), m_date, row.id}))
                return fail();
        } else if (row.type == StageRow) {
            if (!db.exec(QStringLiteral("UPDATE agreements SET res_agree=? WHERE id=?"), {int(Waiting), row.id}))
                return fail();
        }
    }
    if (!db.commit())
        return fail();

    if (!approvers.isEmpty()) {
        NewsInfo news;
        news.id = m_docId;
        news.id_user = m_senderId;
        news.action = NewsActions::AgreementStarted;
        news.date = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));
        NewsController::instance()->addNews(news, {});

        QList<QSharedPointer<SubscriberEntry>> subscriptions = DocumentsCache::instance()->getDocSubscribers(m_docId);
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
    SheetDb db;
    QList<QSqlRecord> records;
    if (!db.begin() || !db.exec(QStringLiteral("DELETE FROM doc_agree_check WHERE doc_id=?"), {m_docId})
        || !db.select(QStringLiteral("SELECT * FROM agreements WHERE parent_id=? AND stage=?"),
                      {m_docId, int(m_stage)}, &records))
        return fail();
    int isAgree = m_isAgree;
    bool reset = false;
    for (const QSqlRecord& record : qAsConst(records)) {
        AgreementInfo row;
        row.fromSqlRecord(record);
        if (row.type == StageRow)
            isAgree = row.res_agree;
        if (!row.ecp.isEmpty())
            continue;
        if (!db.exec(QStringLiteral("UPDATE agreements SET res_agree=?, date_result='', comments='' WHERE id=?"),
                     {int(NotSent), row.id}))
            return fail();
        reset = true;
    }
    if (reset) {
        QList<QSqlRecord> stageRows;
        if (!db.select(QStringLiteral("SELECT * FROM agreements WHERE parent_id=? AND type=?"),
                       {m_docId, int(StageRow)}, &stageRows))
            return fail();
        for (const QSqlRecord& record : qAsConst(stageRows)) {
            const int result = record.value(QStringLiteral("res_agree")).toInt();
            if (result >= 0)
                isAgree = result;
        }
    }
    if (!db.commit())
        return fail();

    DocumentsCache* documents = DocumentsCache::instance();
    documents->setAgreementState(m_docId, -1, qint8(isAgree), m_startAgree, -1);
    QList<QSharedPointer<SubscriberEntry>> subscriptions = documents->getDocSubscribers(m_docId);
    for (int i = subscriptions.size() - 1; i >= 0; --i) {
        if (subscriptions[i]->mask_subscribe == kApprovalSubscription)
            subscriptions.removeAt(i);
    }
    storeSubscriptions(m_docId, subscriptions);
    replyWithDocument(m_docId);
}
