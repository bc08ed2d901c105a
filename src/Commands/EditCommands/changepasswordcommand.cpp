/*
 * Replaces a document's password and records the change in its history. The execute() method
 * settles access and the old password first, then gathers the new date, the new password and the
 * history entry in one write unit. The answer is sent from the unit's callback, once the outcome
 * is known.
 */
#include "Commands/EditCommands/changepasswordcommand.h"

#include "Cache/cacherefresh.h"
#include "Cache/documentscache.h"
#include "Cache/historyentry.h"
#include "Cache/permissionsmgr.h"
#include "CmdCreator/userreplies.h"
#include "Commands/EditCommands/editcommon.h"
#include "DocMgr/docmgr.h"
#include "SQL/sqlcommand.h"
#include "logging.h"
#include "records/docinfo.h"
#include "records/rightsmask.h"
#include "records/sessionuserinfo.h"

#include <QDomElement>

ChangePasswordCommand::ChangePasswordCommand(qint64 docId, const QString& oldPassword, const QString& newPassword)
    : m_docId(docId)
    , m_oldPassword(oldPassword)
    , m_newPassword(newPassword)
{
}

void ChangePasswordCommand::execute()
{
    DocumentsCache* cache = DocumentsCache::instance();
    const SessionUserInfo& user = context().user;
    DocInfo doc;
    if (!cache->getDocument(m_docId, doc)) {
        // An unknown document and one without write access get the same code, so the answer does
        // not tell them apart.
        refuse(CmdCreator::changePasswordResult(m_docId, NotAllowed));
        return;
    }
    // An administrator skips the whole block, so the old password sent along is not even looked
    // at.
    if (!user.hasRight(RightsMask::Admin)) {
        const int mask = cache->getPermission(m_docId, user, false);
        if (!EditCommon::grants(mask, PermissionsMgr::Write)) {
            refuse(CmdCreator::changePasswordResult(m_docId, NotAllowed));
            return;
        }
        // The cached record holds a digest, so the presented password has to go through the same
        // digest before the two can be compared.
        if (doc.password != DocMgr::passwordDigest(m_oldPassword)) {
            refuse(CmdCreator::changePasswordResult(m_docId, WrongPassword));
            return;
        }
    }
    // One stamp serves the table, the cache and the history entry, so the three show the same
    // moment.
    const QString now = EditCommon::nowStamp();
    // The date, the password and the history entry all join this unit's group, and a single
    // outcome speaks for them; a further write belonging to the change should join it before
    // finishAsync().
    QueuedWrite::Unit unit(nullptr);
    unit.add(new SqlUpdateCommand(QStringLiteral("documents"), QStringLiteral("date_changed"), now,
                                  QStringLiteral("id=%1").arg(m_docId)));
    cache->setDateChanged(m_docId, now);
    DocMgr::setDocPassword(m_docId, m_newPassword, unit.group());
    HistoryEntry entry;
    entry.user_id = user.id;
    entry.type = HistoryEntry::PasswordChange;
    entry.date = now;
    DocMgr::addHistory(m_docId, entry, unit.group());

    // Names the two caches' entries that the unit touches; a write to other cached data would need
    // its ids added here.
    CacheRefresh refresh;
    refresh.documents << m_docId;
    refresh.histories << m_docId;
    finishLater();
    unit.finishAsync(
        this,
        [this](QueuedWrite::Outcome outcome) {
            // Success is reported only for Stored; every other outcome is logged and answered as
            // not stored.
            if (outcome == QueuedWrite::Outcome::Stored) {
                emit signalSendCmd(socket, CmdCreator::changePasswordResult(m_docId, Changed));
            } else {
                LOG_ERR << DB_ERR << "document password not stored:" << m_docId;
                refuse(EditCommon::notStored());
            }
            emit finished();
        },
        refresh.handler());
}

QString ChangePasswordCmdFactory::name()
{
    return QStringLiteral("command::change_password");
}

Command* ChangePasswordCmdFactory::create(const QDomElement& request)
{
    return new ChangePasswordCommand(request.attribute(QStringLiteral("id")).toLongLong(),
                                     request.attribute(QStringLiteral("old_password")),
                                     request.attribute(QStringLiteral("new_password")));
}

SessionSource ChangePasswordCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}
