#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// The stream form of a message written straight into a string: the text
// QXmlStreamWriter writes into a string (no auto-formatting) for the same
// calls, at a fraction of its cost, for answers of tens of megabytes. Values
// are escaped as it escapes them; a value with a character below U+0020 or
// from U+D800 up is escaped by QXmlStreamWriter itself.
class XmlTextWriter
{
public:
    enum class Form { Text, Cp1251 };

    // expectedChars: room taken up front, so that a long text is not copied
    // as it grows. In the Cp1251 form the message is written straight into
    // its bytes of the command channel (bytes()): the same bytes as the
    // text put into CP1251, without the text twice the size and the pass
    // over it.
    explicit XmlTextWriter(int expectedChars = 0, Form form = Form::Text);

    void writeStartDocument();
    void writeStartElement(const QString& name);
    void writeEmptyElement(const QString& name);
    void writeAttribute(const QString& name, const QString& value);
    // The attribute named prefix + suffix.
    void writeAttribute(const QString& prefix, QLatin1String suffix, const QString& value);
    void writeEndElement();
    // Closes what is still open and ends the text with a line break.
    void writeEndDocument();
    // Cp1251 form: elements another writer of the same form wrote (its
    // takeBytes()), placed where this writer would write its next element.
    void writeWritten(const QByteArray& elements);

    const QString& text() const { return m_text; }
    // The bytes written so far; moved out, so take them once at the end.
    QByteArray takeBytes();

private:
    void finishStartElement();
    void writeEscaped(const QString& value);
    void put(QLatin1String ascii);
    void put(QLatin1Char ascii);
    void put(const QString& text);
    void put(const QChar* characters, int size);
    // Room for size more bytes, written through the pointer.
    char* room(int size);


    const Form m_form;
    QString m_text;
    // The Cp1251 form writes through m_data: m_used bytes of m_bytes are
    // written, the rest is room (a reply makes some ten million calls
    // here, which QByteArray's own append would check and grow each time).
    QByteArray m_bytes;
    char* m_data = nullptr;
    int m_used = 0;
    QVector<QString> m_open;
    bool m_inStartElement = false;
    bool m_inEmptyElement = false;
};
