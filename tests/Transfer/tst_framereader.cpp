// Cutting a connection's bytes into frames, and the command channel's wire
// form of requests and replies.
#include "Transfer/commandchannel.h"
#include "Transfer/framebudget.h"
#include "Transfer/framereader.h"

#include "commandclient.h"

#include <QBuffer>
#include <QtEndian>
#include <QtTest>

#include <memory>

namespace {

// Takes the little-endian count from the client helper, so these tests frame their streams with
// the same encoder that requestRoundTrip uses.
QByteArray leCount(qint32 value)
{
    return CommandClient::count(value);
}

// Builds the big-endian count by hand: 5 becomes the bytes 00 00 00 05. The array may start
// uninitialized because the conversion writes all four bytes.
QByteArray beCount(qint32 value)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian<qint32>(value, bytes.data());
    return bytes;
}

// Feeds the pieces one after the other and takes every frame that is
// complete after each.
QList<QByteArray> feed(FrameReader& reader, const QList<QByteArray>& pieces)
{
    QList<QByteArray> frames;
    for (const QByteArray& piece : pieces) {
        reader.append(piece);
        QByteArray frame;
        // One piece may complete several frames, so the reader is asked until it has none left. A
        // refusal ends the loop just as NeedMore does, so callers learn of it only from the frames
        // they miss or from asking the reader again.
        while (reader.next(&frame) == FrameReader::Complete)
            frames << frame;
    }
    return frames;
}

// Cuts the stream at consecutive sizes and adds whatever they leave as a last piece, so no byte is
// lost when the sizes sum to less than the stream.
QList<QByteArray> cut(const QByteArray& stream, const QList<int>& sizes)
{
    QList<QByteArray> pieces;
    int at = 0;
    for (int size : sizes) {
        pieces << stream.mid(at, size);
        at += size;
    }
    if (at < stream.size())
        pieces << stream.mid(at);
    return pieces;
}

} // namespace

// Qt Test finds the tests as private slots and runs each one once per row of the slot with the
// same name and _data at its end.
class tst_FrameReader : public QObject
{
    Q_OBJECT

private slots:
    void framesWhateverThePieces_data();
    void framesWhateverThePieces();
    void bigEndianCounts();
    void readFromTakesNoMoreThanTheFrame();
    void lengthBounds_data();
    void lengthBounds();
    void readersShareTheirBudget();
    void readFromStopsAtTheBudget();
    void heldFrameCountsUntilReleased();
    void wholeFrameIsSeenWithoutTakingIt_data();
    void wholeFrameIsSeenWithoutTakingIt();
    void requestRoundTrip_data();
    void requestRoundTrip();
    void replyIsPlainCp1251();
};

void tst_FrameReader::framesWhateverThePieces_data()
{
    // 20 bytes: frames of 7, 4 and 9 bytes with their counts. The empty one in the middle shows
    // that a count of zero is a complete frame and does not stop those behind it.
    const QByteArray stream = leCount(3) + "abc" + leCount(0) + leCount(5) + "hello";
    QTest::addColumn<QList<QByteArray>>("pieces");
    QList<int> bytes;
    for (int i = 0; i < stream.size(); ++i)
        bytes << 1;
    QTest::newRow("all in one write") << QList<QByteArray>{stream};
    QTest::newRow("byte by byte") << cut(stream, bytes);
    // Pieces of 2, 1, 4 and 3 bytes, then the remaining 10: the first count arrives in three
    // parts, and the second is cut after its third byte.
    QTest::newRow("count split") << cut(stream, {2, 1, 4, 3});
    // The first 9 bytes hold "abc" and half of the next count; the following 10 end at "hell",
    // leaving "o" as a piece of its own.
    QTest::newRow("frame and a half") << cut(stream, {9, 10});
}

void tst_FrameReader::framesWhateverThePieces()
{
    QFETCH(QList<QByteArray>, pieces);
    FrameReader reader(QDataStream::LittleEndian);
    QCOMPARE(feed(reader, pieces), (QList<QByteArray>{"abc", "", "hello"}));
    QCOMPARE(reader.pendingBytes(), 0);
    QByteArray frame;
    QCOMPARE(reader.next(&frame), FrameReader::NeedMore);
}

