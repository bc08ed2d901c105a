/*
 * Checks the XOR scrambler, in memory and on files, against a slow byte-by-byte model kept here.
 * Seeded random data goes through both referenceScramble and Utils::scrambleBytes, and the results
 * must agree for every 16-bit key and, for chosen keys, at many lengths and positions in the key
 * stream. The file tests then build their expected bytes from scrambleBytes itself, so they rely
 * on the memory tests holding. The failure tests look at the return value, the files left behind
 * and the single line logged. Tests that touch files each work in a TestProgramDir of their own.
 */
#include "scrambler.h"

#include "filesizelimit.h"
#include "logcapture.h"
#include "testfiles.h"
#include "testprogramdir.h"

#include <QFile>
#include <QRandomGenerator>
#include <QtTest>

#include <cerrno>
#include <cstring>

namespace {

// The scrambler written straight from its definition, on a signed key.
QByteArray referenceScramble(QByteArray data, quint16 startKey)
{
    // The key must be signed: shifting a negative value right copies the sign bit, so 0x8001 gives
    // 0xC000 from the shift and 0xC002 after the OR. An unsigned key would give 0x4002 instead.
    qint16 k = qint16(startKey);
    for (char& c : data) {
        // Only the low byte of the key touches the data, but all 16 bits feed the next step.
        c = char(quint8(c) ^ quint8(k & 0xFF));
        k = qint16(quint16((int(k) * 2) | (int(k) >> 1)));
    }
    return data;
}

// The same seed gives the same bytes on every run, so a failure can be repeated. The array starts
// uninitialized, which is fine because the loop fills every byte.
QByteArray randomBytes(int size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray data(size, Qt::Uninitialized);
    for (char& c : data)
        c = char(generator.bounded(256));
    return data;
}

} // namespace

class TestScrambler : public QObject
{
    Q_OBJECT

private slots:
    void keysAreTheWireValues();
    void knownKeySequence_data();
    void knownKeySequence();
    void matchesDefinition_data();
    void matchesDefinition();
    void twiceRestores_data();
    void twiceRestores();
    void everyLengthAndPositionMatchesDefinition_data();
    void everyLengthAndPositionMatchesDefinition();
    void everyKeyMatchesDefinition();
    void runScrambledInPiecesMatchesWhole();
    void zeroKeyLeavesDataUnchanged();
    void emptyArrayStaysEmpty();
    void sharedArrayIsDetached();

    void fileIsScrambledBlockByBlock_data();
    void fileIsScrambledBlockByBlock();
    void fileScrambledTwiceRestores();
    void missingSourceFailsWithoutTarget();
    void unopenableTargetFails();
    void fullDiskLeavesNoPartialCopy_data();
    void fullDiskLeavesNoPartialCopy();
};

void TestScrambler::keysAreTheWireValues()
{
    // Clients hold the same two values; changing either breaks every client.
    QCOMPARE(Utils::kCommandChannelKey, quint16(0x3A5C));
    QCOMPARE(Utils::kFileKey, quint16(0x6B1D));
    // The block size is part of the format as much as the keys are: the file key restarts at each
    // block, so another size would change the bytes of any file longer than the smaller of the two
    // sizes.
    QCOMPARE(Utils::kScrambleBlockSize, 1048576);
}

void TestScrambler::knownKeySequence_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QByteArray>("scrambledZeros");
    // 0x3A5C -> 0x7DBE -> 0xFFFF; 0x8001 -> 0xC002 (sign copied) -> 0xE005;
    // 0x0002 -> 0x0005 -> 0x000A.
    QTest::newRow("command key") << 0x3A5C << QByteArray::fromHex("5cbeff");
    QTest::newRow("sign bit") << 0x8001 << QByteArray::fromHex("010205");
    QTest::newRow("bit 1 moves to bit 0") << 0x0002 << QByteArray::fromHex("02050a");
}

