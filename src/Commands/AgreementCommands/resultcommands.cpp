/*
 * Records an approver's result and sets or clears signature marks, and works out what either means
 * for the stage. Both commands need only read permission on the document, but the row must be the
 * user's own unless the user holds right 0. The work given to writeSheet reads the rows, decides
 * and writes in one unit, leaving its findings in a shared Outcome. After the commit the second
 * step updates the caches and sends the answer from that Outcome.
 */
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

#include <memory>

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
    struct Outcome
    {
        qint64 stageId = 0;
        int newResult = 0;
    };
    auto outcome = std::make_shared<Outcome>();
    const AgreementInfo asked = m_row;
    writeSheet(
        [asked, outcome](SheetDb& db) {
            QList<QSqlRecord> records;
            // Takes the stage row together with its approvers, since the new stage result depends
            // on all of them. A stage without rows fails the unit and is answered with code 4.
            if (!db.select(QStringLiteral("SELECT * FROM agreements WHERE stage=? AND parent_id=?"),
                           {int(asked.stage), asked.parent_id}, &records)
                || records.isEmpty())
                return false;

            int stageResult = 0;
            qint64 stageId = 0;
            int agreed = 0;
            bool waiting = false;
            // A result above 0 counts as agreement and Waiting as an open answer; anything else
            // raises neither, which is how a refusal shows up later as too few agreements.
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
                } else if (row.id == asked.id) {
                    if (!db.exec(QStringLiteral("UPDATE agreements SET res_agree=? WHERE id=?"),
                                 {int(asked.res_agree), row.id}))
                        return false;
                    // The record was read before the update and still holds the old result, so the
                    // requested one is counted in its place.
                    count(asked.res_agree);
                } else {
                    count(row.res_agree);
                }
            }

            // One of the rows is the stage row: 4 rows mean 3 approvers.
            const int approvers = records.size() - 1;
            int newResult = stageResult;
            // The order of the cases matters. Taking an answer back to NotSent does the same to
            // the stage, whatever the others said. Otherwise an open answer returns a decided
            // stage to Waiting, and only with none open are the agreements weighed. With 3
            // approvers, 2 agreements and 1 refusal turn a waiting stage to NotAgreed; 3
            // agreements turn a stage result of 0 or below to Agreed. A stage already Waiting with
            // an answer still open stays as it is.
            if (asked.res_agree == NotSent)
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
                return false;
            outcome->stageId = stageId;
            outcome->newResult = newResult;
            return true;
        },
        [this, outcome] {
            // Done only after the commit, so a failed unit leaves the cached versions alone.
            DocVersionsCache::instance()->removeDocument(m_row.parent_id);
            emit signalSendCmd(socket,
                               CmdCreator::changeResultAgreeAgreement(m_row, outcome->stageId, outcome->newResult));
        });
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
    // Without a signer name the mark, stamp and signer stay empty, and the same UPDATE then clears
    // the signature. No actsFor check is needed for that, as nobody is named.
    if (!m_signerName.isEmpty()) {
        // A mark in another user's name needs right 0.
        if (!actsFor(m_signerId))
            return fail();
        stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));
        mark = QStringLiteral("%1, подписано ЭЦП ").arg(m_signerName);
        signer = m_signerId;
    }

    // Who started the approval, should the pending rows no longer tell it:
    // the subscriptions are a cache's, read here.
    qint64 subscribedStarter = 0;
    // Only a cancel needs the starter, and the work may not read the cache on its own thread. It
    // stays 0 when no approval subscription is found.
    if (m_cancel) {
        const QList<QSharedPointer<SubscriberEntry>> subscriptions =
            DocumentsCache::instance()->getDocSubscribers(m_row.parent_id);
        for (const QSharedPointer<SubscriberEntry>& entry : subscriptions) {
            if (entry->mask_subscribe == kApprovalSubscription)
                subscribedStarter = entry->user_id;
        }
    }
    struct Outcome
    {
        AgreementInfo row;
        bool nextStage = false;
    };
    auto outcome = std::make_shared<Outcome>();
    const AgreementInfo asked = m_row;
    const bool cancel = m_cancel;
    writeSheet(
        [asked, cancel, mark, stamp, signer, subscribedStarter, outcome](SheetDb& db) {
            QList<QSqlRecord> records;
            // Asking for the document too keeps a user with right 0, for whom checkOwnRow looks up
            // nothing, from changing a row of another document through this request.
            if (!db.select(QStringLiteral("SELECT * FROM agreements WHERE id=? AND parent_id=?"),
                           {asked.id, asked.parent_id}, &records)
                || records.isEmpty())
                return false;
            AgreementInfo row;
            row.fromSqlRecord(records.first());

            bool mayAgree = true;
            if (row.type == StageRow) {
                QList<QSqlRecord> stage;
                if (!db.select(QStringLiteral("SELECT * FROM agreements WHERE stage=? AND parent_id=?"),
                               {int(row.stage), asked.parent_id}, &stage))
                    return false;
                int agreed = 0;
                for (const QSqlRecord& record : qAsConst(stage)) {
                    AgreementInfo other;
                    other.fromSqlRecord(record);
                    if (other.type == ApproverRow && other.res_agree > 0)
                        ++agreed;
                }
                // A stage row may turn to Agreed only when all its approvers have agreed. With 4
                // rows, 3 agreements give 3 <= 3 and allow it, 2 do not. An approver's own row
                // needs no such count.
                mayAgree = stage.size() - 1 <= agreed;
            }
            QString sql = QStringLiteral("UPDATE agreements SET ecp=?, date_result=?, user_id_set_ecp=?");
            QVariantList values{mark, stamp, signer};
            // A result of 0 or more is an answer already given and is kept. The placeholder and
            // its value are added together, because the values are bound in order, with the row's
            // id last.
            if (row.res_agree < 0 && mayAgree) {
                sql += QStringLiteral(", res_agree=?");
                values << int(Agreed);
                row.res_agree = Agreed;
            }
            if (!db.exec(sql + QStringLiteral(" WHERE id=?"), values + QVariantList{row.id}))
                return false;

            QList<QSqlRecord> pending;
            if (!db.select(QStringLiteral("SELECT * FROM doc_agree_check WHERE doc_id=?"), {asked.parent_id},
                           &pending))
                return false;
            const qint64 approver = row.user_id;
            if (cancel) {
                // The pending rows name who started the approval, and the first is enough. If none
                // is left, the starter found in the subscriptions is used, so the approver put
                // back below still has one.
                const qint64 starter = pending.isEmpty()
                                           ? subscribedStarter
                                           : pending.first().value(QStringLiteral("user_start_agree_id")).toLongLong();
                if (!db.exec(QStringLiteral("INSERT INTO doc_agree_check (doc_id, user_id, stage, "
                                            "user_start_agree_id) VALUES (?, ?, ?, ?)"),
                             {asked.parent_id, approver, int(row.stage), starter}))
                    return false;
            } else {
                // Counts who remains once this approver is gone. With 5 and 7 pending, 5 signing
                // leaves 1 and nextStage false; 7 signing next leaves 0 and nextStage true. With
                // nothing pending at all it is true too, and no delete is run.
                int left = pending.size();
                for (const QSqlRecord& record : qAsConst(pending)) {
                    if (record.value(QStringLiteral("user_id")).toLongLong() == approver)
                        --left;
                }
                if (left != pending.size()
                    && !db.exec(QStringLiteral("DELETE FROM doc_agree_check WHERE doc_id=? AND user_id=?"),
                                {asked.parent_id, approver}))
                    return false;
                outcome->nextStage = left == 0;
            }
            outcome->row = row;
            return true;
        },
        [this, outcome, mark, stamp, signer] {
            AgreementInfo& row = outcome->row;
            const qint64 approver = row.user_id;
            // Read again after the commit and not kept from execute(), as the list may have
            // changed while the unit waited.
            QList<QSharedPointer<SubscriberEntry>> subscriptions =
                DocumentsCache::instance()->getDocSubscribers(m_row.parent_id);
            if (m_cancel) {
                addApprovalSubscription(subscriptions, m_row.parent_id, approver);
            } else {
                // Only this approver's approval subscription goes; the others of the stage keep
                // theirs.
                for (int i = subscriptions.size() - 1; i >= 0; --i) {
                    if (subscriptions[i]->mask_subscribe == kApprovalSubscription
                        && subscriptions[i]->user_id == approver)
                        subscriptions.removeAt(i);
                }
            }
            storeSubscriptions(m_row.parent_id, subscriptions);

            // The row was read before the UPDATE, so the mark and signer are filled in here for
            // the answer. The date goes out only for an approver's row and is empty for others.
            row.ecp = mark;
            row.user_id_set_ecp = signer;
            row.date_result = row.type == ApproverRow ? stamp : QString();
            emit signalSendCmd(socket, CmdCreator::updateEcpAgreement(row, outcome->nextStage));
        });
}
