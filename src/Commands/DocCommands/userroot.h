#pragma once

#include "records/docinfo.h"

#include <QString>

class SessionUserInfo;

// The part of the tree a session sees: a user whose session carries a root
// folder path sees the tree from that folder down, and a folder asked for
// outside it opens only through a permission entry of its own. The root is
// a view, not a permission: what a user may read is still the permissions'
// matter.
class UserRoot
{
public:
    explicit UserRoot(const SessionUserInfo& user);

    // The root as the session holds it.
    const QString& text() const { return m_text; }
    // An empty root, or "/", is the whole tree.
    bool isWholeTree() const { return m_path.isEmpty(); }
    // The root folder's id; -1 (the top) for the whole tree or a root that
    // names no document.
    qint64 folderId() const;
    // Whether a path as the documents cache builds it lies at or below the
    // root. The comparison ends at a name's end, so a sibling whose name
    // merely starts like the root's last name is outside.
    bool contains(const QString& docPath) const;
    // The path text of a folder answer: the folder's path below the root
    // ending in "/" (empty for the root itself), or its full path when it
    // lies outside. The fallback when the chain is broken.
    QString folderPathText(qint64 folderId, const QString& fallback) const;
    // Whether a folder answer is refused for the user's mask on the folder:
    // the mask gives no reading. The top and the session's own root always
    // open, so that a client has a tree to start from; so do the special
    // folders, which hold their own lists.
    bool isClosed(qint64 folderId, int access) const;

private:
    QString m_text;
    // The root in the form of the cache's paths: names joined by "/", with
    // no slash at either end and none doubled.
    QString m_path;
};

// A folder opened for a listing: the record with the user's mask in its
// access and its bread crumbs filled, the id it was opened under and the
// path text of the answer.
struct OpenedFolder
{
    qint64 id = -1;
    DocInfo record;
    QString path;
};

// The folder asked for, or the user's root in its place when it does not
// exist, or lies outside the root and gives the user nothing through its
// own permission entries. Special folders (below -1) are not resolved here.
OpenedFolder openFolderInRoot(qint64 folderId, const SessionUserInfo& user);
