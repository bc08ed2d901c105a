/*
 * Replaces a document's permission list or switches it to its parent's permissions, and records
 * the difference. The factory turns the request into a command; execute checks for full access and
 * has compare work out the history type and params against the list in force. If something
 * changed, the history entry and the permissions go into one queued unit, and stored answers when
 * its outcome is known. If nothing changed, the same answer is sent at once. The document and
 * params found in execute are kept in members because answer needs them after the write.
 */
#include "Commands/EditCommands/setpermissionscommand.h"

#include "Cache/cacherefresh.h"
#include "Cache/documentscache.h"
#include "Cache/historyentry.h"
#include "CmdCreator/cmdcreator.h"
#include "CmdCreator/documentreplies.h"
#include "Commands/EditCommands/editcommon.h"
#include "DocMgr/docmgr.h"
#include "accessMonitoring/accessmonitoringmgr.h"
#include "logging.h"
#include "records/requestlist.h"

#include <QDomElement>
#include <QSet>

namespace {

// "No entry" in the history params.
const QString kNoEntry = QStringLiteral("-1");

} // namespace

SetPermissionsCmd::SetPermissionsCmd(qint64 docId, bool inherit, const QList<UserPermission>& permissions)
    : m_docId(docId)
    , m_inherit(inherit)
    , m_permissions(permissions)
{
}

void SetPermissionsCmd::execute()
{
    DocumentsCache* cache = DocumentsCache::instance();
    if (!cache->getDocument(m_docId, m_doc)) {
        // The client asked about a document the cache does not have, so it is told that the
        // document is deleted.
        refuse(CmdCreator::deleteDoc({m_docId}));
        return;
    }
    const int mask = cache->getPermission(m_docId, context().user, false);
    if (!EditCommon::grants(mask, PermissionsMgr::Full)) {
        refuse(CmdCreator::accessDenied(m_docId, mask, m_doc.parent_perm));
        return;
    }
    // Must run before the cache takes the new list below: the comparison needs the old one.
    const int type = compare(m_params);
    if (type == 0) {
        answer();
        return;
    }
    HistoryEntry entry;
    entry.user_id = context().user.id;
    entry.type = type;
    entry.date = EditCommon::nowStamp();
    entry.params = m_params;
    QueuedWrite::Unit unit(nullptr);
    // Both writes join the same unit, so a single outcome covers the history entry and the
    // permissions.
    DocMgr::addHistory(m_docId, entry, unit.group());
    DocMgr::setPermissions(m_docId, m_permissions, m_inherit, unit.group());
    cache->setPermissions(m_docId, m_permissions, m_inherit);

    CacheRefresh refresh;
    refresh.documents << m_docId;
    refresh.histories << m_docId;
    // Belongs with the finished() in the callback below; the returns above use neither.
    finishLater();
    unit.finishAsync(
        this,
        [this](QueuedWrite::Outcome outcome) {
            stored(outcome);
            emit finished();
        },
        refresh.handler());
}

int SetPermissionsCmd::compare(QStringList& params) const
{
    // Params stay empty for this type, since the switch itself is the whole change. A document
    // already on its parent's permissions goes on to the list comparison.
    if (m_inherit && !m_doc.parent_perm)
        return HistoryEntry::InheritanceOn;
    const QMap<qint64, int> old = PermissionsMgr::instance()->getDocPermissions(m_docId);
    QSet<qint64> requested;
    for (const UserPermission& permission : m_permissions) {
        const QString user = QString::number(permission.user_id);
        const QString mask = QString::number(permission.mask);
        // Three params per changed user: id, old mask, new mask. With 5:3 and 8:1 in force and 5:7
        // and 9:1 requested, the result is 5,3,7, 9,-1,1 and then 8,1,-1 from the loop over the
        // old list. A user whose mask is the same adds nothing.
        if (!old.contains(permission.user_id))
            params << user << kNoEntry << mask;
        else if (old.value(permission.user_id) != permission.mask)
            params << user << QString::number(old.value(permission.user_id)) << mask;
        requested.insert(permission.user_id);
    }
    for (auto it = old.cbegin(); it != old.cend(); ++it) {
        if (!requested.contains(it.key()))
            params << QString::number(it.key()) << QString::number(it.value()) << kNoEntry;
    }
    return params.isEmpty() ? 0 : int(HistoryEntry::PermissionsChange);
}

void SetPermissionsCmd::stored(QueuedWrite::Outcome outcome)
{
    if (outcome != QueuedWrite::Outcome::Stored) {
        LOG_ERR << DB_ERR << "permissions not stored:" << m_docId;
        refuse(EditCommon::notStored());
        return;
    }
    answer();
}

void SetPermissionsCmd::answer()
{
    const SessionUserInfo& user = context().user;
    // Asked for again, not carried over from execute, because the change may have altered the
    // user's own access.
    const int mask = DocumentsCache::instance()->getPermission(m_docId, user, false);
    emit signalSendCmd(socket, CmdCreator::setDocPermissions(m_docId, mask, m_inherit));

    AccessHistoryRecord record;
    record.full_name = EditCommon::userPath(m_docId, user);
    // The first part is the document's type, not the history type that compare returned.
    record.add_info = QStringLiteral("%1##%2").arg(m_doc.type).arg(HistoryEntry::joinParams(m_params));
    AccessMonitoringMgr::logEvent(AccessEventType::EditPermission, record, user);
}

QString SetPermissionsCmdFactory::name()
{
    return QStringLiteral("command::set_doc_permissions");
}

Command* SetPermissionsCmdFactory::create(const QDomElement& request)
{
    // Only the number 1 switches inheritance on; a missing attribute or another text means an own
    // list.
    const bool inherit = request.attribute(QStringLiteral("parent_permissions")).toInt() == 1;
    const QString tag = QStringLiteral("permission");
    // With inheritance on, the permission children are neither counted nor read, and the command
    // gets an empty list.
    if (!inherit && !RequestList::childrenWithin(request, tag))
        return createRefused();
    QList<UserPermission> permissions;
    if (!inherit) {
        for (QDomElement child = request.firstChildElement(tag); !child.isNull();
             child = child.nextSiblingElement(tag)) {
            UserPermission permission;
            permission.user_id = child.attribute(QStringLiteral("user_id")).toLongLong();
            permission.mask = child.attribute(QStringLiteral("mask")).toInt();
            // Only the ids and masks are stored: a lookup of each user would
            // cost the command thread more than the rest of a list at its
            // bound.
            permissions << permission;
        }
    }
    return new SetPermissionsCmd(request.attribute(QStringLiteral("id")).toLongLong(), inherit, permissions);
}

Command* SetPermissionsCmdFactory::createRefused()
{
    return EditCommon::refusedRequest(SetPermissionsCmd::staticMetaObject);
}

SessionSource SetPermissionsCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}
