#pragma once

#include <QByteArray>

#include <QList>
#include <QSharedPointer>
#include <QString>

class ConclusionInfo;
class CumulStatementInfo;
class DocInfo;
class RecordSources;
struct AgreementFileInfo;
struct AgreementInfo;
struct DocAttachmentEntry;
struct DocLinkEntry;
struct DocVersionAuthorInfo;
struct HistoryItem;
struct SubscriberEntry;
struct UserPermission;

// The answers that list the document tree, in the stream form: the entries
// of a folder with the way from the top of the tree down to it, a document
// found by its path, the structure of a folder, the entries of one kind and
// the attachments of a document; and, in the tree form, the detail lists of
// one document. The commands choose the entries; these write them in the
// order given.
//
// Every "item_info" entry inherits its permissions ("parent_perm" 1) while
// the folder's status forbids editing.
namespace CmdCreator {

// folder: the folder with the user's mask in "access" and its bread crumbs
// filled; selectedId: the entry to select, -1 for none; path: the folder's
// path text as the command gives it.
QString folderData(const DocInfo& folder, const QList<DocInfo>& entries, qint64 selectedId,
                   const QString& path, const RecordSources& sources);
// folderData in the command channel's CP1251, written straight into its
// bytes: for listings of tens of thousands of entries.
QByteArray folderDataCp1251(const DocInfo& folder, const QList<DocInfo>& entries, qint64 selectedId,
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

// "command::doc_info", tree form: the detail lists of one document, each
// group of children in the order of its list and the groups in the order of
// the arguments. The command fills the group its request type asks for and
// leaves the others empty; type is the request's type. History params are
// joined as the history table joins them, so a "##" inside one stays in
// its place.
QString docInfo(const QList<DocVersionAuthorInfo>& versions, const QList<UserPermission>& permissions,
                const QList<QSharedPointer<SubscriberEntry>>& subscribers, const QList<HistoryItem>& history,
                const QList<DocAttachmentEntry>& attachments, const QList<DocLinkEntry>& links,
                const QList<ConclusionInfo>& conclusions, const QList<AgreementInfo>& agreements,
                const QList<AgreementFileInfo>& docAgreements,
                const QList<QSharedPointer<CumulStatementInfo>>& cumulStatementRows, qint64 id, int type,
                const RecordSources& sources);

} // namespace CmdCreator
