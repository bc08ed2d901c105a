/*
 * Answers whether a document name can be used in a folder. An empty name is answered without
 * asking the cache; for others, true from the cache's check means taken.
 */
#include "Commands/DocCommands/checkdocnamecommand.h"

#include "Cache/documentscache.h"
#include "CmdCreator/documentreplies.h"

CheckDocNameCommand::CheckDocNameCommand(const QString& name, qint64 parentId, qint64 docId, int kind)
    : m_name(name)
    , m_parentId(parentId)
    , m_docId(docId)
    , m_kind(kind)
{
}

void CheckDocNameCommand::execute()
{
    Code code = Empty;
    if (!m_name.isEmpty())
        code = DocumentsCache::instance()->checkDocName(m_name, m_parentId, m_docId, m_kind) ? Taken : Free;
    emit signalSendCmd(socket, CmdCreator::docNameChecked(code, QString()));
}

QString CheckDocNameCmdFactory::name()
{
    return QStringLiteral("command::check_doc_name");
}

Command* CheckDocNameCmdFactory::create(const QDomElement& request)
{
    // A missing or non-numeric id reads as 0, which is neither the -1 nor the -2 that have
    // meanings of their own; a missing name reads as empty and answers -2.
    return new CheckDocNameCommand(request.attribute(QStringLiteral("name")),
                                   request.attribute(QStringLiteral("parent_id")).toLongLong(),
                                   request.attribute(QStringLiteral("doc_id")).toLongLong(),
                                   request.attribute(QStringLiteral("type")).toInt());
}

SessionSource CheckDocNameCmdFactory::sessionSource() const
{
    return SessionSource::Request;
}
