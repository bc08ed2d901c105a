#pragma once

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
    // expectedChars: room taken up front, so that a long text is not copied
    // as it grows.
    explicit XmlTextWriter(int expectedChars = 0);

    void writeStartDocument();
    void writeStartElement(const QString& name);
    void writeEmptyElement(const QString& name);
    void writeAttribute(const QString& name, const QString& value);
    // The attribute named prefix + suffix.
    void writeAttribute(const QString& prefix, QLatin1String suffix, const QString& value);
    void writeEndElement();
    // Closes what is still open and ends the text with a line break.
    void writeEndDocument();

    const QString& text() const { return m_text; }

private:
    void finishStartElement();
    void writeEscaped(const QString& value);

    QString m_text;
    QVector<QString> m_open;
    bool m_inStartElement = false;
    bool m_inEmptyElement = false;
};