void tst_FrameReader::bigEndianCounts()
{
    FrameReader reader(QDataStream::BigEndian);
    QCOMPARE(feed(reader, {beCount(2) + "xy" + beCount(1)}), QList<QByteArray>{"xy"});
    // The second count still counts as pending although the reader was already asked for its
    // frame, and the "z" that follows must be matched to it.
    QCOMPARE(reader.pendingBytes(), 4);
    QCOMPARE(feed(reader, {"z"}), QList<QByteArray>{"z"});
}

// What follows a frame stays in the device, also when the frame comes in
// pieces.
void tst_FrameReader::readFromTakesNoMoreThanTheFrame()
{
    QBuffer device;
    device.open(QIODevice::ReadWrite);
    FrameReader reader(QDataStream::BigEndian);
    QByteArray frame;
    // A QBuffer has a single position for reading and writing, so new bytes are written at the end
    // and the position is put back to where the reader stopped.
    auto arrive = [&](const QByteArray& bytes) {
        const qint64 at = device.pos();
        device.seek(device.size());
        device.write(bytes);
        device.seek(at);
    };
    arrive(beCount(5) + "he");
    QCOMPARE(reader.readFrom(&device, &frame), FrameReader::NeedMore);
    arrive(QByteArray("llo") + "raw data");
    QCOMPARE(reader.readFrom(&device, &frame), FrameReader::Complete);
    QCOMPARE(frame, QByteArray("hello"));
    // Only the three missing bytes of "hello" were taken from the eleven that arrived. Reading the
    // rest here also leaves the bad count below as the next thing in the device.
    QCOMPARE(device.readAll(), QByteArray("raw data"));
    arrive(beCount(-3));
    QCOMPARE(reader.readFrom(&device, &frame), FrameReader::BadLength);
}

void tst_FrameReader::lengthBounds_data()
{
    QTest::addColumn<qint32>("count");
    QTest::addColumn<bool>("bad");
    QTest::newRow("largest allowed") << kMaxFrameLength << false;
    QTest::newRow("one over") << kMaxFrameLength + 1 << true;
    QTest::newRow("negative") << qint32(-1) << true;
    QTest::newRow("most negative") << qint32(INT_MIN) << true;
}

// A count is judged as soon as its four bytes are there: a peer announcing
// too much is refused before it sends anything more, and nothing it sends
// afterwards is kept.
void tst_FrameReader::lengthBounds()
{
    QFETCH(qint32, count);
    QFETCH(bool, bad);
    FrameReader reader(QDataStream::LittleEndian);
    reader.append(leCount(count));
    QByteArray frame;
    QCOMPARE(reader.next(&frame), bad ? FrameReader::BadLength : FrameReader::NeedMore);
    reader.append(QByteArray(1000, 'x'));
    // Asked again after more bytes, the reader gives the same verdict: a refusal is not undone by
    // what follows. The allowed count keeps its 4 bytes and the 1000 after it, hence 1004 pending.
    QCOMPARE(reader.next(&frame), bad ? FrameReader::BadLength : FrameReader::NeedMore);
    QCOMPARE(reader.pendingBytes(), bad ? 0 : 1004);
    if (bad)
        QCOMPARE(reader.announcedLength(), count);
}

