/*
 * Converts a map of attribute ids and values to "attr_value" elements and back. Writing goes
 * either into a DOM tree or through one of two stream writers, which share one template; reading
 * works on a DOM element. Both directions take the element name from valueTag(), so what is
 * written here is found again on reading.
 */
#include "records/attrvaluesxml.h"

#include "records/requestlist.h"
#include "records/xmltextwriter.h"

#include <QDomDocument>
#include <QDomElement>
#include <QXmlStreamWriter>

namespace DocAttributeMgr {

namespace {

const QString& valueTag()
{
    static const QString tag = QStringLiteral("attr_value");
    return tag;
}

} // namespace

void appendAttrValues(const QMap<qint64, QString>& values, QDomDocument& document,
                      QDomElement& parent)
{
    // QMap iterates by ascending key, which alone gives the promised order of attribute ids; a
    // hash would lose it.
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        QDomElement element = document.createElement(valueTag());
        element.setAttribute(QStringLiteral("attr_id"), it.key());
        element.setAttribute(QStringLiteral("value"), it.value());
        parent.appendChild(element);
    }
}

// Needs from Writer only the three calls used below, so both public overloads produce the same
// elements from one body.
template <typename Writer>
void writeValues(const QMap<qint64, QString>& values, Writer& writer)
{
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        writer.writeStartElement(valueTag());
        writer.writeAttribute(QStringLiteral("attr_id"), QString::number(it.key()));
        writer.writeAttribute(QStringLiteral("value"), it.value());
        writer.writeEndElement();
    }
}

void writeAttrValues(const QMap<qint64, QString>& values, QXmlStreamWriter& writer)
{
    writeValues(values, writer);
}

void writeAttrValues(const QMap<qint64, QString>& values, XmlTextWriter& writer)
{
    writeValues(values, writer);
}

QMap<qint64, QString> readAttrValues(const QDomElement& element)
{
    QMap<qint64, QString> values;
    for (QDomElement child = element.firstChildElement(valueTag()); !child.isNull();
         child = child.nextSiblingElement(valueTag())) {
        // insert() replaces the value of a key already present.
        values.insert(child.attribute(QStringLiteral("attr_id")).toLongLong(),
                      child.attribute(QStringLiteral("value")));
    }
    return values;
}

bool attrValuesFit(const QDomElement& element)
{
    return RequestList::childrenWithin(element, valueTag());
}

} // namespace DocAttributeMgr