void TestScrambler::knownKeySequence()
{
    QFETCH(int, key);
    QFETCH(QByteArray, scrambledZeros);
    // XOR with zero returns the key byte itself, so scrambled zeros lay the key sequence bare:
    // 0x3A5C, 0x7DBE, 0xFFFF show up as 5c, be, ff.
    QByteArray data(scrambledZeros.size(), '\0');
    Utils::scrambleBytes(data, quint16(key));
    QCOMPARE(data.toHex(), scrambledZeros.toHex());
}

void TestScrambler::matchesDefinition_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("command key") << int(Utils::kCommandChannelKey);
    QTest::newRow("file key") << int(Utils::kFileKey);
    QTest::newRow("negative") << 0x8000;
    QTest::newRow("one") << 0x0001;
    // This key maps to itself, since doubling and halving -1 and joining the results gives -1
    // again; every byte is simply inverted.
    QTest::newRow("all ones") << 0xFFFF;
    QTest::newRow("alternating") << 0x5555;
}

void TestScrambler::matchesDefinition()
{
    QFETCH(int, key);
    const QByteArray plain = randomBytes(300, quint32(key));
    QByteArray data = plain;
    Utils::scrambleBytes(data, quint16(key));
    QCOMPARE(data, referenceScramble(plain, quint16(key)));
}

void TestScrambler::twiceRestores_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<int>("key");
    QTest::newRow("one byte") << QByteArray("x") << int(Utils::kCommandChannelKey);
    QTest::newRow("xml") << QByteArray("<command::login login=\"a\"/>") << int(Utils::kCommandChannelKey);
    QTest::newRow("random, file key") << randomBytes(70000, 7) << int(Utils::kFileKey);
    QTest::newRow("random, odd key") << randomBytes(513, 9) << 0xA5A5;
}

void TestScrambler::twiceRestores()
{
    QFETCH(QByteArray, plain);
    QFETCH(int, key);
    QByteArray data = plain;
    Utils::scrambleBytes(data, quint16(key));
    // Without this check a scrambler that did nothing would pass. For the one-byte row, 0x78 XOR
    // 0x5C gives 0x24.
    QVERIFY(data != plain);
    // The key stream depends on the key alone and not on the data, so a second pass applies the
    // same XOR and cancels the first.
    Utils::scrambleBytes(data, quint16(key));
    QCOMPARE(data, plain);
}

// The key stream is applied four 16-byte blocks at a time once it has
// settled, then word by word, then byte by byte: every length up to a few
// such steps past that point, from every start address within a block and
// from the first positions of a run, must give what the byte-by-byte
// definition gives.
void TestScrambler::everyLengthAndPositionMatchesDefinition_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("command key") << int(Utils::kCommandChannelKey);
    QTest::newRow("file key") << int(Utils::kFileKey);
    // Settles last of all keys, after 30 steps.
    QTest::newRow("one") << 0x0001;
    QTest::newRow("sign bit") << 0x8001;
    QTest::newRow("settled from the start") << 0xFFFF;
    QTest::newRow("zero") << 0x0000;
}

void TestScrambler::everyLengthAndPositionMatchesDefinition()
{
    QFETCH(int, key);
    // The sum is 238: 31 bytes to get past the last settling step, three rounds of four 16-byte
    // blocks, one 8-byte word and 7 single bytes.
    const int maxLength = 31 + 3 * 64 + 8 + 7;
    // Going beyond 30 lets some runs begin with the key already settled, whichever key is used.
    const int maxPosition = 40;
    // The 8 extra bytes lie behind even the longest run at the last position, so a write past the
    // end lands in the array and is seen by the comparison.
    const QByteArray plain = randomBytes(maxPosition + maxLength + 8, quint32(key) + 1);
    const QByteArray expected = referenceScramble(plain, quint16(key));
    for (int position = 0; position <= maxPosition; ++position) {
        for (int length = 0; length <= maxLength; ++length) {
            // Shifted by position within a word, so every alignment is met.
            QByteArray data = plain;
            // The last argument says how far into the key stream the run begins; the pointer is
            // moved by the same amount, so the result must equal that slice of the whole array
            // scrambled at once.
            Utils::scrambleBytes(data.data() + position, length, quint16(key), position);
            // Bytes before and after the run must still be plain, which also catches writes
            // outside it.
            const QByteArray want = plain.left(position) + expected.mid(position, length) + plain.mid(position + length);
            if (data != want)
                QFAIL(qPrintable(QStringLiteral("position %1, length %2").arg(position).arg(length)));
        }
    }
}

