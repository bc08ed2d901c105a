/*
 * Looks a path up in the document cache and sends back the id found, with no check of the user's
 * rights here.
 */
#include "Commands/DocCommands/checkdocpathcommand.h"

#include "Cache/documentscache.h"
#include "CmdCreator/documentreplies.h"

CheckDocPathCommand::CheckDocPathCommand(const QString& path)
    : m_path(path)
{
}

void CheckDocPathCommand::execute()
{
    // Only the ends are trimmed: " /a b " is looked up as "/a b".
    emit signalSendCmd(socket,
                       CmdCreator::docPathChecked(DocumentsCache::instance()->findDocByPath(m_path.trimmed())));
}

QString CheckDocPathCmdFactory::name()
{
    return QStringLiteral("command::check_doc_path");
}

Command* CheckDocPathCmdFactory::create(const QDomElement& request)
{
    return new CheckDocPathCommand(request.attribute(QStringLiteral("path")));
}

SessionSource CheckDocPathCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}
