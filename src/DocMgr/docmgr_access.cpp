/*
 * Decides who may upload to or download from a document, and finds the file of a requested
 * version. Uploads go through canUpload, which picks a rule by the kind of file: message files are
 * judged by the messages that list them, conclusions by the document's checker, other kinds by the
 * write permission. Downloads go through accessOf, which checkReadAccess and getVersionFile share,
 * so both apply the same rules before a path is built. Refusals come back as result codes for
 * downloads and as false for uploads.
 */
#include "DocMgr/docmgr.h"

#include "Cache/docversionscache.h"
#include "Cache/documentscache.h"
#include "Cache/permissionsmgr.h"
#include "Cache/userscache.h"
#include "Utils/Sql/dbconnectionholder.h"
#include "Utils/Sql/numberutils.h"
#include "logging.h"
#include "records/conclusioninfo.h"
#include "records/rightsmask.h"
#include "records/sessionuserinfo.h"
#include "records/userinfo.h"
#include "zimpath.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// kNotInTree is a marker, not a set of bits, so it is ruled out first; the bit test alone could
// find the wanted bit set in it.
bool grants(int mask, int bit)
{
    return mask != PermissionsMgr::kNotInTree && (mask & bit) != 0;
}

int permissionOf(qint64 docId, const SessionUserInfo& user)
{
    return DocumentsCache::instance()->getPermission(docId, user, false);
}

// Two users-table entries in the same group; an entry the users cache does
// not hold is in no group.
bool sameGroup(const UserInfo& a, const UserInfo& b)
{
    return a.id != 0 && b.id != 0 && a.parent_id == b.parent_id;
}

// The comparison takes as long whatever the first differing character, so
// the time of a refusal tells nothing about the stored digest.
bool samePassword(const QString& given, const QString& stored)
{
    if (given.size() != stored.size())
        return false;
    // Differences are gathered and judged after the loop: 'a' against 'c' leaves 0x61 ^ 0x63 =
    // 0x02, and no later pair can clear that bit. Two empty strings skip the loop and count as
    // equal.
    ushort difference = 0;
    for (int i = 0; i < given.size(); ++i)
        difference |= given.at(i).unicode() ^ stored.at(i).unicode();
    return difference == 0;
}

bool canUploadConclusion(const DocInfo& document, const SessionUserInfo& user)
{
    if (user.hasRight(RightsMask::IgnoreCheckLimits))
        return true;
    UsersCache* users = UsersCache::instance();
    const UserInfo checker = users->getUser(document.checker_id);
    // Without a usable checker there is nobody to compare the user with, so only
    // IgnoreCheckLimits, tested above, lets a conclusion in.
    if (checker.id == 0 || checker.type == UserInfo::TypeUnset || checker.login.isEmpty())
        return false;
    const UserInfo me = users->getUser(user.id);
    const bool assigner = user.hasRight(RightsMask::AssignChecker);
    switch (checker.type) {
    case UserInfo::TypeUser:
        if (user.id == checker.id && user.hasRight(RightsMask::ManageConclusionAsChecker))
            return true;
        // A checker who lacks ManageConclusionAsChecker also gets here and can still pass as an
        // assigner. Example: checker 7 and user 9 both have parent_id 40, so user 9 passes with
        // AssignChecker and ManageConclusionAsGroupAssigner.
        if (assigner && me.id != 0 && me.parent_id == checker.parent_id)
            return user.hasRight(RightsMask::ManageConclusionAsGroupAssigner);
        return false;
    case UserInfo::TypeGroup:
        // Here the checker is the group itself, so the user's parent is compared with the
        // checker's id and not with its parent: for group 40 the user needs parent_id 40.
        if (assigner && me.id != 0 && me.parent_id == checker.id)
            return user.hasRight(RightsMask::ManageConclusionAsGroupAssigner);
        return false;
    default:
        return false;
    }
}

// A message file belongs to the messages that list it. Messages are not
// cached: the rows are read on a connection of this thread.
bool canUploadMessageFile(qint64 fileId, const SessionUserInfo& user)
{
    DbConnectionHolder holder;
    QSqlDatabase* db = holder.getDb(zimPath::getPath(zimPath::StorageDb), false);
    if (!db) {
        LOG_ERR << DB_ERR << "db is null";
        return false;
    }
    QSqlQuery query(*db);
    query.prepare(QStringLiteral("SELECT doc_messages.id_from, doc_messages.doc_id FROM doc_message_files "
                                 "INNER JOIN doc_messages ON doc_message_files.message_id = doc_messages.id "
                                 "WHERE doc_message_files.file_id = :file"));
    query.bindValue(QStringLiteral(":file"), fileId);
    bool allowed = false;
    if (!query.exec())
        LOG_ERR << DB_ERR << "message files cannot be read:" << query.lastError().text();
    // One message is enough: the user sent it or may read its document. A file that no message
    // lists, or a failed query, gives no rows and so a refusal.
    while (!allowed && query.next())
        allowed = query.value(0).toLongLong() == user.id || DocMgr::canRead(query.value(1).toLongLong(), user);
    // The statement is closed before its connection is handed back, so no open read stays on it.
    query.finish();
    holder.releaseDb(db);
    return allowed;
}

