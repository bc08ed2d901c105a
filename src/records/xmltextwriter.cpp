/*
 * Writes XML text piece by piece, either into a QString or directly as CP1251 bytes. Public calls
 * keep a stack of open names and two flags for a start tag whose end is not yet written; the next
 * element or end call finishes that tag, so attributes must follow their element at once.
 * Everything goes out through the put() overloads, which choose the form, and in the byte form
 * room() hands out the space.
 */
#include "records/xmltextwriter.h"

#include "cp1251text.h"

#include <QTextCodec>
#include <QXmlStreamWriter>

#include <climits>
#include <cstring>

namespace {

// What QXmlStreamWriter writes between the quotes of the value.
QString escapedByQt(const QString& value)
{
    QString text;
    QXmlStreamWriter writer(&text);
    writer.writeEmptyElement(QStringLiteral("a"));
    writer.writeAttribute(QStringLiteral("b"), value);
    writer.writeEndDocument();
    // The text holds one element with one attribute, and quotes inside the value are escaped, so
    // the first and the last quote are the ones around it.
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

XmlTextWriter::XmlTextWriter(int expectedChars, Form form)
    : m_form(form)
{
    if (m_form == Form::Cp1251) {
        // Left uninitialized because only the first m_used bytes are ever handed out; the minimum
        // of 64 gives the doubling in room() a size to start from.
        m_bytes = QByteArray(qMax(expectedChars, 64), Qt::Uninitialized);
        m_data = m_bytes.data();
    } else {
        m_text.reserve(expectedChars);
    }
}

QByteArray XmlTextWriter::takeBytes()
{
    m_bytes.resize(m_used);
    // The buffer leaves with the result, so the pointer into it must not be used again.
    m_data = nullptr;
    m_used = 0;
    return std::move(m_bytes);
}

void XmlTextWriter::writeStartDocument()
{
    finishStartElement();
    put(QLatin1String("<?xml version=\"1.0\"?>"));
}

void XmlTextWriter::writeStartElement(const QString& name)
{
    finishStartElement();
    put(QLatin1Char('<'));
    put(name);
    m_open.append(name);
    m_inStartElement = true;
}

void XmlTextWriter::writeEmptyElement(const QString& name)
{
    writeStartElement(name);
    // The name stays in m_open and the tag stays open, so attributes can still follow;
    // finishStartElement() later writes "/>" and removes the name.
    m_inEmptyElement = true;
}

void XmlTextWriter::writeAttribute(const QString& name, const QString& value)
{
    writeAttribute(name, QLatin1String(), value);
}

void XmlTextWriter::writeAttribute(const QString& prefix, QLatin1String suffix, const QString& value)
{
    put(QLatin1Char(' '));
    put(prefix);
    put(suffix);
    put(QLatin1String("=\""));
    writeEscaped(value);
    put(QLatin1Char('"'));
}

void XmlTextWriter::writeEndElement()
{
    if (m_open.isEmpty())
        return;
    // An element with nothing in it is closed as an empty one.
    if (m_inStartElement && !m_inEmptyElement) {
        put(QLatin1String("/>"));
        m_inStartElement = false;
        m_open.removeLast();
        return;
    }
    // A pending empty element is closed first, then its parent: start "a", empty "b" and one end
    // call give "<a><b/></a>".
    finishStartElement();
    // The empty element may have been the last one open, which leaves no parent to close.
    if (m_open.isEmpty())
        return;
    put(QLatin1String("</"));
    put(m_open.takeLast());
    put(QLatin1Char('>'));
}

void XmlTextWriter::writeEndDocument()
{
    // Each call removes at least one name, so the loop ends.
    while (!m_open.isEmpty())
        writeEndElement();
    put(QLatin1Char('\n'));
}

void XmlTextWriter::writeWritten(const QByteArray& elements)
{
    // In the Text form these bytes would go to m_bytes and not show in text().
    Q_ASSERT(m_form == Form::Cp1251);
    finishStartElement();
    if (!elements.isEmpty())
        std::memcpy(room(elements.size()), elements.constData(), size_t(elements.size()));
}

void XmlTextWriter::finishStartElement()
{
    if (!m_inStartElement)
        return;
    if (m_inEmptyElement) {
        put(QLatin1String("/>"));
        m_open.removeLast();
    } else {
        put(QLatin1Char('>'));
    }
    m_inStartElement = m_inEmptyElement = false;
}

void XmlTextWriter::writeEscaped(const QString& value)
{
    if (!isPlain(value)) {
        put(escapedByQt(value));
        return;
    }
    // Runs without special characters are copied whole: a<b is put as "a", "&lt;" and "b".
    // plainFrom is where the run not yet written begins.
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
        put(characters + plainFrom, i - plainFrom);
        put(entity);
        plainFrom = i + 1;
    }
    put(characters + plainFrom, size - plainFrom);
}

// Tags, names and entities are ASCII, the same byte in both forms.
void XmlTextWriter::put(QLatin1String ascii)
{
    if (m_form == Form::Cp1251)
        memcpy(room(ascii.size()), ascii.data(), size_t(ascii.size()));
    else
        m_text += ascii;
}

void XmlTextWriter::put(QLatin1Char ascii)
{
    if (m_form == Form::Cp1251)
        *room(1) = ascii.toLatin1();
    else
        m_text += ascii;
}

void XmlTextWriter::put(const QString& text)
{
    put(text.constData(), text.size());
}

void XmlTextWriter::put(const QChar* characters, int size)
{
    if (m_form != Form::Cp1251) {
        m_text.append(characters, size);
        return;
    }
    // One byte per character is reserved before encoding. If encodeMapped() returns false, that
    // room is given back and the codec converts the whole run again, with room taken for the
    // length it really produced.
    if (size <= 0 || Cp1251::encodeMapped(characters, size, room(size)))
        return;
    m_used -= size;
    const QByteArray bytes = Cp1251::codec()->fromUnicode(characters, size);
    memcpy(room(bytes.size()), bytes.constData(), size_t(bytes.size()));
}

char* XmlTextWriter::room(int size)
{
    // With 64 bytes of which 60 are used, asking for 10 grows the buffer to 128; asking for 200
    // grows it to 260. Growing can move the buffer, so m_data is fetched again and pointers from
    // earlier calls no longer hold.
    if (m_bytes.size() - m_used < size) {
        // Doubled, within what a QByteArray holds; never less than asked.
        const qint64 doubled = qMin<qint64>(INT_MAX / 2, 2 * qint64(m_bytes.size()));
        m_bytes.resize(int(qMax<qint64>(qint64(m_used) + size, doubled)));
        m_data = m_bytes.data();
    }
    char* at = m_data + m_used;
    m_used += size;
    return at;
}
