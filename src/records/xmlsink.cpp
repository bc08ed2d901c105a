/*
 * Turns the attributes and children of a record into calls on a DOM tree, a QXmlStreamWriter or an
 * XmlTextWriter, whichever sink the caller holds. The shared helpers convert numbers, flags and
 * users to text and end in the virtual attribute() calls. Attributes have to come before the
 * children of an element, since the stream sinks can only add them while the start tag is open.
 */
#include "records/xmlsink.h"

#include "records/xmltextwriter.h"

#include "records/attrvaluesxml.h"
#include "records/userinfo.h"

#include <QXmlStreamWriter>

void XmlSink::attribute(const QString& prefix, QLatin1String suffix, const QString& value)
{
    attribute(prefix + suffix, value);
}

// The const char* overloads take the prefix form with an empty prefix, so a sink that overrides it
// gets the name as Latin-1 without a QString being built.
void XmlSink::attribute(const char* name, const QString& value)
{
    attribute(QString(), QLatin1String(name), value);
}

void XmlSink::attribute(const char* name, qint64 value)
{
    attribute(QString(), QLatin1String(name), QString::number(value));
}

void XmlSink::attribute(const char* name, int value)
{
    attribute(QString(), QLatin1String(name), QString::number(value));
}

void XmlSink::flag(const char* name, bool value)
{
    attribute(QString(), QLatin1String(name), value ? QStringLiteral("1") : QStringLiteral("0"));
}

void XmlSink::user(const QString& prefix, const UserInfo& user, UserOrder order)
{
    auto put = [this, &prefix](const char* name, const QString& value) {
        attribute(prefix, QLatin1String(name), value);
    };
    const QString type = QString::number(qint8(user.type));
    const QString parent = QString::number(user.parent_id);

    put("_id", QString::number(user.id));
    if (order == UserOrder::IdParentTypeTexts) {
        put("_parent_id", parent);
        put("_type", type);
    }
    put("_login", user.login);
    put("_fio", user.fio);
    put("_profession", user.profession);
    put("_group", user.division);
    if (order == UserOrder::IdTextsTypeParent) {
        put("_type", type);
        put("_parent_id", parent);
    }
}

// QDom objects are shared handles, so what is written through these copies appears in the caller's
// tree.
DomXmlSink::DomXmlSink(QDomDocument& document, QDomElement& element)
    : m_document(document)
    , m_open{element}
{
}

DomXmlSink::DomXmlSink(QDomElement& element)
    : m_document(element.ownerDocument())
    , m_open{element}
{
}

void DomXmlSink::attribute(const QString& name, const QString& value)
{
    m_open.last().setAttribute(name, value);
}

void DomXmlSink::startChild(const QString& name)
{
    QDomElement child = m_document.createElement(name);
    m_open.last().appendChild(child);
    // The handle kept here and the node in the tree are the same element, so attributes set after
    // the append still reach the tree.
    m_open.append(child);
}

void DomXmlSink::endChild()
{
    // The first entry is the caller's element and stays, so m_open.last() is valid at any time and
    // a surplus endChild() changes nothing.
    if (m_open.size() > 1)
        m_open.removeLast();
}

void DomXmlSink::attrValues(const QMap<qint64, QString>& values)
{
    DocAttributeMgr::appendAttrValues(values, m_document, m_open.last());
}

StreamXmlSink::StreamXmlSink(QXmlStreamWriter& writer)
    : m_writer(writer)
{
}

void StreamXmlSink::attribute(const QString& name, const QString& value)
{
    m_writer.writeAttribute(name, value);
}

void StreamXmlSink::startChild(const QString& name)
{
    m_writer.writeStartElement(name);
}

void StreamXmlSink::endChild()
{
    m_writer.writeEndElement();
}

void StreamXmlSink::attrValues(const QMap<qint64, QString>& values)
{
    DocAttributeMgr::writeAttrValues(values, m_writer);
}

TextXmlSink::TextXmlSink(XmlTextWriter& writer)
    : m_writer(writer)
{
}

void TextXmlSink::attribute(const QString& name, const QString& value)
{
    m_writer.writeAttribute(name, value);
}

// Hands both parts on as they are, which spares a joined string for each prefixed attribute.
void TextXmlSink::attribute(const QString& prefix, QLatin1String suffix, const QString& value)
{
    m_writer.writeAttribute(prefix, suffix, value);
}

void TextXmlSink::startChild(const QString& name)
{
    m_writer.writeStartElement(name);
}

void TextXmlSink::endChild()
{
    m_writer.writeEndElement();
}

void TextXmlSink::attrValues(const QMap<qint64, QString>& values)
{
    DocAttributeMgr::writeAttrValues(values, m_writer);
}
