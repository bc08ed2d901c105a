#pragma once

#include <QDomDocument>
#include <QString>

// The nodes of the DOM tree that the server reads a request into (without
// namespace processing): every node under the document, attributes
// included; -1 for a text that is no XML.
namespace TreeNodes {

inline int under(const QDomNode& node)
{
    int nodes = node.isElement() ? node.attributes().count() : 0;
    for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling())
        nodes += 1 + under(child);
    return nodes;
}

inline int of(const QString& text)
{
    QDomDocument document;
    if (!document.setContent(text, false))
        return -1;
    return under(document);
}

} // namespace TreeNodes
