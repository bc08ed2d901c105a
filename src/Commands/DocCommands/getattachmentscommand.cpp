/*
 * Lists what lies below a document by treating it as a folder, and sends the items as attachments.
 * The session's user goes into the lookup, so the same document can give different users different
 * lists.
 */
#include "Commands/DocCommands/getattachmentscommand.h"

#include "Cache/cacherecordsources.h"
#include "Cache/documentscache.h"
#include "CmdCreator/listingreplies.h"
#include "records/sessionuserinfo.h"

GetAttachmentsFromStorage::GetAttachmentsFromStorage(qint64 docId)
    : m_docId(docId)
{
}

void GetAttachmentsFromStorage::execute()
{
    const QList<DocInfo> items = DocumentsCache::instance()->getFolderContents(m_docId, context().user);
    // The items go out as the cache lists them; addAttrTexts is not called on them, as
    // openDocHolder does for its items.
    emit signalSendCmd(socket, CmdCreator::attachments(items, CacheRecordSources()));
}

// The name this command has always had in the command log.
QString GetAttachmentsFromStorage::logName() const
{
    return QStringLiteral("GetAttachmentsCommand");
}

QString GetAttachmentsCmdFactory::name()
{
    return QStringLiteral("command::get_attachments");
}

Command* GetAttachmentsCmdFactory::create(const QDomElement& request)
{
    return new GetAttachmentsFromStorage(request.attribute(QStringLiteral("id")).toLongLong());
}

SessionSource GetAttachmentsCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}
