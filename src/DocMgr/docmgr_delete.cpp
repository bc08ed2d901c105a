// The document manager: deleting documents, whole trees and document
// messages.
#include "DocMgr/docmgr.h"

#include "Cache/cacherefresh.h"
#include "Cache/docactscache.h"
#include "Cache/docattrscache.h"
#include "Cache/documentscache.h"
#include "Cache/docversionscache.h"
#include "Cache/historyentry.h"
#include "Cache/loadconnection.h"
#include "DocMgr/docmgrinternal.h"
#include "SQL/queuedwrite.h"
#include "SQL/sqlcommand.h"
#include "databaseApi/api/ismetadb.h"
#include "records/sessionuserinfo.h"
#include "records/userinfo.h"

#include <QHash>
#include <QPair>
#include <QSet>
#include <QVector>

#include <algorithm>

namespace {

using DocMgrInternal::joinIds;

// Files of messages (and conclusions) have one version.
const int kSingleVersion = 1;

// The rows of the documents and of what hangs on them. Each statement holds
// the whole list: for a large tree they are made on the worker that checks
// the deletion.
QStringList treeDeletions(const QList<qint64>& ids)
{
    const QString list = joinIds(ids);
    return {
        QStringLiteral("DELETE FROM documents WHERE id IN (%1)").arg(list),
        QStringLiteral("DELETE FROM doc_history WHERE doc_id IN (%1)").arg(list),
        QStringLiteral("DELETE FROM doc_versions WHERE doc_id IN (%1)").arg(list),
        QStringLiteral("DELETE FROM doc_permissions WHERE doc_id IN (%1)").arg(list),
        QStringLiteral("DELETE FROM subscribe WHERE id_doc IN (%1)").arg(list),
        QStringLiteral("DELETE FROM doc_attr_values WHERE doc_id IN (%1)").arg(list),
        QStringLiteral("DELETE FROM doc_links WHERE link_id IN (%1)").arg(list),
        QStringLiteral("DELETE FROM doc_dvk_checking WHERE doc_id IN (%1)").arg(list),
        QStringLiteral("DELETE FROM doc_acts_info WHERE doc_id IN (%1) OR smet_id IN (%1)").arg(list),
        QStringLiteral("DELETE FROM buildings_data WHERE doc_id IN (%1)").arg(list),
        QStringLiteral("DELETE FROM plans_data WHERE doc_id IN (%1)").arg(list),
    };
}

// The message rows of the documents with their file documents: the
// statements that delete them, and the files to remove afterwards. The
// messages are not cached, so they are read from the file; when it cannot be
// read they stay.
void collectMessages(const QList<qint64>& docIds, QStringList& statements, QStringList& files)
{
    const LoadConnection connection;
    const QSharedPointer<ISmetaDb> smeta = connection.api();
    if (!smeta)
        return;
    QList<qint64> messageIds;
    smeta->selectColumnLongLongs(
        QStringLiteral("SELECT id FROM doc_messages WHERE doc_id IN (%1)").arg(joinIds(docIds)), QStringLiteral("id"),
        &messageIds);
    if (messageIds.isEmpty())
        return;
    const QString messages = joinIds(messageIds);
    QList<qint64> fileIds;
    smeta->selectColumnLongLongs(
        QStringLiteral("SELECT file_id FROM doc_message_files WHERE message_id IN (%1)").arg(messages),
        QStringLiteral("file_id"), &fileIds);
    if (!fileIds.isEmpty()) {
        const QString fileList = joinIds(fileIds);
        for (qint64 fileId : qAsConst(fileIds))
            files << DocMgr::versionFilePath(fileId, kSingleVersion);
        statements << QStringLiteral("DELETE FROM documents WHERE id IN (%1)").arg(fileList)
                   << QStringLiteral("DELETE FROM doc_versions WHERE doc_id IN (%1)").arg(fileList)
                   << QStringLiteral("DELETE FROM doc_message_files WHERE message_id IN (%1)").arg(messages);
    }
    statements << QStringLiteral("DELETE FROM doc_messages WHERE doc_id IN (%1)").arg(joinIds(docIds));
}

// The version files of the documents, those read ahead taken from reads.
QStringList versionFiles(const QList<qint64>& docIds, const DocMgr::DeletionReads& reads)
{
    QList<qint64> unread;
    for (qint64 id : docIds) {
        if (!reads.docs.contains(id))
            unread << id;
    }
    return DocMgr::getVersionFilePaths(unread);
}

// collectMessages, for the documents not read ahead.
void collectMessages(const QList<qint64>& docIds, const DocMgr::DeletionReads& reads, QStringList& statements,
                     QStringList& files)
{
    QList<qint64> unread;
    for (qint64 id : docIds) {
        if (!reads.docs.contains(id))
            unread << id;
    }
    if (!unread.isEmpty())
        collectMessages(unread, statements, files);
}

// The documents rows and versions of docs; with user, each deletion is
// recorded on the document that owns the first of them.
void collectRowsDeletion(const QList<QSharedPointer<DocInfo>>& docs, const UserInfo* user, QueuedWrite::Unit& unit,
                         CacheRefresh& refresh, QStringList& files, const DocMgr::DeletionReads& reads)
{
    DocumentsCache* cache = DocumentsCache::instance();
    DocVersionsCache* versions = DocVersionsCache::instance();
    DocInfo anchor;
    if (user)
        anchor = DocMgrInternal::nearestOwner(*docs.first(), {DocInfo::BareFolder, DocInfo::AttachmentHolder});

    QList<qint64> ids;
    for (const QSharedPointer<DocInfo>& doc : docs)
        ids << doc->id;
    files += versionFiles(ids, reads);
    for (const QSharedPointer<DocInfo>& doc : docs) {
        QString path = doc->path;
        if (path.isEmpty())
            cache->getPath(doc->id, path, false);
        cache->removeDocument(doc->id);
        versions->removeDocument(doc->id);
        const QString now = DocMgrInternal::nowStamp();
        if (user) {
            HistoryEntry entry;
            entry.user_id = user->id;
            entry.type = HistoryEntry::AttachmentDeleted;
            entry.date = now;
            entry.params = QStringList{path};
            DocMgr::addHistory(anchor.id, entry, unit.group());
        }
        unit.add(new SqlUpdateCommand(QStringLiteral("documents"), QStringLiteral("date_changed"), now,
                                      DocMgrInternal::idCondition(doc->parent_id)));
        cache->setDateChanged(doc->parent_id, now);
        refresh.documents << doc->id << doc->parent_id;
        refresh.versions << doc->id;
    }
    const QString list = joinIds(ids);
    unit.add(new SqlExecCommand({QStringLiteral("DELETE FROM documents WHERE id IN (%1)").arg(list),
                                 QStringLiteral("DELETE FROM doc_versions WHERE doc_id IN (%1)").arg(list)},
                                false));
    if (user)
        refresh.histories << anchor.id;
}

bool deleteRows(const QList<QSharedPointer<DocInfo>>& docs, const UserInfo* user)
{
    if (docs.isEmpty())
        return true;
    QueuedWrite::Unit unit(nullptr);
    CacheRefresh refresh;
    QStringList files;
    collectRowsDeletion(docs, user, unit, refresh, files, DocMgr::DeletionReads());
    const bool deleted = unit.finish(refresh.handler());
    if (deleted)
        DocMgrInternal::removeFilesLater(files);
    return deleted;
}

void collectTreeDeletion(const QList<qint64>& requested, const SessionUserInfo& user, QueuedWrite::Unit& unit,
                         CacheRefresh& refresh, QStringList& files, const DocMgr::DeletionReads& reads);

// Attachments by their rows and a part of the tree, in one unit.
void collectDeletion(const QList<QSharedPointer<DocInfo>>& attachments, const UserInfo& attachmentsUser,
                     const QList<qint64>& treeIds, const SessionUserInfo& treeUser, QueuedWrite::Unit& unit,
                     CacheRefresh& refresh, QStringList& files, const DocMgr::DeletionReads& reads)
{
    files += reads.versionFiles;
    if (!attachments.isEmpty())
        collectRowsDeletion(attachments, &attachmentsUser, unit, refresh, files, reads);
    if (!treeIds.isEmpty())
        collectTreeDeletion(treeIds, treeUser, unit, refresh, files, reads);
}

} // namespace

