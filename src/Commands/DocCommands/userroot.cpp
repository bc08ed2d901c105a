/*
 * Maps a session's root path onto the documents cache and picks the folder a listing opens.
 * UserRoot keeps the root in two forms, the session's text and a normalised path that the
 * comparisons use. openFolderInRoot builds on it, falling back to the root where the requested
 * folder cannot be shown.
 */
#include "Commands/DocCommands/userroot.h"

#include "Cache/documentscache.h"
#include "Cache/permissionsmgr.h"
#include "records/sessionuserinfo.h"

#include <QStringList>

namespace {

const QLatin1Char kSlash('/');

// Reads the folder into a fresh record; the record keeps the id asked for
// when the folder is not cached.
DocInfo folderRecord(qint64 id, bool* found = nullptr)
{
    DocInfo record;
    const bool cached = DocumentsCache::instance()->getDocument(id, record);
    if (found)
        *found = cached;
    return record;
}

} // namespace

// Splitting and joining drops empty names: "/a//b/" becomes "a/b", and "/" becomes empty, which
// isWholeTree reads as no root.
UserRoot::UserRoot(const SessionUserInfo& user)
    : m_text(user.root)
    , m_path(user.root.split(kSlash, Qt::SkipEmptyParts).join(kSlash))
{
}

qint64 UserRoot::folderId() const
{
    return isWholeTree() ? qint64(DocumentsCache::TopFolder) : DocumentsCache::instance()->findDocByPath(m_path);
}

bool UserRoot::contains(const QString& docPath) const
{
    if (isWholeTree() || docPath == m_path)
        return true;
    // Equality was handled above, so a path that starts with m_path is longer and the index is
    // valid. With root "a/b", "a/b/c" has a slash at index 3 and is inside, while "a/bc" has a "c"
    // there and is outside.
    return docPath.startsWith(m_path) && docPath.at(m_path.size()) == kSlash;
}

QString UserRoot::folderPathText(qint64 folderId, const QString& fallback) const
{
    QString path;
    if (!DocumentsCache::instance()->getPath(folderId, path, false))
        return fallback;
    // The extra 1 skips the slash: under root "a/b", "a/b/c" gives "c" and then "c/". For the root
    // itself mid starts past the end and gives an empty text, so no slash is added.
    if (!isWholeTree() && contains(path))
        path = path.mid(m_path.size() + 1);
    if (!path.isEmpty())
        path += kSlash;
    return path;
}

bool UserRoot::isClosed(qint64 folderId, int access) const
{
    if (folderId <= DocumentsCache::TopFolder || folderId == this->folderId())
        return false;
    return access == PermissionsMgr::kNotInTree || (access & PermissionsMgr::Read) == 0;
}

OpenedFolder openFolderInRoot(qint64 folderId, const SessionUserInfo& user)
{
    DocumentsCache* cache = DocumentsCache::instance();
    const UserRoot root(user);
    OpenedFolder opened;
    opened.id = folderId;
    if (opened.id == DocumentsCache::TopFolder && !root.isWholeTree())
        opened.id = root.folderId();

    bool found = false;
    opened.record = folderRecord(opened.id, &found);
    opened.record.path.clear();
    bool outside = false;
    QString path;
    // A cached folder whose path cannot be built is treated like a missing one.
    if (found && cache->getPath(opened.id, path, false)) {
        outside = !root.contains(path);
    } else {
        opened.id = root.folderId();
        opened.record = folderRecord(opened.id);
    }

    int access = outside ? PermissionsMgr::instance()->getEntriesPermissionNoLock(opened.record.id, user)
                         : cache->getPermission(opened.record.id, user, false);
    // Only an outside folder without permission entries for the user is swapped for the root. The
    // mask must then be read again, as the old one belongs to the other folder.
    if (access == PermissionsMgr::kNotInTree && outside) {
        opened.id = root.folderId();
        opened.record = folderRecord(opened.id);
        access = cache->getPermission(opened.record.id, user, false);
    }
    opened.record.access = qint8(access);
    opened.path = root.folderPathText(opened.id, root.text());
    cache->fillBreadCrumbs(opened.record);
    return opened;
}
