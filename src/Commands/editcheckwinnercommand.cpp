/*
 * Runs a change of a document's check fields under a stored user's rights. execute() reads the
 * user and the document, tests the Write right, lets applyChanges() alter its local DocInfo, and
 * hands that copy to record() for the database, the cache, the history and the news. Nothing is
 * handed on until the whole list has matched, so a stale old value midway leaves no part of the
 * list applied.
 */
#include "Commands/editcheckwinnercommand.h"

#include "Commands/checkchanges.h"

#include "Cache/documentscache.h"
#include "Cache/historyentry.h"
#include "Cache/permissionsmgr.h"
#include "Cache/userscache.h"
#include "CmdCreator/cmdcreator.h"
#include "CmdCreator/documentreplies.h"
#include "DocMgr/docmgr.h"
#include "logging.h"
#include "pacedoutput.h"
#include "records/docinfo.h"
#include "records/sessionuserinfo.h"

#include <QElapsedTimer>

namespace {

// The mask of an unknown document or user, as the clients knew it.
const int kUnknownMask = 255;

using Field = DocChangeInfo::CheckField;

// A field without a case of its own, the status comment among them, gets the default text.
QString mismatchText(int field)
{
    switch (field) {
    case Field::Responsible: return QStringLiteral("Ошибка изменения ответственного документа");
    case Field::Status: return QStringLiteral("Ошибка изменения статуса документа");
    case Field::StatusDate: return QStringLiteral("Ошибка изменения даты начала статуса документа");
    case Field::StatusEnd: return QStringLiteral("Ошибка изменения даты окончания статуса документа");
    case Field::Checker: return QStringLiteral("Ошибка изменения проверяющего документа");
    default: return QStringLiteral("Ошибка изменения комментария статуса документа");
    }
}

} // namespace

EditCheckWinnerCommand::EditCheckWinnerCommand(qint64 docId, qint64 actingUserId,
                                               const QList<DocChangeInfo>& changes)
    : m_docId(docId)
    , m_actingUserId(actingUserId)
    , m_changes(changes)
{
}

void EditCheckWinnerCommand::execute()
{
    QElapsedTimer elapsed;
    elapsed.start();
    writeCommandLog(QStringLiteral("EditCheckWinnerCommand start"));

    const SessionUserInfo actingUser = SessionUserInfo::fromUser(UsersCache::instance()->getUser(m_actingUserId));
    DocumentsCache* cache = DocumentsCache::instance();
    DocInfo document;
    if (!cache->getDocument(m_docId, document)) {
        emit signalSendCmd(socket, CmdCreator::deleteDoc({m_docId}));
        return;
    }
    // An unknown user or document has the mask -1, which grants nothing.
    const int mask = cache->getPermission(m_docId, actingUser, false);
    // The two special masks are tested before the bit: -1 has every bit set, so the Write test
    // alone would take it for a granted right.
    if (mask < 0 || mask == kUnknownMask || !(mask & PermissionsMgr::Write)) {
        emit signalSendCmd(socket, CmdCreator::accessDenied(m_docId, mask, document.parent_perm));
        return;
    }
    QList<DocChangeInfo> applied;
    if (!applyChanges(document, applied))
        return;
    // An empty list passes applyChanges() with nothing applied; without this test it would still
    // make a history entry and a news item.
    if (!m_changes.isEmpty())
        record(document, applied);

    // Reached after an empty list too; the early returns above leave a start line without its done
    // line.
    writeCommandLog(QStringLiteral("EditCheckWinnerCommand done\t%1").arg(elapsed.elapsed()));
}

bool EditCheckWinnerCommand::applyChanges(DocInfo& document, QList<DocChangeInfo>& applied) const
{
    for (int i : CheckChanges::applyOrder(m_changes)) {
        const DocChangeInfo& change = m_changes.at(i);
        if (!CheckChanges::matches(document, change)) {
            // Sent again and again, it is written once a second.
            const PacedOutput::Scope paced(PacedOutput::ofUser(m_actingUserId));
            LOG_ERR << mismatchText(change.attr);
            return false;
        }
        // Stored at once, so the next change is compared with the record as already altered, not
        // as it was read.
        CheckChanges::store(document, change);
        applied << change;
    }
    return true;
}

void EditCheckWinnerCommand::record(const DocInfo& document, const QList<DocChangeInfo>& applied) const
{
    // The row gets exactly what the record got. Nobody hears the outcome, so
    // nothing waits for it; a failed write is logged and the caches read again.
    DocMgr::updateCheckFields(m_docId, applied, nullptr, {});
    DocumentsCache::instance()->setCheckInfo(document);

    // One entry serves both the history row and the news item, so the two cannot differ.
    const HistoryEntry entry = CheckChanges::historyEntry(m_actingUserId, CheckChanges::historyParams(applied));
    DocMgr::insertHistory(m_docId, entry, nullptr, {});
    CheckChanges::addNews(m_docId, entry, document);
}