namespace DocMgr {

bool deleteDocumentTree(const QList<qint64>& requested, const SessionUserInfo& user)
{
    QueuedWrite::Unit unit(nullptr);
    CacheRefresh refresh;
    QStringList files;
    collectTreeDeletion(requested, user, unit, refresh, files, DeletionReads());
    const bool deleted = unit.finish(refresh.handler());
    if (deleted)
        DocMgrInternal::removeFilesLater(files);
    return deleted;
}

DeletionReads readForDeletion(const QList<qint64>& docIds)
{
    DeletionReads reads;
    for (qint64 id : docIds)
        reads.docs.insert(id);
    reads.versionFiles = getVersionFilePaths(docIds);
    collectMessages(docIds, reads.messageStatements, reads.messageFiles);
    reads.treeDeletions = treeDeletions(docIds);
    return reads;
}

bool deleteDocuments(const QList<QSharedPointer<DocInfo>>& attachments, const UserInfo& attachmentsUser,
                     const QList<qint64>& treeIds, const SessionUserInfo& treeUser)
{
    QueuedWrite::Unit unit(nullptr);
    CacheRefresh refresh;
    QStringList files;
    collectDeletion(attachments, attachmentsUser, treeIds, treeUser, unit, refresh, files, DeletionReads());
    const bool deleted = unit.finish(refresh.handler());
    if (deleted)
        DocMgrInternal::removeFilesLater(files);
    return deleted;
}

void deleteDocuments(const QList<QSharedPointer<DocInfo>>& attachments, const UserInfo& attachmentsUser,
                     const QList<qint64>& treeIds, const SessionUserInfo& treeUser, QObject* context,
                     QueuedWrite::Completion done, const DeletionReads& reads)
{
    QueuedWrite::Unit unit(nullptr);
    CacheRefresh refresh;
    QStringList files;
    collectDeletion(attachments, attachmentsUser, treeIds, treeUser, unit, refresh, files, reads);
    unit.finishAsync(
        context,
        [files, done = std::move(done)](QueuedWrite::Outcome outcome) {
            if (outcome == QueuedWrite::Outcome::Stored)
                DocMgrInternal::removeFilesLater(files);
            done(outcome);
        },
        refresh.handler());
}

} // namespace DocMgr

