#pragma once

#include <QList>
#include <QString>

class DocInfo;
class RecordSources;

// The answers that list the document tree, in the stream form: the entries
// of a folder with the way from the top of the tree down to it, a document
// found by its path, the structure of a folder, the entries of one kind and
// the attachments of a document. The commands choose the entries; these
// write them in the order given.
//
// Every "item_info" entry inherits its permissions ("parent_perm" 1) while
// the folder's status forbids editing.
namespace CmdCreator {

// folder: the folder with the user's mask in "access" and its bread crumbs
// filled; selectedId: the entry to select, -1 for none; path: the folder's
// path text as the command gives it.
QString folderData(const DocInfo& folder, const QList<DocInfo>& entries, qint64 selectedId,
                   const QString& path, const RecordSources& sources);
// The same for the folder that holds the document found by its path.
QString docByPathFound(const DocInfo& folder, const QList<DocInfo>& entries, qint64 selectedId,
                       const QString& path, const RecordSources& sources);
QString folderStructure(const DocInfo& folder, const QList<DocInfo>& entries,
                        const RecordSources& sources);
QString getSpecificFolder(const DocInfo& folder, const QList<DocInfo>& entries,
                          const RecordSources& sources);
// One "attachment" per entry, each with its own "parent_perm".
QString attachments(const QList<DocInfo>& entries, const RecordSources& sources);

} // namespace CmdCreator
