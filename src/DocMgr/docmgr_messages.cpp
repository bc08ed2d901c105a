// The document manager: reading document messages and their files, and who
// may read the document they are about.
#include "DocMgr/docmgr.h"

#include "Cache/documentscache.h"
#include "Cache/loadconnection.h"
#include "Cache/permissionsmgr.h"
#include "DocMgr/docmgrinternal.h"
#include "SQL/sqlcommand.h"
#include "databaseApi/api/ismetadb.h"
#include "records/rightsmask.h"
#include "records/sessionuserinfo.h"

#include <QHash>
#include <QSqlRecord>

#include <algorithm>

namespace {

// A NULL or missing column gives 0, as QVariant converts it, so callers cannot tell it from a
// stored 0.
qint64 longLong(const QSqlRecord& record, const char* column)
{
    return record.value(QLatin1String(column)).toLongLong();
}

QString text(const QSqlRecord& record, const char* column)
{
    return record.value(QLatin1String(column)).toString();
}

// The files of the messages by message id, each message's in ascending id.
QHash<qint64, QList<AttachmentInfo>> readFiles(ISmetaDb& smeta, const QList<qint64>& messageIds)
{
    QList<QSqlRecord> rows;
    // The loop below reads these columns by position, 0 to 4, so their order here must stay. The
    // inner join leaves out file links whose document row is gone.
    smeta.selectRecords(QStringLiteral("SELECT documents.id, documents.date, documents.name, documents.extension, "
                                       "doc_message_files.message_id FROM doc_message_files INNER JOIN documents ON "
                                       "doc_message_files.file_id=documents.id WHERE doc_message_files.message_id "
                                       "IN (%1)")
                            .arg(DocMgrInternal::joinIds(messageIds)),
                        &rows);
    QHash<qint64, QList<AttachmentInfo>> files;
    for (const QSqlRecord& row : qAsConst(rows)) {
        AttachmentInfo file;
        file.id = row.value(0).toLongLong();
        file.date = row.value(1).toString();
        file.name = row.value(2).toString();
        file.extension = row.value(3).toString();
        // The first file of a message creates its list; a message without files gets no key at
        // all.
        files[row.value(4).toLongLong()] << file;
    }
    // The query sets no order, so each list is sorted in place by id here.
    for (QList<AttachmentInfo>& list : files)
        std::sort(list.begin(), list.end(),
                  [](const AttachmentInfo& a, const AttachmentInfo& b) { return a.id < b.id; });
    return files;
}

} // namespace