namespace {

// The first document above id that is not deleted with it, the parents of
// the deleted ones given; each id is walked once, so a deep chain costs its
// length, not its length squared.
class DeletionBoundary
{
public:
    DeletionBoundary(const QSet<qint64>& deleted, const QHash<qint64, qint64>& parents)
        : m_deleted(deleted)
        , m_parents(parents)
    {
    }

    qint64 above(qint64 id)
    {
        m_walked.clear();
        m_passed.clear();
        qint64 boundary = 0;
        for (qint64 current = id;;) {
            const auto known = m_boundaries.constFind(current);
            if (known != m_boundaries.cend()) {
                boundary = *known;
                break;
            }
            m_walked.append(current);
            const auto parent = m_parents.constFind(current);
            // A parent the cache does not hold ends the way, as a way up
            // of the cache ends there.
            if (parent == m_parents.cend() || !m_deleted.contains(*parent) || passed(*parent)
                || !m_parents.contains(*parent)) {
                boundary = parent == m_parents.cend() ? 0 : *parent;
                break;
            }
            current = *parent;
        }
        if (m_boundaries.isEmpty())
            m_boundaries.reserve(m_parents.size());
        for (qint64 walked : qAsConst(m_walked))
            m_boundaries.insert(walked, boundary);
        return boundary;
    }

private:
    // Whether this walk has been at id: a way up is mostly a step or two
    // long, so it is looked through until a long one needs a set.
    bool passed(qint64 id)
    {
        const int kShortWay = 16;
        if (m_walked.size() <= kShortWay)
            return std::find(m_walked.cbegin(), m_walked.cend(), id) != m_walked.cend();
        if (m_passed.isEmpty()) {
            for (qint64 walked : qAsConst(m_walked))
                m_passed.insert(walked);
        } else {
            m_passed.insert(m_walked.last());
        }
        return m_passed.contains(id);
    }

