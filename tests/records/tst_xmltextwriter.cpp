// The string writer of long answers against QXmlStreamWriter, which it
// stands in for: the same calls must give the same text, and in the CP1251
// form the same text's bytes.
#include "records/xmltextwriter.h"

#include <QTextCodec>
#include <QXmlStreamWriter>
#include <QtTest>

namespace {

// One sequence of calls, made on either writer.
template <typename Writer>
void writeSample(Writer& writer, const QString& value)
{
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("command::folder_data"));
    writer.writeAttribute(QStringLiteral("path"), value);
    writer.writeStartElement(QStringLiteral("item_info"));
    writer.writeAttribute(QStringLiteral("name"), value);
    // Started and ended with nothing between, so it must close itself as an empty tag; act below
    // does the same one level deeper.
    writer.writeStartElement(QStringLiteral("attr_value"));
    writer.writeEndElement();
    writer.writeStartElement(QStringLiteral("src_info"));
    writer.writeAttribute(QStringLiteral("id"), QStringLiteral("4"));
    writer.writeStartElement(QStringLiteral("act"));
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEmptyElement(QStringLiteral("folder_names"));
    // The empty element's tag is still open after writeEmptyElement, so this attribute belongs to
    // folder_names. The next write closes the tag.
    writer.writeAttribute(QStringLiteral("name"), value);
    writer.writeEmptyElement(QStringLiteral("folder_names"));
    // folder_data is still open here, and ending the document has to close it.
    writer.writeEndDocument();
}

QString byQt(const QString& value)
{
    QString text;
    QXmlStreamWriter writer(&text);
    writeSample(writer, value);
    return text;
}

QString byTextWriter(const QString& value)
{
    XmlTextWriter writer;
    writeSample(writer, value);
    return writer.text();
}

QByteArray byCp1251Writer(const QString& value)
{
    XmlTextWriter writer(0, XmlTextWriter::Form::Cp1251);
    writeSample(writer, value);
    return writer.takeBytes();
}

} // namespace

class TestXmlTextWriter : public QObject
{
    Q_OBJECT

private slots:
    void writesWhatQtWrites_data();
    void writesWhatQtWrites();
    void emptyRootClosesAsEmpty();
};

void TestXmlTextWriter::writesWhatQtWrites_data()
{
    QTest::addColumn<QString>("value");

    QTest::newRow("empty") << QString();
    QTest::newRow("plain Cyrillic") << QStringLiteral("Документ 1 (копия)");
    QTest::newRow("markup characters") << QStringLiteral("<a href=\"x\">&amp; 'b'</a>>");
    // A parser turns raw tabs and line breaks in an attribute into spaces, so they survive only as
    // character references.
    QTest::newRow("tab, line feed, carriage return") << QStringLiteral("a\tb\nc\rd");
    // The literals are split because a hex escape takes every hex digit after it: unsplit, \x01
    // would swallow the b.
    QTest::newRow("other control characters") << QStringLiteral("a\x01" "b\x0b" "c\x0c" "d\x1f");
    // The four UTF-8 bytes become two UTF-16 units, which the writer must keep together as one
    // character.
    QTest::newRow("a pair of surrogates") << QString::fromUtf8("план \xF0\x9F\x93\x84 итог");
    // A high half followed by x instead of a low half.
    QTest::newRow("a lone surrogate") << QString(QChar(0xD800)) + QStringLiteral("x");
    QTest::newRow("non-characters at the end of the plane") << QStringLiteral("a") + QChar(0xFFFE) + QChar(0xFFFF);
    // The edges of the valid range: 0xE000 comes right after the surrogates, 0xFFFD right before
    // the two non-characters of the row above.
    QTest::newRow("private use and replacement") << QString(QChar(0xE000)) + QChar(0xFFFD);
    QTest::newRow("CP1251's upper half and a character it lacks") << QStringLiteral("Ёё№€— план 中 & <итог>");
}

// The CP1251 form: the bytes of the command channel's codec for Qt's text.
void TestXmlTextWriter::writesWhatQtWrites()
{
    QFETCH(QString, value);
    const QString expected = byQt(value);
    QCOMPARE(byTextWriter(value), expected);
    // The codec converts Qt's whole document, declaration included, so the byte form may not
    // declare anything different. Characters that CP1251 lacks must come out as the codec replaces
    // them.
    QCOMPARE(byCp1251Writer(value), QTextCodec::codecForName("CP1251")->fromUnicode(expected));
}

// Here the root has an attribute but no children, so writeEndDocument itself meets a start tag
// that is still open. In the shared sample the root has children, and this case does not arise.
void TestXmlTextWriter::emptyRootClosesAsEmpty()
{
    // A generic lambda, because the two writers share method names but are passed as different
    // types.
    const auto write = [](auto& writer) {
        writer.writeStartDocument();
        writer.writeStartElement(QStringLiteral("root"));
        writer.writeAttribute(QStringLiteral("id"), QStringLiteral("1"));
        writer.writeEndDocument();
    };
    QString expected;
    QXmlStreamWriter qt(&expected);
    write(qt);
    XmlTextWriter text;
    write(text);
    QCOMPARE(text.text(), expected);
}

// The generated moc code is included last because it needs the full definition of the test class,
// which exists only in this source file.
QTEST_GUILESS_MAIN(TestXmlTextWriter)
#include "tst_xmltextwriter.moc"