void TestScrambler::everyKeyMatchesDefinition()
{
    // 48 bytes take even the slowest key, which needs 30 steps, well into its settled part.
    const QByteArray plain = randomBytes(48, 11);
    for (int key = 0; key <= 0xFFFF; ++key) {
        QByteArray data = plain;
        Utils::scrambleBytes(data, quint16(key));
        if (data != referenceScramble(plain, quint16(key)))
            QFAIL(qPrintable(QStringLiteral("key %1").arg(key, 4, 16, QLatin1Char('0'))));
    }
}

// An upload is unscrambled piece by piece as its bytes arrive.
void TestScrambler::runScrambledInPiecesMatchesWhole()
{
    const QByteArray plain = randomBytes(2 * Utils::kScrambleBlockSize + 77, 5);
    QByteArray whole = plain;
    Utils::scrambleBytes(whole, Utils::kFileKey);
    QByteArray pieces = plain;
    // Uneven sizes put the joins at odd offsets: 0, 1, 3, 8, 39, 103 and so on. The first joins
    // fall while the key may still be changing, where a wrong position shows.
    const int sizes[] = {1, 2, 5, 31, 64, 1000, 65536, 333333};
    qint64 at = 0;
    for (int i = 0; at < pieces.size(); ++i) {
        // The last piece is cut to what remains, so the run never passes the end of the array.
        const qint64 size = qMin<qint64>(sizes[i % 8], pieces.size() - at);
        Utils::scrambleBytes(pieces.data() + at, size, Utils::kFileKey, at);
        at += size;
    }
    QVERIFY(pieces == whole);
}

void TestScrambler::zeroKeyLeavesDataUnchanged()
{
    // Zero doubled and halved stays zero, so every XOR is with zero.
    const QByteArray plain = randomBytes(1000, 3);
    QByteArray data = plain;
    Utils::scrambleBytes(data, 0);
    QCOMPARE(data, plain);
}

void TestScrambler::emptyArrayStaysEmpty()
{
    QByteArray empty;
    Utils::scrambleBytes(empty, Utils::kFileKey);
    QVERIFY(empty.isEmpty());
}

void TestScrambler::sharedArrayIsDetached()
{
    const QByteArray original("shared text");
    // Both arrays share one buffer at this point. Scrambling in place without detaching first
    // would change the original too.
    QByteArray copy = original;
    Utils::scrambleBytes(copy, Utils::kCommandChannelKey);
    QCOMPARE(original, QByteArray("shared text"));
    QVERIFY(copy != original);
}

void TestScrambler::fileIsScrambledBlockByBlock_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("empty") << 0;
    QTest::newRow("short") << 100;
    QTest::newRow("exactly one block") << Utils::kScrambleBlockSize;
    // Two full blocks and a third of a single byte, which must be scrambled with the first key
    // byte again.
    QTest::newRow("2 MiB + 1 byte") << 2 * Utils::kScrambleBlockSize + 1;
}

void TestScrambler::fileIsScrambledBlockByBlock()
{
    QFETCH(int, size);
    TestProgramDir dir;
    const QByteArray plain = randomBytes(size, quint32(size) + 1);
    QVERIFY(writeFile(dir.filePath("plain"), plain));

    QVERIFY(Utils::scrambleFile(dir.filePath("plain"), dir.filePath("plain_out")));

    // The key restarts at every 1 MiB block, as the file channel scrambles.
    QByteArray expected;
    // Each block is scrambled by a separate call from position 0, which is what restarts the key.
    // For an empty file the loop does not run and the expected output is empty.
    for (int offset = 0; offset < plain.size(); offset += Utils::kScrambleBlockSize) {
        QByteArray block = plain.mid(offset, Utils::kScrambleBlockSize);
        Utils::scrambleBytes(block, Utils::kFileKey);
        expected += block;
    }
    const QByteArray written = readFile(dir.filePath("plain_out"));
    QCOMPARE(written.size(), size);
    QVERIFY(written == expected);
}

