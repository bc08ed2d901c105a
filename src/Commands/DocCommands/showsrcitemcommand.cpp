/*
 * Opens the folder around a link's source document and sends its listing with that document
 * selected. It follows the same path as the show_item command, but passes true to openDocHolder
 * and reports failure through docHolderErrorCode as an information error.
 */
#include "Commands/DocCommands/showsrcitemcommand.h"

#include "Cache/cacherecordsources.h"
#include "CmdCreator/cmdcreator.h"
#include "CmdCreator/listingreplies.h"
#include "Commands/DocCommands/docholder.h"
#include "records/sessionuserinfo.h"

ShowSrcItemCommand::ShowSrcItemCommand(qint64 docId)
    : m_docId(docId)
{
}

void ShowSrcItemCommand::execute()
{
    const DocHolder holder = openDocHolder(m_docId, context().user, true);
    // Zero means the holder was opened. The folder, items and path are used only past this test.
    const int error = docHolderErrorCode(holder);
    if (error != 0) {
        refuse(CmdCreator::informationError(error, true));
        return;
    }
    emit signalSendCmd(socket, CmdCreator::folderData(holder.folder, holder.items, m_docId, holder.path,
                                                      CacheRecordSources()));
}

QString ShowSrcItemCmdFactory::name()
{
    return QStringLiteral("command::show_src_item");
}

Command* ShowSrcItemCmdFactory::create(const QDomElement& request)
{
    return new ShowSrcItemCommand(request.attribute(QStringLiteral("id")).toLongLong());
}

SessionSource ShowSrcItemCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}
