#pragma once

#include <QDomDocument>
#include <QDomElement>
#include <QStringList>

// Replies compared by their content: the order of attributes is the XML
// writer's and changes from run to run, so an element is written as
// "tag a=1 b=2" with its attributes in name order, and its children follow
// on lines of their own, indented by two blanks per level.
namespace ReplyShape {

inline void append(const QDomElement& element, int depth, QStringList* lines)
{
    QStringList attributes;
    const QDomNamedNodeMap map = element.attributes();
    for (int i = 0; i < map.count(); ++i)
        attributes << map.item(i).nodeName() + QLatin1Char('=') + map.item(i).nodeValue();
    attributes.sort();
    lines->append(QString(depth * 2, QLatin1Char(' ')) + (QStringList{element.tagName()} + attributes).join(' '));
    for (QDomElement child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement())
        append(child, depth + 1, lines);
}

inline QStringList lines(const QString& reply)
{
    QDomDocument document;
    if (!document.setContent(reply, false))
        return {QStringLiteral("not XML: ") + reply};
    QStringList result;
    append(document.documentElement(), 0, &result);
    return result;
}

inline QString of(const QString& reply)
{
    return lines(reply).join(QLatin1Char('\n'));
}

// The session id of a "command::login_successfull"; empty for any other reply.
inline QString loginSessionId(const QString& reply)
{
    QDomDocument document;
    document.setContent(reply, false);
    const QDomElement root = document.documentElement();
    return root.tagName() == QLatin1String("command::login_successfull")
               ? root.attribute(QStringLiteral("session_id"))
               : QString();
}

} // namespace ReplyShape