// The budget holds what the readers keep, not what passed through them: a
// frame taken out and a reader gone give their bytes back. The sizes are
// past the small requests that find room whatever the budget holds.
void tst_FrameReader::readersShareTheirBudget()
{
    const int kKiB = 1024;
    // One reader may hold all of it.
    FrameBudget budget(200 * kKiB, 200 * kKiB);
    QByteArray frame;
    // The readers keep using the budget they are given by pointer, so it is declared before them
    // and outlives them.
    auto first = std::make_unique<FrameReader>(QDataStream::LittleEndian, &budget);
    FrameReader second(QDataStream::LittleEndian, &budget);
    // Count and body make exactly 60 KiB. The 200 KiB announced keep the frame incomplete but are
    // not charged: only bytes that arrived are.
    QVERIFY(first->append(leCount(200 * kKiB) + QByteArray(60 * kKiB - 4, 'a')));
    QCOMPARE(budget.used(), 60 * kKiB);
    // This puts 100 KiB and 7 bytes into the second reader; taking "xyz" gives back the 7 of its
    // count and body.
    QVERIFY(second.append(leCount(3) + "xyz" + leCount(200 * kKiB) + QByteArray(100 * kKiB - 4, 'b')));
    QCOMPARE(second.next(&frame), FrameReader::Complete);
    QCOMPARE(frame, QByteArray("xyz"));
    QCOMPARE(budget.used(), 60 * kKiB + 100 * kKiB);

    // It holds the most, so it is the one refused.
    QVERIFY(!second.append(QByteArray(41 * kKiB, 'b')));
    // 160 KiB were in use and 41 more would make 201, past the 200 allowed. The refused reader
    // drops all it held, so only the first one's 60 KiB remain.
    QCOMPARE(second.next(&frame), FrameReader::OverBudget);
    QCOMPARE(second.share()->refusal(), FrameBudget::Refusal::Full);
    QCOMPARE(second.pendingBytes(), 0);
    QCOMPARE(budget.used(), 60 * kKiB);
    // The refusal lasts: even a single byte is turned down, although 140 KiB are free by now.
    QVERIFY(!second.append(QByteArray(1, 'b')));
    QCOMPARE(budget.used(), 60 * kKiB);

    first.reset();
    QCOMPARE(budget.used(), 0);
}

void tst_FrameReader::readFromStopsAtTheBudget()
{
    const int kKiB = 1024;
    FrameBudget budget(20 * kKiB, 20 * kKiB);
    QBuffer device;
    // The whole 40 KiB frame is waiting in the device, twice what the budget allows, so readFrom
    // has to give up partway and return what it had already charged.
    device.setData(beCount(40 * kKiB) + QByteArray(40 * kKiB, 'x'));
    QVERIFY(device.open(QIODevice::ReadOnly));
    FrameReader reader(QDataStream::BigEndian, &budget);
    QByteArray frame;
    QCOMPARE(reader.readFrom(&device, &frame), FrameReader::OverBudget);
    QCOMPARE(budget.used(), 0);
}

void tst_FrameReader::heldFrameCountsUntilReleased()
{
    FrameBudget budget(100);
    QByteArray frame;
    {
        FrameReader reader(QDataStream::LittleEndian, &budget);
        // With this set, a frame handed out stays charged until releaseFrame, for a caller still
        // working on it.
        reader.setHoldsFrame(true);
        QVERIFY(reader.append(leCount(10) + QByteArray(10, 'a') + leCount(2) + "b"));
        QCOMPARE(reader.next(&frame), FrameReader::Complete);
        QCOMPARE(frame, QByteArray(10, 'a'));
        // The frame taken is charged with its count, 4 + 10, beside the 5 bytes of the unfinished
        // second one.
        QCOMPARE(budget.used(), 14 + 5);
        reader.releaseFrame();
        QCOMPARE(budget.used(), 5);
        QVERIFY(reader.append("c"));
        QCOMPARE(reader.next(&frame), FrameReader::Complete);
        QCOMPARE(frame, QByteArray("bc"));
        QCOMPARE(budget.used(), 6);
    }
    // The second frame was never released; its 6 bytes come back when the reader is destroyed at
    // the end of the block.
    QCOMPARE(budget.used(), 0);
}

