/*
 * Applies an edit to a copy of the cached conclusion and writes it once every old value has
 * matched. execute() checks the rights, takes approvers off, applies the field changes, adds
 * approvers and builds the history parameters in step with them. The completion of the write sends
 * the mails, then calls finishEdit(), which records the event and answers. Refusals during the
 * checks leave the cache as it was, because they come before updateConclusion().
 */
#include "Commands/ConclusionCommands/editconclusioncommand.h"

#include "Cache/cacherecordsources.h"
#include "Cache/documentscache.h"
#include "Cache/permissionsmgr.h"
#include "CmdCreator/checkingreplies.h"
#include "CmdCreator/cmdcreator.h"
#include "Commands/ConclusionCommands/conclusionanswers.h"
#include "Commands/ConclusionCommands/conclusionrequest.h"
#include "Notifications/Letters/mailletters.h"

#include <QDateTime>
#include <algorithm>

namespace {

// History parameters of an edit: which field changed.
const QString kNameChanged = QStringLiteral("6");
const QString kMailListChanged = QStringLiteral("7");
const QString kApproversChanged = QStringLiteral("8");

// The approvers' ids as texts in text order, as the history lists them.
QStringList approverTexts(const ConclusionInfo& conclusion)
{
    QStringList ids;
    for (const ReconcilementInfo& entry : conclusion.reconcilements)
        ids << QString::number(entry.user_id);
    // Text order puts 10 and 100 before 9. Both lists compared in execute() are sorted this way,
    // so a mere change in the approvers' order does not count as an edit.
    std::sort(ids.begin(), ids.end());
    return ids;
}

bool settled(int state)
{
    return state == ConclusionInfo::AllAgreed || state == ConclusionInfo::SomeRefused;
}

} // namespace

EditConclusionCommand::EditConclusionCommand(qint64 id, const DocMgr::ConclusionEdit& edit)
    : m_id(id)
    , m_edit(edit)
{
}

void EditConclusionCommand::execute()
{
    const SessionUserInfo& user = context().user;
    DocumentsCache* cache = DocumentsCache::instance();
    ConclusionInfo conclusion;
    if (!cache->getConclusionWithReconcilements(m_id, conclusion)) {
        emit signalSendCmd(socket, CmdCreator::deleteConclusion({m_id}));
        return;
    }
    const int mask = cache->getPermission(conclusion.parent_id, user, false);
    // kNotInTree stands in for a mask, so it is compared by itself before the write bit is tested.
    if (mask == PermissionsMgr::kNotInTree || (mask & PermissionsMgr::Write) == 0) {
        refuse(ConclusionAnswers::accessDenied(conclusion.parent_id, mask));
        return;
    }
    const QString stale = CmdCreator::informationError(ConclusionAnswers::kStale, true);
    // The approvers and the state are noted before the copy is changed; the history and the mail
    // to the author compare against them.
    const QStringList before = approverTexts(conclusion);
    const int stateBefore = conclusion.reconcilementState();

    QList<qint64> kept;
    // Going backwards keeps the indexes still to be visited valid after removeAt().
    for (int i = conclusion.reconcilements.size() - 1; i >= 0; --i) {
        if (m_edit.removedUsers.contains(conclusion.reconcilements.at(i).user_id))
            conclusion.reconcilements.removeAt(i);
        else
            kept << conclusion.reconcilements.at(i).user_id;
    }

    // Each changed field adds its code, the old and the new value, and the conclusion's name
    // closes the list. Renaming A to B alone gives 6, A, B, B.
    QStringList params;
    for (const DocChangeInfo& change : m_edit.changes) {
        if (change.attr_type == DocChangeInfo::ConclusionName) {
            // The comparison is with the working copy, so a second rename in the same request must
            // start from the name the first one gave.
            if (conclusion.name != change.old_value) {
                refuse(stale);
                return;
            }
            conclusion.name = change.new_value;
            params << kNameChanged << change.old_value << change.new_value;
        } else if (change.attr_type == DocChangeInfo::ConclusionMailList) {
            if (conclusion.mailListText() != change.old_value) {
                refuse(stale);
                return;
            }
            conclusion.mail_list = ConclusionRequest::splitAddresses(change.new_value);
            params << kMailListChanged << change.old_value << change.new_value;
        }
    }
    for (const ReconcilementInfo& added : m_edit.added) {
        // kept leaves out the approvers just removed, so one may be taken off and added again in
        // the same request. With approvers 4 and 9, removing and adding 9 passes and leaves the id
        // texts equal, so no approver change is recorded; adding 4 is refused as stale.
        if (kept.contains(added.user_id)) {
            refuse(stale);
            return;
        }
        // An approver added twice in one request would be listed twice.
        kept << added.user_id;
        conclusion.reconcilements << added;
    }

    const QStringList after = approverTexts(conclusion);
    if ((!m_edit.removedUsers.isEmpty() || !m_edit.added.isEmpty()) && after != before)
        params << kApproversChanged << before.join(QLatin1Char(';')) << after.join(QLatin1Char(';'));
    params << conclusion.name;

    cache->updateConclusion(m_id, conclusion);
    finishLater();
    // The completion runs after execute() has returned, so it captures its own copies of the
    // edited conclusion, the parameters and the earlier state.
    DocMgr::editConclusion(m_id, m_edit, this,
                           [this, conclusion, params, stateBefore](QueuedWrite::Outcome outcome) {
                               if (outcome != QueuedWrite::Outcome::Stored) {
                                   refuse(CmdCreator::informationError(ConclusionAnswers::kNotStored, true));
                                   emit finished();
                                   return;
                               }
                               const qint64 editor = context().user.id;
                               MailUtils::sendConclusionReconcileMails(conclusion, m_edit.added, editor);
                               const int stateAfter = conclusion.reconcilementState();
                               // The author is told when someone else's edit moves the state into
                               // a settled one. SomeRefused to AllAgreed sends the mail; AllAgreed
                               // before and after does not.
                               if (editor != conclusion.owner && stateAfter != stateBefore && settled(stateAfter))
                                   MailUtils::sendConclusionReconciledMail(conclusion);
                               finishEdit(conclusion, params);
                               emit finished();
                           });
}

void EditConclusionCommand::finishEdit(const ConclusionInfo& conclusion, const QStringList& historyParams)
{
    HistoryEntry event;
    event.user_id = context().user.id;
    event.date = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));
    event.type = HistoryTypes::ConclusionEdited;
    event.params = historyParams;
    // The event is written apart from the edit, with no group and an empty completion, so the
    // answer below does not depend on how that write ends.
    DocMgr::addHistory(conclusion.parent_id, event, nullptr, QueuedWrite::Completion());
    emit signalSendCmd(socket, CmdCreator::editConclusion(conclusion, CacheRecordSources()));
}

QString EditConclusionCmdFactory::name()
{
    return QStringLiteral("command::edit_conclusion");
}

Command* EditConclusionCmdFactory::create(const QDomElement& request)
{
    // Lists that do not fit are refused before readEdit() parses them.
    if (!ConclusionRequest::listsFit(request))
        return createRefused();
    return new EditConclusionCommand(request.attribute(QStringLiteral("id")).toLongLong(),
                                     ConclusionRequest::readEdit(request));
}

Command* EditConclusionCmdFactory::createRefused()
{
    return ConclusionRequest::refusedRequest(EditConclusionCommand::staticMetaObject);
}

SessionSource EditConclusionCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}
