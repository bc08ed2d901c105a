/*
 * Turns a path into a document id, opens the folder around that document and sends the folder with
 * the id to select, or an error code if any step failed.
 */
#include "Commands/DocCommands/finddocbypathcommand.h"

#include "Cache/cacherecordsources.h"
#include "Cache/documentscache.h"
#include "CmdCreator/cmdcreator.h"
#include "CmdCreator/listingreplies.h"
#include "Commands/DocCommands/docholder.h"
#include "records/sessionuserinfo.h"

FindDocByPathCommand::FindDocByPathCommand(const QString& path)
    : m_path(path)
{
}

void FindDocByPathCommand::execute()
{
    const qint64 docId = DocumentsCache::instance()->findDocByPath(m_path.trimmed());
    // An unknown path is not caught separately: an id the cache does not have comes back with
    // docCached false and becomes error 10. The true also demands rights along the parent's way to
    // the top.
    const DocHolder holder = openDocHolder(docId, context().user, true);
    const int error = docHolderErrorCode(holder);
    if (error != 0) {
        refuse(CmdCreator::informationError(error, false));
        return;
    }
    emit signalSendCmd(socket, CmdCreator::docByPathFound(holder.folder, holder.items, docId, holder.path,
                                                          CacheRecordSources()));
}

QString FindDocByPathCmdFactory::name()
{
    return QStringLiteral("command::find_doc_by_path");
}

Command* FindDocByPathCmdFactory::create(const QDomElement& request)
{
    return new FindDocByPathCommand(request.attribute(QStringLiteral("path")));
}

SessionSource FindDocByPathCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}