namespace DocMgr {

// Reads the messages of the document newest first, drops those the user may not see, then fetches
// the files of the remaining ones with a single query instead of one per message. Without a
// database connection the list is empty, the same as for a document without messages.
QList<DocMessageInfo> getDocMessages(qint64 docId, const SessionUserInfo& user)
{
    const LoadConnection connection;
    const QSharedPointer<ISmetaDb> smeta = connection.api();
    if (!smeta)
        return {};
    QList<QSqlRecord> rows;
    // Of two messages of one second the later written comes first.
    smeta->selectRecords(
        QStringLiteral("SELECT * FROM doc_messages WHERE doc_id = %1 ORDER BY date DESC, id DESC").arg(docId), &rows);
    // Either right opens all messages of the document. Others see just what they sent or received:
    // a message from user 5 to user 9 is shown to 5 and 9, but skipped for user 7.
    const bool seesAll = user.hasRight(RightsMask::Admin) || user.hasRight(RightsMask::IgnoreCheckLimits);
    QList<DocMessageInfo> messages;
    QList<qint64> ids;
    for (const QSqlRecord& row : qAsConst(rows)) {
        DocMessageInfo message;
        message.id = longLong(row, "id");
        message.id_from = longLong(row, "id_from");
        message.id_to = longLong(row, "id_to");
        // Skipping before the id is collected also keeps the files of hidden messages out of the
        // query below.
        if (!seesAll && user.id != message.id_from && user.id != message.id_to)
            continue;
        message.date = text(row, "date");
        message.message = text(row, "message");
        messages << message;
        ids << message.id;
    }
    // With no ids the IN list of readFiles would have nothing to hold, so the files are not asked
    // for.
    if (ids.isEmpty())
        return messages;
    const QHash<qint64, QList<AttachmentInfo>> files = readFiles(*smeta, ids);
    // A message missing from the hash gets an empty list.
    for (DocMessageInfo& message : messages)
        message.files = files.value(message.id);
    return messages;
}

// Works in two steps: the file ids linked to the message, then their document rows. Unlike the
// files in getDocMessages, these carry the description too, and they come in whatever order the
// database returns, as neither query sorts.
QList<AttachmentInfo> getMessageAttachments(qint64 messageId)
{
    const LoadConnection connection;
    const QSharedPointer<ISmetaDb> smeta = connection.api();
    if (!smeta)
        return {};
    QList<qint64> fileIds;
    smeta->selectColumnLongLongs(
        QStringLiteral("SELECT file_id FROM doc_message_files WHERE message_id = %1").arg(messageId),
        QStringLiteral("file_id"), &fileIds);
    // A message without files ends here, as does a failed read that left the list empty.
    if (fileIds.isEmpty())
        return {};
    QList<QSqlRecord> rows;
    smeta->selectRecords(QStringLiteral("SELECT id, name, extension, date, desc FROM documents WHERE id IN (%1)")
                             .arg(DocMgrInternal::joinIds(fileIds)),
                         &rows);
    QList<AttachmentInfo> files;
    for (const QSqlRecord& row : qAsConst(rows)) {
        AttachmentInfo file;
        file.id = longLong(row, "id");
        file.name = text(row, "name");
        file.extension = text(row, "extension");
        file.date = text(row, "date");
        file.descr = text(row, "desc");
        files << file;
    }
    return files;
}

// Writes the file links, the message and, if given, the checking state as one unit. The caller
// must have set message.id already: it is stored both as the id of the message and as message_id
// in each link.
void createDocMessage(qint64 docId, const DocMessageInfo& message, const DvkCheckingInfo* checking,
                      QObject* context, QueuedWrite::Completion done)
{
    QueuedWrite::Unit unit(nullptr);
    for (const AttachmentInfo& file : message.files)
        unit.add(new SqlInsertCommand(QStringLiteral("doc_message_files"),
                                      {QStringLiteral("message_id"), QStringLiteral("file_id")},
                                      {message.id, file.id}));
    unit.add(new SqlInsertCommand(QStringLiteral("doc_messages"),
                                  {QStringLiteral("id"), QStringLiteral("doc_id"), QStringLiteral("date"),
                                   QStringLiteral("id_from"), QStringLiteral("id_to"), QStringLiteral("message")},
                                  {message.id, docId, message.date, message.id_from, message.id_to,
                                   message.message}));
    // Stays empty when no checking is given, since the cache is then left unchanged and there is
    // nothing to undo.
    QueuedWrite::FailureHandler putBack;
    if (checking) {
        DocumentsCache* cache = DocumentsCache::instance();
        // Must be read before setDvkChecking below overwrites it; otherwise the failure handler
        // would restore the new state instead of the old one.
        const DvkCheckingInfo before = cache->getDvkChecking(docId);
        unit.add(new SqlReplaceCommand(QStringLiteral("doc_dvk_checking"),
                                       {QStringLiteral("doc_id"), QStringLiteral("id_from"), QStringLiteral("id_to"),
                                        QStringLiteral("checking_on")},
                                       {docId, checking->id_from, checking->id_to, checking->checking_on ? 1 : 0}));
        // The cache shows the new state at once, ahead of the outcome of the write.
        cache->setDvkChecking(docId, *checking);
        // Captures the id and the old state by value, because the handler may run after this
        // function has returned and its locals are gone.
        putBack = [docId, before] { DocumentsCache::instance()->setDvkChecking(docId, before); };
    }
    unit.finishAsync(context, std::move(done), std::move(putBack));
}

// False has two meanings that readFailed tells apart: set to true, the read itself failed; set to
// false, there is no such message. The pointer may be null if the caller does not care. The head
// is filled only when the result is true.
bool findDocMessage(qint64 messageId, DocMessageHead* head, bool* readFailed)
{
    const LoadConnection connection;
    const QSharedPointer<ISmetaDb> smeta = connection.api();
    QList<QSqlRecord> rows;
    // A missing connection counts as a failed read, and the null test must come first, before
    // smeta is used.
    const bool read =
        smeta
        && smeta->selectRecords(
            QStringLiteral("SELECT id, doc_id, id_from, id_to FROM doc_messages WHERE id = %1").arg(messageId), &rows);
    if (readFailed)
        *readFailed = !read;
    if (!read || rows.isEmpty())
        return false;
    const QSqlRecord& row = rows.first();
    head->id = longLong(row, "id");
    head->doc_id = longLong(row, "doc_id");
    head->id_from = longLong(row, "id_from");
    head->id_to = longLong(row, "id_to");
    return true;
}

// Finds the document whose message carries the file. If several messages carry it, the lowest
// message id decides: with messages 12 and 30 the document of message 12 is returned.
qint64 messageFileDocument(qint64 fileId)
{
    const LoadConnection connection;
    const QSharedPointer<ISmetaDb> smeta = connection.api();
    QList<QSqlRecord> rows;
    const bool read = smeta
                      && smeta->selectRecords(
                          QStringLiteral("SELECT doc_messages.doc_id AS doc_id FROM doc_message_files "
                                         "INNER JOIN doc_messages ON doc_message_files.message_id = doc_messages.id "
                                         "WHERE doc_message_files.file_id = %1 ORDER BY doc_messages.id LIMIT 1")
                              .arg(fileId),
                          &rows);
    // 0 stands for no document, both when no message has the file and when the read failed.
    return read && !rows.isEmpty() ? longLong(rows.first(), "doc_id") : 0;
}

// A document the cache cannot supply is not readable, whoever asks.
bool canRead(qint64 docId, const SessionUserInfo& user)
{
    DocumentsCache* cache = DocumentsCache::instance();
    DocInfo doc;
    if (!cache->getDocument(docId, doc))
        return false;
    // Attachments have no permissions of their own.
    const qint64 permissionOf = doc.type == DocInfo::BareFolder ? doc.parent_id : docId;
    // For a BareFolder document the parent is asked instead: one with id 40 and parent 7 is
    // readable exactly when the user may read 7.
    const int mask = cache->getPermission(permissionOf, user, false);
    // kNotInTree is a marker rather than a set of rights, so it is ruled out before the Read bit
    // is tested; its own bits must not pass for a permission.
    return mask != PermissionsMgr::kNotInTree && (mask & PermissionsMgr::Read) != 0;
}

} // namespace DocMgr
