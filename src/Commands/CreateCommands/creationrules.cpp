/*
 * Decides whether a session may add a document under a folder and builds the refusal when it may
 * not. parentRefusal runs the tests in order and ends in writeRefusal; an empty string means go
 * ahead, and other text is the reply to send.
 */
#include "Commands/CreateCommands/creationrules.h"

#include "Cache/documentscache.h"
#include "Cache/permissionsmgr.h"
#include "CmdCreator/cmdcreator.h"
#include "DocMgr/treehold.h"
#include "records/sessionuserinfo.h"

#include <QDateTime>

namespace CreationRules {

namespace {

const qint64 kTop = -1;

} // namespace

bool readParent(qint64 parentId, DocInfo* parent)
{
    *parent = DocInfo();
    // A failed read still leaves the id asked for in the record; for the top
    // that is all there is to know.
    return DocumentsCache::instance()->getDocument(parentId, *parent) || parentId == kTop;
}

QString missingParent(qint64 parentId)
{
    return CmdCreator::accessDenied(parentId, PermissionsMgr::kNotInTree, DocInfo().parent_perm);
}

QString writeRefusal(const DocInfo& parent, const SessionUserInfo& user)
{
    // The unknown-document mask is -1, which has every bit set, so the write test alone would pass
    // it. That is why it is compared first.
    const int mask = DocumentsCache::instance()->getPermission(parent.id, user, false);
    if (mask != PermissionsMgr::kNotInTree && (mask & PermissionsMgr::Write))
        return QString();
    return CmdCreator::accessDenied(parent.id, mask, parent.parent_perm);
}

QString parentRefusal(qint64 userId, qint64 parentId, const SessionUserInfo& user, DocInfo* parent,
                      TreeHold& hold)
{
    // The order matters: without a user no hold is tried, and the record is read only once the
    // folder is held.
    if (userId == 0 || !hold.hold(parentId) || !readParent(parentId, parent))
        return missingParent(parentId);
    return writeRefusal(*parent, user);
}

QString notStored()
{
    return CmdCreator::informationError(kNotStored, true);
}

QString nowStamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));
}

qint8 accessOf(qint64 docId, const SessionUserInfo& user)
{
    return qint8(DocumentsCache::instance()->getPermission(docId, user, false));
}

} // namespace CreationRules
