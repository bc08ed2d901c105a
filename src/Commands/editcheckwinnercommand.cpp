#include "Commands/editcheckwinnercommand.h"

#include "Cache/documentscache.h"
#include "Cache/historyentry.h"
#include "Cache/permissionsmgr.h"
#include "Cache/userscache.h"
#include "CmdCreator/cmdcreator.h"
#include "CmdCreator/documentreplies.h"
#include "DocMgr/docmgr.h"
#include "Notifications/newscontroller.h"
#include "Notifications/newsinfo.h"
#include "logging.h"
#include "records/docinfo.h"
#include "records/sessionuserinfo.h"

#include <QDateTime>
#include <QElapsedTimer>

namespace {

// The mask of an unknown document or user, as the clients knew it.
const int kUnknownMask = 255;

using Field = DocChangeInfo::CheckField;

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

// Ids compare as numbers, texts as they are.
bool matches(const DocInfo& document, const DocChangeInfo& change)
{
    switch (change.attr) {
    case Field::Status: return change.old_value.toLongLong() == document.status;
    case Field::StatusDate: return change.old_value == document.status_date;
    case Field::StatusEnd: return change.old_value == document.status_date_finish;
    case Field::Checker: return change.old_value.toLongLong() == document.checker_id;
    case Field::Responsible: return change.old_value.toLongLong() == document.responsible_id;
    default: return change.old_value == document.status_comment;
    }
}

void store(DocInfo& document, const DocChangeInfo& change)
{
    switch (change.attr) {
    case Field::Status: document.status = change.new_value.toLongLong(); break;
    case Field::StatusDate: document.status_date = change.new_value; break;
    case Field::StatusEnd: document.status_date_finish = change.new_value; break;
    case Field::Checker: document.checker_id = change.new_value.toLongLong(); break;
    case Field::Responsible: document.responsible_id = change.new_value.toLongLong(); break;
    default: document.status_comment = change.new_value; break;
    }
}

// Changes of other kinds are carried along unapplied.
bool isCheckField(const DocChangeInfo& change)
{
    return change.attr_type == DocChangeInfo::kCheckFields && change.attr >= Field::Status
           && change.attr <= Field::StatusComment;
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
    if (mask < 0 || mask == kUnknownMask || !(mask & PermissionsMgr::Write)) {
        emit signalSendCmd(socket, CmdCreator::accessDenied(m_docId, mask, document.parent_perm));
        return;
    }
    QList<DocChangeInfo> applied;
    if (!applyChanges(document, applied))
        return;
    if (!m_changes.isEmpty())
        record(document, applied);

    writeCommandLog(QStringLiteral("EditCheckWinnerCommand done\t%1").arg(elapsed.elapsed()));
}

bool EditCheckWinnerCommand::applyChanges(DocInfo& document, QList<DocChangeInfo>& applied) const
{
    // The responsible person goes first, wherever it stands; a second one is
    // passed over.
    int responsible = -1;
    for (int i = 0; i < m_changes.size() && responsible < 0; ++i) {
        if (isCheckField(m_changes.at(i)) && m_changes.at(i).attr == Field::Responsible)
            responsible = i;
    }
    QList<int> order;
    if (responsible >= 0)
        order << responsible;
    for (int i = 0; i < m_changes.size(); ++i) {
        if (isCheckField(m_changes.at(i)) && m_changes.at(i).attr != Field::Responsible)
            order << i;
    }
    for (int i : qAsConst(order)) {
        const DocChangeInfo& change = m_changes.at(i);
        if (!matches(document, change)) {
            LOG_ERR << mismatchText(change.attr);
            return false;
        }
        store(document, change);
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

    QStringList params;
    for (const DocChangeInfo& change : applied)
        params << QString::number(change.attr) << change.old_value << change.new_value;

    HistoryEntry entry;
    entry.user_id = m_actingUserId;
    entry.type = HistoryEntry::CheckFieldsChange;
    entry.date = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));
    entry.params = params;
    DocMgr::insertHistory(m_docId, entry, nullptr, {});

    NewsInfo news;
    news.id = m_docId;
    news.id_user = m_actingUserId;
    news.action = HistoryEntry::CheckFieldsChange;
    news.date = entry.date;
    news.params = HistoryEntry::joinParams(params);
    news.checker_id = document.checker_id;
    news.responsible_id = document.responsible_id;
    NewsController::instance()->addNews(news, {});
}
