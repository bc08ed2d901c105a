#include "records/xmltextwriter.h"

#include <QXmlStreamWriter>

namespace {

// What QXmlStreamWriter writes between the quotes of the value.
QString escapedByQt(const QString& value)
{
    QString text;
    QXmlStreamWriter writer(&text);
    writer.writeEmptyElement(QStringLiteral("a"));
    writer.writeAttribute(QStringLiteral("b"), value);
    writer.writeEndDocument();
    const int start = text.indexOf(QLatin1Char('"')) + 1;
    return text.mid(start, text.lastIndexOf(QLatin1Char('"')) - start);
}

bool isPlain(const QString& value)
{
    for (const QChar c : value) {
        if (c.unicode() < 0x20 || c.unicode() >= 0xD800)
            return false;
    }
    return true;
}

} // namespace

XmlTextWriter::XmlTextWriter(int expectedChars)
{
    m_text.reserve(expectedChars);
}

void XmlTextWriter::writeStartDocument()
{
    finishStartElement();
    m_text += QLatin1String("<?xml version=\"1.0\"?>");
}

void XmlTextWriter::writeStartElement(const QString& name)
{
    finishStartElement();
    m_text += QLatin1Char('<');
    m_text += name;
    m_open.append(name);
    m_inStartElement = true;
}

void XmlTextWriter::writeEmptyElement(const QString& name)
{
    writeStartElement(name);
    m_inEmptyElement = true;
}

void XmlTextWriter::writeAttribute(const QString& name, const QString& value)
{
    writeAttribute(name, QLatin1String(), value);
}

void XmlTextWriter::writeAttribute(const QString& prefix, QLatin1String suffix, const QString& value)
{
    m_text += QLatin1Char(' ');
    m_text += prefix;
    m_text += suffix;
    m_text += QLatin1String("=\"");
    writeEscaped(value);
    m_text += QLatin1Char('"');
}

void XmlTextWriter::writeEndElement()
{
    if (m_open.isEmpty())
        return;
    // An element with nothing in it is closed as an empty one.
    if (m_inStartElement && !m_inEmptyElement) {
        m_text += QLatin1String("/>");
        m_inStartElement = false;
        m_open.removeLast();
        return;
    }
    finishStartElement();
    if (m_open.isEmpty())
        return;
    m_text += QLatin1String("</");
    m_text += m_open.takeLast();
    m_text += QLatin1Char('>');
}

void XmlTextWriter::writeEndDocument()
{
    while (!m_open.isEmpty())
        writeEndElement();
    m_text += QLatin1Char('\n');
}

void XmlTextWriter::finishStartElement()
{
    if (!m_inStartElement)
        return;
    if (m_inEmptyElement) {
        m_text += QLatin1String("/>");
        m_open.removeLast();
    } else {
        m_text += QLatin1Char('>');
    }
    m_inStartElement = m_inEmptyElement = false;
}

void XmlTextWriter::writeEscaped(const QString& value)
{
    if (!isPlain(value)) {
        m_text += escapedByQt(value);
        return;
    }
    int plainFrom = 0;
    const int size = value.size();
    const QChar* characters = value.constData();
    for (int i = 0; i < size; ++i) {
        QLatin1String entity;
        switch (characters[i].unicode()) {
        case '<':
            entity = QLatin1String("&lt;");
            break;
        case '>':
            entity = QLatin1String("&gt;");
            break;
        case '&':
            entity = QLatin1String("&amp;");
            break;
        case '"':
            entity = QLatin1String("&quot;");
            break;
        default:
            continue;
        }
        m_text.append(characters + plainFrom, i - plainFrom);
        m_text += entity;
        plainFrom = i + 1;
    }
    m_text.append(characters + plainFrom, size - plainFrom);
}
