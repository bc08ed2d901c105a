#pragma once

#include "records/docinfo.h"

#include <QList>

#include <functional>

class SessionUserInfo;

// The documents below a folder that the user may read and that no status
// locks against deletion (rights 0 and 15 pass every lock), depth first,
// each with the user's mask in its access; a bare folder (kind 8) is left
// out with everything below it. wanted narrows them further when given.
QList<DocInfo> readableUnlockedDocsBelow(qint64 folderId, const SessionUserInfo& user,
                                         const std::function<bool(const DocInfo&)>& wanted = nullptr);

// A folder record with the user's mask in its access; the record keeps the
// id asked for when the folder is not cached, and found tells which.
DocInfo folderWithAccess(qint64 folderId, const SessionUserInfo& user, bool* found = nullptr);
