/*
 * Takes an answer through a range check, a change in the cache and a queued database write, whose
 * outcome decides the reply. The conclusion's state is read before the change and again after the
 * write, so that only a move between states can send a letter. As the reply waits for the write,
 * the callback ends the command by emitting finished() on both of its paths.
 */
#include "Commands/ConclusionCommands/setreconcilementcommand.h"

#include "Cache/documentscache.h"
#include "CmdCreator/checkingreplies.h"
#include "CmdCreator/cmdcreator.h"
#include "Commands/ConclusionCommands/conclusionanswers.h"
#include "DocMgr/docmgr.h"
#include "Notifications/Letters/mailletters.h"

#include <QDate>

SetReconcilementCommand::SetReconcilementCommand(qint64 id, int result, const QString& comment)
    : m_id(id)
    , m_result(result)
    , m_comment(comment)
{
}

void SetReconcilementCommand::execute()
{
    const QString stale = CmdCreator::informationError(ConclusionAnswers::kStale, true);
    // A result outside the three would be stored in 8 bits as some other
    // answer, or as one no letter or client knows.
    if (m_result < ReconcilementInfo::Waiting || m_result > ReconcilementInfo::Refused) {
        refuse(stale);
        return;
    }
    ReconcilementInfo answer;
    answer.user_id = context().user.id;
    answer.result = qint8(m_result);
    answer.comment = m_comment;
    answer.date = QDate::currentDate();

    DocumentsCache* cache = DocumentsCache::instance();
    ConclusionInfo conclusion;
    // The order matters: the copy is taken before the cache changes, so stateBefore below still
    // reflects the old answers.
    if (!cache->getConclusionWithReconcilements(m_id, conclusion) || !cache->setReconcilement(m_id, answer)) {
        refuse(stale);
        return;
    }
    const int stateBefore = conclusion.reconcilementState();
    finishLater();
    DocMgr::setReconcilement(m_id, answer, this, [this, answer, stateBefore](QueuedWrite::Outcome outcome) {
        if (outcome != QueuedWrite::Outcome::Stored) {
            refuse(CmdCreator::informationError(ConclusionAnswers::kNotStored, true));
            emit finished();
            return;
        }
        ConclusionInfo now;
        if (DocumentsCache::instance()->getConclusionWithReconcilements(m_id, now)) {
            const int state = now.reconcilementState();
            // An answer that leaves the state as it was mails nobody, so repeating "agreed" on an
            // agreed conclusion sends no second letter.
            if (state != stateBefore
                && (state == ConclusionInfo::AllAgreed || state == ConclusionInfo::SomeRefused))
                MailUtils::sendConclusionReconciledMail(now);
        }
        emit signalSendCmd(socket, CmdCreator::setReconcilement(m_id, answer));
        emit finished();
    });
}

QString SetReconcilementCmdFactory::name()
{
    return QStringLiteral("command::set_reconcilement");
}

Command* SetReconcilementCmdFactory::create(const QDomElement& request)
{
    // toInt() yields 0 for unreadable text, and 0 is a valid answer (waiting), so only the flag
    // tells them apart. The -1 is then refused by execute().
    bool ok = false;
    int result = request.attribute(QStringLiteral("result")).toInt(&ok);
    // Unreadable: no answer of the three.
    if (!ok)
        result = -1;
    return new SetReconcilementCommand(request.attribute(QStringLiteral("id")).toLongLong(), result,
                                       request.attribute(QStringLiteral("comment")));
}

SessionSource SetReconcilementCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}
