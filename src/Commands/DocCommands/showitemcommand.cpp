/*
 * Opens the folder around a document and sends its listing with the document selected, or an error
 * code saying why it could not. The lookup is left to openDocHolder, whose result carries either
 * an outcome to translate or the folder, items and path for the reply.
 */
#include "Commands/DocCommands/showitemcommand.h"

#include "Cache/cacherecordsources.h"
#include "CmdCreator/cmdcreator.h"
#include "CmdCreator/listingreplies.h"
#include "Commands/DocCommands/docholder.h"
#include "records/sessionuserinfo.h"

namespace {

// The codes of "command::find_error".
int findErrorCode(DocHolder::Outcome outcome)
{
    switch (outcome) {
    case DocHolder::ParentIsZero:
        return -1;
    case DocHolder::ParentNotCached:
        return -3;
    case DocHolder::ParentNotReadable:
    case DocHolder::ChainNotReadable:
        return -4;
    // Opened never gets here from execute, which asks for a code only after a failure. It is
    // listed so that the switch names its outcomes without a default, which lets a compiler warn
    // about an outcome added later.
    case DocHolder::Opened:
    case DocHolder::NotVisible:
        break;
    }
    return -2;
}

} // namespace

ShowItemCommand::ShowItemCommand(qint64 docId)
    : m_docId(docId)
{
}

void ShowItemCommand::execute()
{
    const DocHolder holder = openDocHolder(m_docId, context().user, false);
    if (holder.outcome != DocHolder::Opened) {
        refuse(CmdCreator::findError(findErrorCode(holder.outcome), m_docId));
        return;
    }
    emit signalSendCmd(socket, CmdCreator::folderData(holder.folder, holder.items, m_docId, holder.path,
                                                      CacheRecordSources()));
}

QString ShowItemCmdFactory::name()
{
    return QStringLiteral("command::show_item");
}

Command* ShowItemCmdFactory::create(const QDomElement& request)
{
    return new ShowItemCommand(request.attribute(QStringLiteral("id")).toLongLong());
}

SessionSource ShowItemCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}