void tst_FrameReader::wholeFrameIsSeenWithoutTakingIt_data()
{
    QTest::addColumn<QByteArray>("held");
    // Whether the reader has asked for its frame once (and so read its count)
    // before the question.
    QTest::addColumn<bool>("counted");
    QTest::addColumn<QByteArray>("more");
    QTest::addColumn<bool>("whole");

    const QByteArray frame = leCount(3) + "abc";
    QTest::newRow("nothing") << QByteArray() << false << QByteArray() << false;
    QTest::newRow("whole in the reader") << frame << false << QByteArray() << true;
    QTest::newRow("empty frame") << leCount(0) << false << QByteArray() << true;
    // Six of seven bytes, with the count already read by an earlier call: the answer must then
    // rest on the remembered count and not on the first bytes held.
    QTest::newRow("one byte short") << frame.left(6) << true << QByteArray() << false;
    QTest::newRow("last byte still to come") << frame.left(6) << true << frame.mid(6) << true;
    QTest::newRow("count split") << frame.left(2) << false << frame.mid(2) << true;
    QTest::newRow("count split, body short") << frame.left(2) << false << frame.mid(2, 3) << false;
    QTest::newRow("all still to come") << QByteArray() << false << frame << true;
    // A count that would be refused never makes a whole frame, whatever follows it.
    QTest::newRow("negative count") << leCount(-1) << false << QByteArray("x") << false;
    QTest::newRow("count over the bound") << QByteArray() << false << leCount(kMaxFrameLength + 1) << false;
}

// What a closing connection still has to run is known before any of it is
// taken.
void tst_FrameReader::wholeFrameIsSeenWithoutTakingIt()
{
    QFETCH(QByteArray, held);
    QFETCH(bool, counted);
    QFETCH(QByteArray, more);
    QFETCH(bool, whole);

    FrameReader reader(QDataStream::LittleEndian);
    reader.append(held);
    QByteArray frame;
    if (counted)
        QCOMPARE(reader.next(&frame), FrameReader::NeedMore);
    QCOMPARE(reader.holdsWholeFrame(more), whole);
    // The bytes in question were only looked at: none was added to the reader and none taken from
    // it.
    QCOMPARE(reader.pendingBytes(), held.size());
    reader.append(more);
    // The forecast is checked against the real outcome once the same bytes are appended.
    QCOMPARE(reader.next(&frame) == FrameReader::Complete, whole);
}

void tst_FrameReader::requestRoundTrip_data()
{
    QTest::addColumn<QByteArray>("cp1251");
    QTest::addColumn<QString>("text");
    const QString cyrillic = QStringLiteral("<command::x name=\"Смета №5\"/>");
    const QByteArray encoded = CommandClient::codec()->fromUnicode(cyrillic);
    QTest::newRow("cyrillic") << encoded << cyrillic;
    // The length is given because a QByteArray made from a plain literal would end at its first
    // NUL, which here is the first byte.
    QTest::newRow("cut at the first NUL") << encoded + QByteArray("\0tail\0", 6) << cyrillic;
    QTest::newRow("NUL first") << QByteArray("\0<x/>", 5) << QString();
    QTest::newRow("empty") << QByteArray() << QString();
}

void tst_FrameReader::requestRoundTrip()
{
    QFETCH(QByteArray, cp1251);
    QFETCH(QString, text);
    // What a client sends, framed by the reference client.
    const QByteArray frame = CommandClient::frame(CommandClient::body(cp1251));
    FrameReader reader(CommandChannel::kByteOrder);
    const QList<QByteArray> bodies = feed(reader, {frame});
    QCOMPARE(bodies.size(), 1);
    QCOMPARE(CommandChannel::requestText(bodies.first()), text);
    // Text cut at a NUL has lost its tail, so only requests without one can be framed back into
    // the same bytes.
    if (!cp1251.contains('\0'))
        QCOMPARE(CommandChannel::requestFrame(text), frame);
}

void tst_FrameReader::replyIsPlainCp1251()
{
    const QString text = QStringLiteral("<command::doc name=\"Акт\"/>\n");
    const QByteArray encoded = CommandClient::codec()->fromUnicode(text);
    // The count is of encoded bytes, and nothing follows the text. In UTF-8 the three Cyrillic
    // letters would take three bytes more, so a wrong encoding shows in the count too.
    QCOMPARE(CommandChannel::replyFrame(text), leCount(encoded.size()) + encoded);
}

// No test needs a GUI, so a core application is enough. The moc output is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_FrameReader)
#include "tst_framereader.moc"
