/*
 * Turns command results into XML text, either through a DOM tree or through a stream writer. In
 * the tree path a TreeMessage owns the document, callers fill its root and children, and text()
 * serialises the whole tree at the end; the reply builders here follow that path, except that the
 * combined one joins finished texts. In the stream path a callback writes the root straight into a
 * string between the opening and the closing of the document. Each call works on its own local
 * objects.
 */
#include "cmdcreator.h"

#include "Cache/historyentry.h"

#include <QXmlStreamWriter>

namespace CmdCreator {

namespace {

const int kTreeIndent = 1;

} // namespace

TreeMessage::TreeMessage(const QString& name)
    : m_root(m_document.createElement(name))
{
    // createElement only makes a detached node; until it is appended, text() would serialise an
    // empty document.
    m_document.appendChild(m_root);
}

QDomElement TreeMessage::appendChild(QDomElement& parent, const QString& tag)
{
    QDomElement child = m_document.createElement(tag);
    parent.appendChild(child);
    // QDomElement is a handle to a shared node, so what the caller sets on the returned child
    // still reaches the tree.
    return child;
}

QString TreeMessage::text() const
{
    return m_document.toString(kTreeIndent);
}

QString singleAttributeMessage(const QString& name, const QString& attribute, const QString& value)
{
    TreeMessage message(name);
    message.root().setAttribute(attribute, value);
    return message.text();
}

QString singleAttributeMessage(const QString& name, const QString& attribute, qint64 value)
{
    return singleAttributeMessage(name, attribute, QString::number(value));
}

QString streamMessage(const std::function<void(QXmlStreamWriter&)>& writeRoot)
{
    QString text;
    QXmlStreamWriter writer(&text);
    // Written to a string, the declaration carries no encoding.
    writer.writeStartDocument();
    // Runs before streamMessage returns, so a callback may capture the caller's locals by
    // reference.
    writeRoot(writer);
    // Closes what is still open and ends the text with a line break.
    writer.writeEndDocument();
    return text;
}

void setHistoryAttributes(QDomElement& element, const HistoryItem& item)
{
    element.setAttribute(QStringLiteral("login"), item.author.login);
    element.setAttribute(QStringLiteral("fio"), item.author.fio);
    element.setAttribute(QStringLiteral("profession"), item.author.profession);
    element.setAttribute(QStringLiteral("group"), item.author.division);
    element.setAttribute(QStringLiteral("date"), item.date);
    element.setAttribute(QStringLiteral("type"), item.type);
    element.setAttribute(QStringLiteral("params"), HistoryEntry::joinParams(item.params));
}

QString informationError(int code, bool removeTab)
{
    TreeMessage message(QStringLiteral("information::error"));
    message.root().setAttribute(QStringLiteral("code"), code);
    message.root().setAttribute(QStringLiteral("removeTab"), flag(removeTab));
    return message.text();
}

QString isAlive()
{
    return TreeMessage(QStringLiteral("command::is_alive")).text();
}

QString sessionNotFound(bool replaced)
{
    TreeMessage message(QStringLiteral("command::session_not_found"));
    message.root().setAttribute(QStringLiteral("replaced"), flag(replaced));
    return message.text();
}

QString accessDenied(qint64 id, int perms, bool parentPerms)
{
    TreeMessage message(QStringLiteral("command::access_denied"));
    message.root().setAttribute(QStringLiteral("id"), id);
    message.root().setAttribute(QStringLiteral("perms"), perms);
    message.root().setAttribute(QStringLiteral("parent_perms"), flag(parentPerms));
    return message.text();
}

QString accessBlocked(qint64 id)
{
    return singleAttributeMessage(QStringLiteral("command::access_blocked"), QStringLiteral("id"), id);
}

QString findError(int code, qint64 itemId)
{
    TreeMessage message(QStringLiteral("command::find_error"));
    message.root().setAttribute(QStringLiteral("code"), code);
    message.root().setAttribute(QStringLiteral("item_id"), itemId);
    return message.text();
}

QString combinedCommand(const QStringList& messages)
{
    // The parts are finished markup, so they are concatenated; setting them as element text would
    // escape their brackets. A stream-form part would not fit, since an XML declaration may not
    // stand inside an element. An empty list gives an empty element.
    return QStringLiteral("<combined_command>") + messages.join(QString())
           + QStringLiteral("</combined_command>");
}

} // namespace CmdCreator
