/*
 * Holds one answer item's fields in a list and writes them out as XML; a name is found by walking
 * the list from its front.
 */
#include "soapitem.h"

#include <QStringList>

int SOAPItem::setValue(const QString& name, const QString& value)
{
    for (const auto& field : qAsConst(values)) {
        if (field.first == name)
            return -1;
    }
    values.append(qMakePair(name, value));
    return 0;
}

QString SOAPItem::value(const QString& name) const
{
    for (const auto& field : values) {
        if (field.first == name)
            return field.second;
    }
    return QString();
}

QString SOAPItem::toXml() const
{
    if (values.isEmpty())
        return QString();
    QStringList lines;
    lines.reserve(values.size());
    // Both texts go in with one arg() call, so a "%1" inside a document's name stays as it is.
    // Field names are not escaped and must be valid tag names.
    for (const auto& field : values)
        lines << QStringLiteral("<%1>%2</%1>").arg(field.first, field.second.toHtmlEscaped());
    return QStringLiteral("<item>\n") + lines.join(QLatin1Char('\n')) + QStringLiteral("</item>");
}
