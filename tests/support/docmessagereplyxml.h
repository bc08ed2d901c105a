#pragma once

#include <QDomDocument>
#include <QDomElement>
#include <QStringList>

// The parts of document-message replies that the tests compare.
namespace DocMessageReplyXml {

// The reply's document; its elements live as long as it does.
inline QDomDocument parsed(const QString& reply)
{
    QDomDocument document;
    document.setContent(reply, false);
    return document;
}

inline QString tagOf(const QString& reply)
{
    return parsed(reply).documentElement().tagName();
}

// from_id|to_id|status_on of the DVK attributes an answer carries: on
// "check_info" for a new message, on the root otherwise.
inline QString dvkOf(const QString& reply)
{
    const QDomDocument document = parsed(reply);
    QDomElement element = document.documentElement();
    if (element.tagName() == QLatin1String("command::create_doc_message"))
        element = element.firstChildElement(QStringLiteral("check_info"));
    return QStringList{element.attribute(QStringLiteral("from_id")), element.attribute(QStringLiteral("to_id")),
                       element.attribute(QStringLiteral("status_on"))}
        .join(QLatin1Char('|'));
}

} // namespace DocMessageReplyXml