    const QSet<qint64>& m_deleted;
    const QHash<qint64, qint64>& m_parents;
    QHash<qint64, qint64> m_boundaries;
    // The way of the walk under way.
    QVector<qint64> m_walked;
    QSet<qint64> m_passed;
};

void collectTreeDeletion(const QList<qint64>& requested, const SessionUserInfo& user, QueuedWrite::Unit& unit,
                         CacheRefresh& refresh, QStringList& files, const DocMgr::DeletionReads& reads)
{
    using namespace DocMgr;
    DocumentsCache* cache = DocumentsCache::instance();
    QList<qint64> ids;
    QSet<qint64> deleted;
    for (qint64 id : requested) {
        if (!deleted.contains(id)) {
            deleted.insert(id);
            ids << id;
        }
    }

    QList<qint64> below;
    QList<qint64> conclusions;
    QList<qint64> parents;
    QSet<qint64> parentsSeen;
    // What the rows count above needs of each cached one; whole records
    // would be copied tens of thousands of times over.
    struct Cached
    {
        qint64 id;
        int type;
        int rows;
    };
    QVector<Cached> cached;
    cached.reserve(ids.size());
    QHash<qint64, qint64> parentOf;
    parentOf.reserve(ids.size());
    QList<qint64> withFiles;
    // The statements, and the documents the cache does not hold, which may
    // be ones; cached documents of another kind hold no statement rows.
    QSet<qint64> mayBeStatement;
    for (const DocumentsCache::DeletedDocument& record : cache->getDeletedDocuments(ids, &conclusions)) {
        const qint64 id = record.id;
        if (!record.held || record.type == DocInfo::CumulativeStatement)
            mayBeStatement.insert(id);
        // One the cache does not hold counts as a folder.
        if (record.held) {
            cached.append({id, record.type, record.rows});
            parentOf.insert(id, record.parentId);
            if (record.type != DocInfo::Folder && record.type != DocInfo::Link && !reads.docs.contains(id)) {
                withFiles << id;
                for (const DocInfo& child : cache->getFolderContents(id, user)) {
                    below << child.id;
                    withFiles << child.id;
                }
            }
        }
        if (!parentsSeen.contains(record.parentId)) {
            parentsSeen.insert(record.parentId);
            parents << record.parentId;
        }
    }
    // What is deleted leaves the rows counts above it. The folders deleted
    // with it go anyway, so each deleted document's rows are taken, once
    // summed, from the chain above its highest deleted folder.
    DeletionBoundary boundary(deleted, parentOf);
    QHash<qint64, int> rowsAbove;
    QList<qint64> boundaries;
    for (const Cached& record : qAsConst(cached)) {
        const qint64 above = boundary.above(record.id);
        if (!rowsAbove.contains(above))
            boundaries << above;
        rowsAbove[above] += record.type != DocInfo::Folder ? record.rows : 0;
    }
    for (qint64 above : qAsConst(boundaries)) {
        QList<qint64> ancestors;
        if (above != 0 && above != -1)
            ancestors << above << cache->getAncestors(above);
        refresh.documents += ancestors;
        refresh.acts += ancestors;
        if (rowsAbove.value(above) != 0)
            addRowsToDocuments(ancestors, -rowsAbove.value(above), unit.group());
    }
    for (qint64 id : qAsConst(below)) {
        if (!deleted.contains(id)) {
            deleted.insert(id);
            ids << id;
            mayBeStatement.insert(id);
        }
    }

    files += versionFiles(withFiles, reads);
    DocVersionsCache* versions = DocVersionsCache::instance();
    for (qint64 id : qAsConst(ids)) {
        if (mayBeStatement.contains(id)) {
            // Should the group fail, a statement comes back with its rows
            // and the estimates tied to it.
            const CacheRefresh statement = statementRefresh(id);
            refresh.statements += statement.statements;
            refresh.documents += statement.documents;
            removeCumulativeStatement(id, unit.group());
        }
        versions->removeDocument(id);
    }
    cache->removeDocuments(ids);
    // Made ahead when the check read the same documents.
    QStringList deletions = deleted == reads.docs && !reads.treeDeletions.isEmpty() ? reads.treeDeletions
                                                                                    : treeDeletions(ids);
    DocActsCache::instance()->removeDocuments(ids);
    // The parents sum up their children again, the deleted ones gone; a
    // parent deleted too leaves that to the one above it.
    for (qint64 parent : qAsConst(parents)) {
        if (deleted.contains(parent))
            continue;
        updateActsInfo(parent, unit.group());
        updateSmetaIndicators(parent, unit.group());
    }
    DocAttrsCache::instance()->removeDocuments(ids);
    deletions += reads.messageStatements;
    files += reads.messageFiles;
    collectMessages(ids, reads, deletions, files);
    deleteConclusions(conclusions, unit.group(), &files);
    unit.add(new SqlExecCommand(deletions, false));

    // A failed deletion brings the documents back as the file still has them.
    refresh.documents += ids;
    refresh.versions += ids;
    refresh.histories += ids;
    refresh.acts += ids;
    refresh.conclusions += conclusions;
}

} // namespace

