#include "Commands/AgreementCommands/resultcommands.h"

#include "Cache/docversionscache.h"
#include "Cache/documentscache.h"
#include "Cache/subscribeinfo.h"
#include "CmdCreator/agreementreplies.h"
#include "agreements/agreementsheet.h"
#include "agreements/sheetdb.h"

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

// --- Results ---

ResulAgreeAgreementCommand::ResulAgreeAgreementCommand(const QDomElement& request)
{
    m_row.id = attr(request, "id").toLongLong();
    m_row.parent_id = attr(request, "parentId").toLongLong();
    m_row.stage = qint16(attr(request, "stage").toInt());
    m_row.res_agree = qint8(attr(request, "resAgree").toInt());
}

void ResulAgreeAgreementCommand::execute()
{
    if (!checkSheet(m_row.parent_id, SheetAccess::See) || !checkOwnRow(m_row.id, m_row.parent_id))
        return;
    SheetDb db;
    QList<QSqlRecord> records;
    if (!db.begin()
        || !db.select(QStringLiteral("SELECT * FROM agreements WHERE stage=? AND parent_id=?"),
                      {int(m_row.stage), m_row.parent_id}, &records)
        || records.isEmpty())
        return fail();

    int stageResult = 0;
    qint64 stageId = 0;
    int agreed = 0;
    bool waiting = false;
    auto count = [&agreed, &waiting](int result) {
        if (result > 0)
            ++agreed;
        else if (result == Waiting)
            waiting = true;
    };
    for (const QSqlRecord& record : qAsConst(records)) {
        AgreementInfo row;
        row.fromSqlRecord(record);
        if (row.type != ApproverRow) {
            stageResult = row.res_agree;
            stageId = row.id;
        } else if (row.id == m_row.id) {
            if (!db.exec(QStringLiteral("UPDATE agreements SET res_agree=? WHERE id=?"), {int(m_row.res_agree), row.id}))
                return fail();
            count(m_row.res_agree);
        } else {
            count(row.res_agree);
        }
    }

    const int approvers = records.size() - 1;
    int newResult = stageResult;
    if (m_row.res_agree == NotSent)
        newResult = NotSent;
    else if (stageResult != Waiting && waiting)
        newResult = Waiting;
    else if (!waiting && agreed < approvers) {
        if (stageResult == Waiting || stageResult == Agreed)
            newResult = NotAgreed;
    } else if (stageResult <= 0 && agreed == approvers)
        newResult = Agreed;
    // Without a stage row there is nothing to write.
    if (newResult != stageResult && stageId != 0
        && !db.exec(QStringLiteral("UPDATE agreements SET res_agree=? WHERE id=?"), {newResult, stageId}))
        return fail();
    if (!db.commit())
        return fail();
    DocVersionsCache::instance()->removeDocument(m_row.parent_id);
    emit signalSendCmd(socket, CmdCreator::changeResultAgreeAgreement(m_row, stageId, newResult));
}

// --- Signature marks ---

UpdateECPAgreementCommand::UpdateECPAgreementCommand(const QDomElement& request)
    : m_signerName(attr(request, "userName"))
    , m_signerId(attr(request, "userId").toLongLong())
    , m_cancel(attr(request, "isCancel").toInt() == 1)
{
    m_row.id = attr(request, "id").toLongLong();
    m_row.parent_id = attr(request, "parentId").toLongLong();
}

void UpdateECPAgreementCommand::execute()
{
    if (!checkSheet(m_row.parent_id, SheetAccess::See) || !checkOwnRow(m_row.id, m_row.parent_id))
        return;
    QString stamp;
    QString mark;
    qint64 signer = 0;
    if (!m_signerName.isEmpty()) {
        // A mark in another user's name needs right 0.
        if (!actsFor(m_signerId))
            return fail();
        stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));
        mark = QStringLiteral("%1, подписано ЭЦП ").arg(m_signerName);
        signer = m_signerId;
    }

    SheetDb db;
    QList<QSqlRecord> records;
    if (!db.begin()
        || !db.select(QStringLiteral("SELECT * FROM agreements WHERE id=? AND parent_id=?"),
                      {m_row.id, m_row.parent_id}, &records)
        || records.isEmpty())
        return fail();
    AgreementInfo row;
    row.fromSqlRecord(records.first());

    bool mayAgree = true;
    if (row.type == StageRow) {
        QList<QSqlRecord> stage;
        if (!db.select(QStringLiteral("SELECT * FROM agreements WHERE stage=? AND parent_id=?"),
                       {int(row.stage), m_row.parent_id}, &stage))
            return fail();
        int agreed = 0;
        for (const QSqlRecord& record : qAsConst(stage)) {
            AgreementInfo other;
            other.fromSqlRecord(record);
            if (other.type == ApproverRow && other.res_agree > 0)
                ++agreed;
        }
        mayAgree = stage.size() - 1 <= agreed;
    }
    QString sql = QStringLiteral("UPDATE agreements SET ecp=?, date_result=?, user_id_set_ecp=?");
    QVariantList values{mark, stamp, signer};
    if (row.res_agree < 0 && mayAgree) {
        sql += QStringLiteral(", res_agree=?");
        values << int(Agreed);
        row.res_agree = Agreed;
    }
    if (!db.exec(sql + QStringLiteral(" WHERE id=?"), values + QVariantList{row.id}))
        return fail();

    QList<QSqlRecord> pending;
    if (!db.select(QStringLiteral("SELECT * FROM doc_agree_check WHERE doc_id=?"), {m_row.parent_id}, &pending))
        return fail();
    int left = pending.size();
    const qint64 approver = row.user_id;
    DocumentsCache* documents = DocumentsCache::instance();
    QList<QSharedPointer<SubscriberEntry>> subscriptions = documents->getDocSubscribers(m_row.parent_id);
    bool nextStage = false;
    if (m_cancel) {
        qint64 starter = 0;
        if (!pending.isEmpty()) {
            starter = pending.first().value(QStringLiteral("user_start_agree_id")).toLongLong();
        } else {
            for (const QSharedPointer<SubscriberEntry>& entry : qAsConst(subscriptions)) {
                if (entry->mask_subscribe == kApprovalSubscription)
                    starter = entry->user_id;
            }
        }
        if (!db.exec(QStringLiteral("INSERT INTO doc_agree_check (doc_id, user_id, stage, user_start_agree_id) "
                                    "VALUES (?, ?, ?, ?)"),
                     {m_row.parent_id, approver, int(row.stage), starter}))
            return fail();
        addApprovalSubscription(subscriptions, m_row.parent_id, approver);
    } else {
        for (const QSqlRecord& record : qAsConst(pending)) {
            if (record.value(QStringLiteral("user_id")).toLongLong() == approver)
                --left;
        }
        if (left != pending.size()
            && !db.exec(QStringLiteral("DELETE FROM doc_agree_check WHERE doc_id=? AND user_id=?"),
                        {m_row.parent_id, approver}))
            return fail();
        for (int i = subscriptions.size() - 1; i >= 0; --i) {
            if (subscriptions[i]->mask_subscribe == kApprovalSubscription && subscriptions[i]->user_id == approver)
                subscriptions.removeAt(i);
        }
        nextStage = left == 0;
    }
    if (!db.commit())
        return fail();
    storeSubscriptions(m_row.parent_id, subscriptions);

    row.ecp = mark;
    row.user_id_set_ecp = signer;
    row.date_result = row.type == ApproverRow ? stamp : QString();
    emit signalSendCmd(socket, CmdCreator::updateEcpAgreement(row, nextStage));
}
