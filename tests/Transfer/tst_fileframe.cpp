// The file channel's frames: exact bytes, and the data-stream values of
// version 12 read back as they were written.
#include "Transfer/fileframe.h"
#include "Transfer/framereader.h"

#include <QtTest>

namespace {

// Through the big-endian frame reader, as the file server will take it.
QByteArray readBack(const QByteArray& frame)
{
    FrameReader reader(FileFrame::kByteOrder);
    reader.append(frame);
    QByteArray body;
    return reader.next(&body) == FrameReader::Complete ? body : QByteArray("incomplete");
}

} // namespace

class tst_FileFrame : public QObject
{
    Q_OBJECT

private slots:
    void emptyPayloadFrame();
    void textsRoundTrip_data();
    void textsRoundTrip();
    void byteArraysRoundTrip_data();
    void byteArraysRoundTrip();
    void mixedPayload();
    void tooShortForAType();
};

void tst_FileFrame::emptyPayloadFrame()
{
    QCOMPARE(FileFrame::emptyFrame(FileFrame::AnswerEcho), QByteArray::fromHex("00000002000c"));
    QCOMPARE(FileFrame::emptyFrame(FileFrame::AnswerAccessDenied), QByteArray::fromHex("000000020009"));
}

void tst_FileFrame::textsRoundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("null") << QString() << QByteArray::fromHex("ffffffff");
    QTest::newRow("empty") << QString("") << QByteArray::fromHex("00000000");
    QTest::newRow("cyrillic") << QStringLiteral("Жа") << QByteArray::fromHex("00000004 0416 0430");
}

void tst_FileFrame::textsRoundTrip()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, payload);
    FileFrame::Writer writer(FileFrame::AnswerFindResult);
    writer.payload() << text;
    const QByteArray frame = writer.frame();
    QCOMPARE(frame.mid(4, 2), QByteArray::fromHex("000e"));
    QCOMPARE(frame.mid(6), payload);

    FileFrame::Reader reader(readBack(frame));
    QVERIFY(reader.isValid());
    QCOMPARE(reader.type(), qint16(FileFrame::AnswerFindResult));
    QString read = QStringLiteral("unset");
    reader.payload() >> read;
    QCOMPARE(reader.payload().status(), QDataStream::Ok);
    QCOMPARE(read.isNull(), text.isNull());
    QCOMPARE(read, text);
}

void tst_FileFrame::byteArraysRoundTrip_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("null") << QByteArray() << QByteArray::fromHex("ffffffff");
    QTest::newRow("empty") << QByteArray("") << QByteArray::fromHex("00000000");
    QTest::newRow("bytes") << QByteArray("\0\x01\xff", 3) << QByteArray::fromHex("00000003 0001ff");
}

void tst_FileFrame::byteArraysRoundTrip()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, payload);
    FileFrame::Writer writer(FileFrame::AnswerText);
    writer.payload() << bytes;
    const QByteArray frame = writer.frame();
    QCOMPARE(frame.left(4), QByteArray::fromHex("000000") + char(2 + payload.size()));
    QCOMPARE(frame.mid(6), payload);
    // A large answer goes out as its head and then its bytes as they are:
    // the same frame.
    if (!bytes.isNull())
        QCOMPARE(FileFrame::textAnswerHead(bytes.size()) + bytes, frame);

    FileFrame::Reader reader(readBack(frame));
    QByteArray read("unset");
    reader.payload() >> read;
    QCOMPARE(reader.payload().status(), QDataStream::Ok);
    QCOMPARE(read.isNull(), bytes.isNull());
    QCOMPARE(read, bytes);
}

void tst_FileFrame::mixedPayload()
{
    FileFrame::Writer writer(FileFrame::AnswerFileHeaderWithXml);
    writer.payload() << qint64(-2) << qint8(1) << qint16(-3) << qint32(70000) << QString("x");
    const QByteArray frame = writer.frame();
    QCOMPARE(frame, QByteArray::fromHex("00000017 0011 fffffffffffffffe 01 fffd 00011170 00000002 0078"));

    FileFrame::Reader reader(readBack(frame));
    qint64 size = 0;
    qint8 flag = 0;
    qint16 small = 0;
    qint32 number = 0;
    QString text;
    reader.payload() >> size >> flag >> small >> number >> text;
    QCOMPARE(size, qint64(-2));
    QCOMPARE(flag, qint8(1));
    QCOMPARE(small, qint16(-3));
    QCOMPARE(number, 70000);
    QCOMPARE(text, QStringLiteral("x"));
    QVERIFY(reader.payload().atEnd());
}

void tst_FileFrame::tooShortForAType()
{
    QVERIFY(!FileFrame::Reader(QByteArray("\x01", 1)).isValid());
    QVERIFY(!FileFrame::Reader(QByteArray()).isValid());
    QVERIFY(FileFrame::Reader(QByteArray::fromHex("0003")).isValid());
}

QTEST_GUILESS_MAIN(tst_FileFrame)
#include "tst_fileframe.moc"