namespace DocMgr {

bool deleteDocuments(const QList<QSharedPointer<DocInfo>>& docs, const UserInfo& user)
{
    return deleteRows(docs, &user);
}

bool deleteDocumentsWithoutHistory(const QList<QSharedPointer<DocInfo>>& docs)
{
    return deleteRows(docs, nullptr);
}

void deleteDocMessage(qint64 messageId, QObject* context, QueuedWrite::Completion done)
{
    QList<qint64> fileIds;
    {
        const LoadConnection connection;
        const QSharedPointer<ISmetaDb> smeta = connection.api();
        if (!smeta) {
            QueuedWrite::tellLater(context, std::move(done), QueuedWrite::Outcome::Failed);
            return;
        }
        smeta->selectColumnLongLongs(
            QStringLiteral("SELECT file_id FROM doc_message_files WHERE message_id=%1").arg(messageId),
            QStringLiteral("file_id"), &fileIds);
    }
    QStringList statements;
    QStringList files;
    if (!fileIds.isEmpty()) {
        const QString list = joinIds(fileIds);
        statements << QStringLiteral("DELETE FROM documents WHERE id IN(%1)").arg(list)
                   << QStringLiteral("DELETE FROM doc_versions WHERE doc_id IN (%1)").arg(list)
                   << QStringLiteral("DELETE FROM doc_message_files WHERE message_id=%1").arg(messageId);
        for (qint64 fileId : qAsConst(fileIds))
            files << versionFilePath(fileId, kSingleVersion);
    }
    statements << QStringLiteral("DELETE FROM doc_messages WHERE id = %1").arg(messageId);
    QueuedWrite::Unit unit(nullptr);
    unit.add(new SqlExecCommand(statements, false));
    unit.finishAsync(context, [files, done = std::move(done)](QueuedWrite::Outcome outcome) {
        if (outcome == QueuedWrite::Outcome::Stored)
            DocMgrInternal::removeFilesLater(files);
        done(outcome);
    });
}

} // namespace DocMgr