void TestScrambler::fileScrambledTwiceRestores()
{
    TestProgramDir dir;
    // The 17 bytes past the first block make both passes restart the key at the same offset;
    // otherwise the tail would not come back.
    const QByteArray plain = randomBytes(Utils::kScrambleBlockSize + 17, 11);
    QVERIFY(writeFile(dir.filePath("a"), plain));
    QVERIFY(writeFile(dir.filePath("c"), "old longer content that must be truncated away"));
    QVERIFY(Utils::scrambleFile(dir.filePath("a"), dir.filePath("b")));
    QVERIFY(Utils::scrambleFile(dir.filePath("b"), dir.filePath("c")));
    QVERIFY(readFile(dir.filePath("c")) == plain);
}

void TestScrambler::missingSourceFailsWithoutTarget()
{
    TestProgramDir dir;
    const QString source = dir.filePath("missing");
    const QString target = dir.filePath("missing_out");
    LogCapture log;
    QVERIFY(!Utils::scrambleFile(source, target));
    QVERIFY(!QFile::exists(target));
    QCOMPARE(log.lines().size(), 1);
    QVERIFY(log.lines().first().startsWith("\"E ["));
    QVERIFY(log.lines().first().contains(":FS_Err: "));
    QVERIFY(log.lines().first().contains("cannot open "));
    QVERIFY(log.lines().first().contains(source));
}

void TestScrambler::unopenableTargetFails()
{
    TestProgramDir dir;
    QVERIFY(writeFile(dir.filePath("plain"), "data"));
    // The parent folder does not exist, so opening fails even for root, whom file permissions
    // would not stop.
    const QString target = dir.filePath("no_such_folder/out");
    LogCapture log;
    QVERIFY(!Utils::scrambleFile(dir.filePath("plain"), target));
    QCOMPARE(log.lines().size(), 1);
    QVERIFY(log.lines().first().contains(":FS_Err: "));
    QVERIFY(log.lines().first().contains(target));
}

void TestScrambler::fullDiskLeavesNoPartialCopy_data()
{
    QTest::addColumn<QByteArray>("earlier");
    QTest::newRow("no earlier copy") << QByteArray();
    QTest::newRow("an earlier copy") << QByteArray("an earlier copy");
}

// A copy cut short must not pass for the scrambled file: none is left under
// its name (nor under a temporary one), an earlier copy stays as it was, and
// the failure gives the system's reason, not "Unknown error".
void TestScrambler::fullDiskLeavesNoPartialCopy()
{
    QFETCH(QByteArray, earlier);
    TestProgramDir dir;
    const QString target = dir.filePath("plain_out");
    // Written before the limit is set, as its 200 KiB exceed the 64 KiB allowed later.
    QVERIFY(writeFile(dir.filePath("plain"), randomBytes(200 * 1024, 7)));
    if (!earlier.isEmpty())
        QVERIFY(writeFile(target, earlier));
    // Taken once the source and any earlier copy exist. Hidden files are listed too, so a leftover
    // temporary file would show up as a difference.
    const QStringList before = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);

    LogCapture log;
    QString failure;
    {
        // The limit lives only in this block, so it covers the scrambling and not the checks that
        // follow.
        FileSizeLimit fullDisk(64 * 1024);
        QVERIFY(fullDisk.isSet());
        QVERIFY(!Utils::scrambleFile(dir.filePath("plain"), target, &failure));
    }
    // The caller gets the reason in Russian with the system's text for EFBIG, while the log line
    // has its own English wording.
    QCOMPARE(failure, "не удалось записать " + target + ": " + QString::fromLocal8Bit(std::strerror(EFBIG)));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), before);
    if (!earlier.isEmpty())
        QCOMPARE(readFile(target), earlier);
    QCOMPARE(log.lines().size(), 1);
    QVERIFY(log.lines().first().contains("cannot write " + target));
}

QTEST_GUILESS_MAIN(TestScrambler)
#include "tst_scrambler.moc"