bool mayReadConclusion(const ConclusionInfo& conclusion, const SessionUserInfo& user)
{
    if (user.hasRight(RightsMask::Admin) || user.hasRight(RightsMask::ManageConclusionsAlways))
        return true;
    if (conclusion.owner == user.id)
        return true;
    UsersCache* users = UsersCache::instance();
    const UserInfo me = users->getUser(user.id);
    const UserInfo author = users->getUser(conclusion.owner);
    DocInfo document;
    DocumentsCache::instance()->getDocument(conclusion.parent_id, document);
    // Each right counts only together with its own tie to the conclusion: the author's group, or
    // the checker or responsible user of the parent document, which is the one loaded above.
    return (user.hasRight(RightsMask::ManageConclusionAsGroupAssigner) && sameGroup(me, author))
           || (user.hasRight(RightsMask::ManageConclusionAsChecker) && document.checker_id == user.id)
           || (user.hasRight(RightsMask::ReadConclusionsAsResponsible) && document.responsible_id == user.id)
           || (user.hasRight(RightsMask::ReadConclusionsInResponsibleGroup)
               && sameGroup(me, users->getUser(document.responsible_id)))
           || (user.hasRight(RightsMask::ReadConclusionsInAuthorGroup) && sameGroup(me, author));
}

// The access step of a download: the permission, then the password.
// The conclusion rights apply only to what really is a conclusion, so the
// flag cannot open an ordinary document past its permissions.
int accessOf(qint64 docId, const SessionUserInfo& user, bool conclusion, const QString& password)
{
    DocumentsCache* cache = DocumentsCache::instance();
    ConclusionInfo concluded;
    if (conclusion && cache->getConclusion(docId, concluded))
        return mayReadConclusion(concluded, user) ? DocMgr::VersionFileFound : DocMgr::DocAccessDenied;
    // Unlike DocMgr::canRead, a document the cache lacks is judged by the
    // permissions alone, so an administrator learns that its file is missing.
    DocInfo document;
    cache->getDocument(docId, document);
    // A bare folder takes its permission from its parent, while the password compared below is
    // still the folder's own.
    const qint64 decides = document.type == DocInfo::BareFolder ? document.parent_id : docId;
    if (!grants(permissionOf(decides, user), PermissionsMgr::Read))
        return DocMgr::DocAccessDenied;
    if (!samePassword(password, document.password))
        return DocMgr::WrongDocPassword;
    return DocMgr::VersionFileFound;
}

} // namespace

namespace DocMgr {

// What docId means depends on kind: for a message file it is the file's id, matched against the
// message tables; otherwise it must be a document the cache holds, or the upload is refused.
// Administrators pass before any lookup.
bool canUpload(qint64 docId, int kind, const SessionUserInfo& user)
{
    if (user.hasRight(RightsMask::Admin))
        return true;
    if (kind == DocInfo::MessageFile)
        return canUploadMessageFile(docId, user);
    DocInfo document;
    if (!DocumentsCache::instance()->getDocument(docId, document))
        return false;
    if (kind == DocInfo::Conclusion)
        return canUploadConclusion(document, user);
    return grants(permissionOf(docId, user), PermissionsMgr::Write);
}

// VersionFileFound here means only that access is granted; the disk is not looked at.
int checkReadAccess(qint64 docId, const SessionUserInfo& user, const QString& password, bool conclusion)
{
    return accessOf(docId, user, conclusion, password);
}

int getVersionFile(qint64 docId, const SessionUserInfo& user, int& version, const QString& password,
                   QString& path, bool conclusion)
{
    const int access = accessOf(docId, user, conclusion, password);
    if (access != VersionFileFound)
        return access;
    // Zero or a negative version asks for the latest one. The number is written back through the
    // reference, so the caller learns which version was chosen.
    if (version <= 0)
        version = DocVersionsCache::instance()->getLastVersionNumber(docId);
    // From here path is set even when the result is VersionFileMissing; after a refusal both path
    // and version are as the caller passed them.
    path = versionFilePath(docId, version);
    return QFileInfo::exists(path) ? VersionFileFound : VersionFileMissing;
}

// The sum is kept as text and parsed on each call. A document the cache lacks gives 0, which the
// caller cannot tell from a real sum of zero.
double getDocSum(qint64 docId)
{
    DocInfo document;
    if (!DocumentsCache::instance()->getDocument(docId, document))
        return 0;
    return NumberUtils::parseDouble(document.doc_sum);
}

} // namespace DocMgr
