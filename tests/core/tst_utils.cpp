/*
 * Checks the Utils helpers one by one: unique ids and file names, name tables, text wrapping and
 * splitting, number lists, file removal and environment lookup. Most tests compare one call with
 * rows from a matching _data function, while the id and file name tests also call from several
 * threads and look for duplicates. Tests that touch files create a TestProgramDir first and then
 * work with relative paths. Those that check logging create a LogCapture after their own setup, so
 * the lines counted come from the call under test.
 */
#include "utils.h"

#include "logcapture.h"
#include "testfiles.h"
#include "testprogramdir.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include <limits>

#include <thread>
#include <vector>

namespace {

quint32 secondsSinceIdEpoch()
{
    // Seconds counted from the origin the ids are expected to use. At 1,709,000,000 seconds since
    // the Unix epoch this gives 450,000,000, well within 32 bits.
    return quint32(QDateTime::currentSecsSinceEpoch() - 1259000000);
}

// The number that getUniqueFileName put in place of "XXX".
qint64 numberIn(const QString& path, const QString& prefix, const QString& suffix)
{
    // Prefix and suffix are escaped because they hold dots, which would otherwise match any
    // character. The anchors make the digits the only free part of the path.
    const QRegularExpression rx("^" + QRegularExpression::escape(prefix) + "(\\d+)"
                                + QRegularExpression::escape(suffix) + "$");
    const QRegularExpressionMatch match = rx.match(path);
    // -1 marks a path of another shape and cannot be mistaken for a number, since the digits carry
    // no sign. "./storage/copy_120000123" with the prefix "./storage/copy_" gives 120000123.
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

} // namespace

class TestUtils : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs the slots in the order declared, and this one must come before the others that
    // take ids. They push the count ahead of the clock, by thousands in the thread test, and the
    // first id would then exceed the current second.
    void uniqueIdsFollowTheClockAndThenCount();
    void uniqueIdsNeverRepeatAcrossThreads();
    void uniqueIdStringHasIdUnderscoreNumber();

    // QtTest calls the _data slot once to fill the table, then the slot of the same name once for
    // each row.
    void uniqueFileName_data();
    void uniqueFileName();
    void uniqueFileNameSkipsTakenNumbers();
    void uniqueFileNamesNeverCollideAcrossThreads();
    void uniqueFileNameStaysInsideDir();
    void uniqueFileNameInUncreatableDirReturns();

    void docKindName_data();
    void docKindName();
    void productTypeName_data();
    void productTypeName();
    void toValidFileName_data();
    void toValidFileName();
    void wrapWords_data();
    void wrapWords();

    void removeFilesOfEmptyListFailsSilently();
    void removeFilesRemovesAndSkipsMissing();
    void removeFilesReportsWhatCouldNotBeRemoved();

    void localAddressesAreIpv4WithoutLoopback();

    void splitEscaped_data();
    void splitEscaped();
    void numberLists();
    void joinNumbers_data();
    void joinNumbers();
    void splitToLongLongList_data();
    void splitToLongLongList();

    void freeCopyName();
    void envVariable_data();
    void envVariable();
    void envVariableValueIsNotLogged();
    void variantsAndCStrings();
};

void TestUtils::uniqueIdsFollowTheClockAndThenCount()
{
    // The clock is read on both sides of the call, as a second may turn in between; the id only
    // has to lie within the two readings.
    const quint32 before = secondsSinceIdEpoch();
    const quint32 first = Utils::getUniqueId();
    const quint32 after = secondsSinceIdEpoch();
    QVERIFY(first >= before);
    QVERIFY(first <= after);
    // A burst runs ahead of the clock: t, t + 1, t + 2, ...
    quint32 previous = first;
    for (int i = 0; i < 1000; ++i) {
        const quint32 id = Utils::getUniqueId();
        QCOMPARE(id, previous + 1);
        previous = id;
    }
}

void TestUtils::uniqueIdsNeverRepeatAcrossThreads()
{
    constexpr int threadCount = 4;
    // A constexpr value can be read inside the lambda without being captured.
    constexpr int perThread = 5000;
    // Sized before the threads start and never resized, so each thread appends to its own list and
    // the test needs no lock.
    std::vector<QVector<quint32>> ids(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        // The index is captured by value because the loop goes on changing t while the thread
        // runs.
        threads.emplace_back([&ids, t] {
            for (int i = 0; i < perThread; ++i)
                ids[size_t(t)] << Utils::getUniqueId();
        });
    }
    // The lists may be read only after every thread has been joined.
    for (std::thread& thread : threads)
        thread.join();
    QSet<quint32> all;
    for (const QVector<quint32>& list : ids) {
        for (quint32 id : list)
            all.insert(id);
    }
    // The set drops duplicates, so a single repeated id makes it smaller than 4 * 5000 = 20,000.
    QCOMPARE(all.size(), threadCount * perThread);
}

void TestUtils::uniqueIdStringHasIdUnderscoreNumber()
{
    const QString first = Utils::getUniqueIdString(15);
    const QRegularExpressionMatch match = QRegularExpression("^(\\d+)_15$").match(first);
    QVERIFY2(match.hasMatch(), qPrintable(first));
    bool isNumber = false;
    // The flag turns false when the digits exceed the signed 64-bit range, which the pattern alone
    // would let through.
    match.captured(1).toLongLong(&isNumber);
    QVERIFY2(isNumber, "the number fits a signed 64-bit integer");
    QVERIFY(Utils::getUniqueIdString(15) != first);
    QVERIFY(Utils::getUniqueIdString(-1).endsWith("_-1"));
}

void TestUtils::uniqueFileName_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("copy") << "copy_XXX" << "./storage/" << "./storage/copy_" << "";
    QTest::newRow("upload") << "input_77_XXX" << "./storage/" << "./storage/input_77_" << "";
    // With no "XXX" to replace, the number goes before the whole name, as in
    // "./storage/120000123file.txt".
    QTest::newRow("no XXX: number in front") << "file.txt" << "./storage/" << "./storage/" << "file.txt";
    QTest::newRow("nested dir created") << "temp_1_XXX" << "./a/b/" << "./a/b/temp_1_" << "";
}

void TestUtils::uniqueFileName()
{
    QFETCH(QString, pattern);
    QFETCH(QString, dir);
    QFETCH(QString, prefix);
    QFETCH(QString, suffix);
    TestProgramDir home;

    // The time is compared as a plain number: 09:05:07.012 becomes 90507012, the leading zero
    // lost. If midnight falls between the two readings, before exceeds after and the range check
    // is left out.
    const qint64 before = QTime::currentTime().toString("hhmmsszzz").toLongLong();
    const QString path = Utils::getUniqueFileName(pattern, dir);
    const qint64 after = QTime::currentTime().toString("hhmmsszzz").toLongLong();
    const qint64 number = numberIn(path, prefix, suffix);
    QVERIFY2(number >= 0, qPrintable(path));
    // In an empty folder the first candidate, the time of the call, is free.
    if (before <= after)
        QVERIFY(number >= before && number <= after);
    // The name is claimed: the file exists, empty, so nobody else gets it.
    QVERIFY(QFileInfo(path).isFile());
    QCOMPARE(QFileInfo(path).size(), 0);
}

void TestUtils::uniqueFileNameSkipsTakenNumbers()
{
    if (QTime::currentTime() > QTime(23, 59, 50))
        QSKIP("the time number wraps at midnight");
    TestProgramDir home;
    QDir().mkpath("./storage");
    // Take every number of the next few seconds.
    const qint64 start = QTime::currentTime().toString("hhmmsszzz").toLongLong();
    // Starting at 120000000, the numbers up to 120002999 are taken, so the first free one is
    // 120003000. They are counted as plain integers, and some need not be valid times.
    constexpr int taken = 3000;
    for (int i = 0; i < taken; ++i)
        QVERIFY(writeFile(QString("./storage/copy_%1").arg(start + i), "keep"));

    const QString path = Utils::getUniqueFileName("copy_XXX", "./storage/");
    QVERIFY(numberIn(path, "./storage/copy_", "") >= start + taken);
    // A sample of six files is enough to see that the search neither emptied nor overwrote those
    // it passed.
    for (int i = 0; i < taken; i += 500) {
        QFile existing(QString("./storage/copy_%1").arg(start + i));
        QVERIFY(existing.open(QIODevice::ReadOnly));
        QCOMPARE(existing.readAll(), QByteArray("keep"));
    }
}

void TestUtils::uniqueFileNamesNeverCollideAcrossThreads()
{
    TestProgramDir home;
    constexpr int threadCount = 8;
    constexpr int perThread = 50;
    std::vector<QStringList> names(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&names, t] {
            for (int i = 0; i < perThread; ++i)
                names[size_t(t)] << Utils::getUniqueFileName("input_XXX", "./storage/");
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    QSet<QString> all;
    for (const QStringList& list : names) {
        for (const QString& name : list)
            all.insert(name);
    }
    // The returned names must all differ, and the folder must hold just as many files: 8 * 50 =
    // 400. The second count shows that each name was claimed by creating its file.
    QCOMPARE(all.size(), threadCount * perThread);
    QCOMPARE(QDir("./storage").entryList(QDir::Files).size(), threadCount * perThread);
}

void TestUtils::uniqueFileNameStaysInsideDir()
{
    TestProgramDir home;
    // Parent steps with either kind of slash, a step hidden behind a folder name, and a bare ".."
    // without a number.
    const QStringList patterns = {"../escape_XXX", "a/../../XXX", "..\\XXX", ".."};
    for (const QString& pattern : patterns) {
        const QString path = Utils::getUniqueFileName(pattern, "./storage/");
        // QFileInfo resolves the ".." parts of an absolute path, so a name that climbed out of the
        // folder would show a different parent here.
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo("./storage").absoluteFilePath());
        QVERIFY2(QFileInfo(path).isFile(), qPrintable(path));
    }
}

void TestUtils::uniqueFileNameInUncreatableDirReturns()
{
    TestProgramDir home;
    // A plain file where a folder is needed makes the path impossible to create, whatever the
    // user's rights.
    QVERIFY(writeFile("plain_file", "x"));
    LogCapture log;
    const QString path = Utils::getUniqueFileName("copy_XXX", "plain_file/sub/");
    QVERIFY(path.startsWith("plain_file/sub/copy_"));
    QVERIFY(!QFile::exists(path));
    // The search must give up at the first failure: one line is logged, not one for each number
    // tried, and the caller still gets a name although no file exists.
    QCOMPARE(log.lines().size(), 1);
    QVERIFY(log.lines().first().contains(":FS_Err: "));
}

void TestUtils::docKindName_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("name");
    // Numbers without a name give an empty string, including gaps between known kinds such as 8,
    // 11 and 19. Only -1 gives a dash.
    QTest::newRow("-2") << -2 << "";
    QTest::newRow("-1") << -1 << "-";
    QTest::newRow("0") << 0 << "Папка";
    QTest::newRow("1") << 1 << "Документ";
    QTest::newRow("2") << 2 << "Смета ЗИМ";
    QTest::newRow("7") << 7 << "Сводная смета ЗИМ";
    QTest::newRow("8") << 8 << "";
    QTest::newRow("9") << 9 << "Смета КЛ";
    QTest::newRow("10") << 10 << "Ссылка";
    QTest::newRow("11") << 11 << "";
    QTest::newRow("12") << 12 << "Сводная смета КЛ";
    QTest::newRow("18") << 18 << "Сводка затрат ЗИМ";
    QTest::newRow("19") << 19 << "";
    QTest::newRow("20") << 20 << "Форма ПожБ";
    QTest::newRow("22") << 22 << "Форма расчёта после торгов";
    QTest::newRow("23") << 23 << "Калькуляция";
    QTest::newRow("24") << 24 << "";
    QTest::newRow("35") << 35 << "";
}

void TestUtils::docKindName()
{
    QFETCH(int, kind);
    QFETCH(QString, name);
    QCOMPARE(Utils::getDocKindName(kind), name);
}

void TestUtils::productTypeName_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");
    QTest::newRow("0") << 0 << "invalid";
    QTest::newRow("1") << 1 << "ЗИМ";
    QTest::newRow("2") << 2 << "КЛ";
    QTest::newRow("3") << 3 << "ОРП";
    // Types 2 and 4 share one name, so the name cannot be turned back into the type. Unknown types
    // give "invalid" here, not the empty string used for document kinds.
    QTest::newRow("4") << 4 << "КЛ";
    QTest::newRow("5") << 5 << "invalid";
    QTest::newRow("-1") << -1 << "invalid";
}

void TestUtils::productTypeName()
{
    QFETCH(int, type);
    QFETCH(QString, name);
    QCOMPARE(Utils::getProductTypeName(type), name);
}

void TestUtils::toValidFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("colon and question mark") << "a:b?c" << "a b c";
    QTest::newRow("tab") << "a\tb" << "a b";
    // Nine characters become nine blanks: each is replaced by itself, and runs are neither merged
    // nor trimmed.
    QTest::newRow("every forbidden character") << "\\/:*?\"<>|" << "         ";
    QTest::newRow("control characters") << QString("x") + QChar(0x01) + "y" + QChar(0x1F) << "x y ";
    QTest::newRow("cyrillic and dots kept") << "Журнал 01.02.2024.xls" << "Журнал 01.02.2024.xls";
}

void TestUtils::toValidFileName()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(Utils::toValidFileName(name), expected);
}

void TestUtils::wrapWords_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("expected");
    // A line break follows every n-th word and a blank follows the others, so w5, the first word
    // of its line, keeps a blank at the end.
    QTest::newRow("five words by two") << "w1 w2 w3 w4 w5" << 2 << "w1 w2\nw3 w4\nw5 ";
    // The last word is also the n-th of its line, and then neither a break nor a blank follows it.
    QTest::newRow("four words by two: none after the last") << "a b c d" << 2 << "a b\nc d";
    QTest::newRow("by one") << "a b c" << 1 << "a\nb\nc";
    QTest::newRow("trailing blank, last word n-th") << "a b c " << 3 << "a b c";
    // With n 0 the text is not split into words at all, so double blanks and tabs survive.
    QTest::newRow("n 0 appends as is") << "a  b\tc " << 0 << "a  b\tc ";
    QTest::newRow("fewer words than n") << "a b" << 5 << "a b ";
    QTest::newRow("empty") << "" << 2 << "";
}

void TestUtils::wrapWords()
{
    QFETCH(QString, text);
    QFETCH(int, n);
    QFETCH(QString, expected);
    // The text already present shows that wrapWords appends to the result and does not replace it.
    QString result = "start:";
    Utils::wrapWords(text, result, n);
    QCOMPARE(result, "start:" + expected);
}

void TestUtils::removeFilesOfEmptyListFailsSilently()
{
    LogCapture log;
    // An empty list counts as failure, though nothing is logged; a list in which some files are
    // missing succeeds.
    QVERIFY(!Utils::removeFiles({}));
    QVERIFY(log.lines().isEmpty());
}

void TestUtils::removeFilesRemovesAndSkipsMissing()
{
    TestProgramDir home;
    QVERIFY(writeFile("a.ver", "a"));
    QVERIFY(writeFile("b.ver", "b"));
    LogCapture log;
    // The missing name stands in the middle, so b.ver is reached only if the loop goes on past it.
    QVERIFY(Utils::removeFiles({"a.ver", "missing.ver", "b.ver"}));
    QVERIFY(!QFile::exists("a.ver"));
    QVERIFY(!QFile::exists("b.ver"));
    QVERIFY(log.lines().isEmpty());
}

void TestUtils::removeFilesReportsWhatCouldNotBeRemoved()
{
    TestProgramDir home;
    QVERIFY(writeFile("a.ver", "a"));
    // A folder cannot be removed as a file, even by root.
    QVERIFY(QDir().mkdir("busy.ver"));
    LogCapture log;
    // The entry that fails comes first, which shows that the remaining files are still removed
    // although the result is false.
    QVERIFY(!Utils::removeFiles({"busy.ver", "a.ver"}));
    QVERIFY(!QFile::exists("a.ver"));
    QCOMPARE(log.lines().size(), 1);
    const QString line = log.lines().first();
    QVERIFY(line.startsWith("\"E ["));
    QVERIFY(line.contains(":FS_Err: "));
    QVERIFY(line.contains("delete files error: "));
    // The brackets close right around the one name, so a.ver, which was removed, is not listed as
    // failed.
    QVERIFY(line.contains("(\"busy.ver\")"));
}

void TestUtils::localAddressesAreIpv4WithoutLoopback()
{
    // The list may be empty on a machine without a network; the loop then has nothing to check and
    // the test passes.
    const QStringList addresses = Utils::getLocalIpAddresses();
    for (const QString& address : addresses) {
        QVERIFY2(address.contains('.'), qPrintable(address));
        QVERIFY(address != "127.0.0.1");
    }
}

void TestUtils::splitEscaped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("pieces");
    QTest::newRow("no escape, trailing separator") << "a##b##" << QStringList{"a", "b", ""};
    QTest::newRow("no escape, leading separator") << "##a" << QStringList{"", "a"};
    QTest::newRow("empty") << "" << QStringList{""};
    // In the text itself this is x\##y##z. The backslash keeps the first separator from splitting
    // and stays in the piece, so the caller has to unescape it.
    QTest::newRow("escaped separator kept") << "x\\##y##z" << QStringList{"x\\##y", "z"};
    QTest::newRow("only escaped") << "a\\##b" << QStringList{"a\\##b"};
    // Of the four signs the first two are escaped and the next two split, so the scan must go on
    // after the whole escaped separator.
    QTest::newRow("escape then separator") << "\\####a" << QStringList{"\\##", "a"};
    QTest::newRow("separator then escape") << "a##\\##b" << QStringList{"a", "\\##b"};
    QTest::newRow("empty pieces with escape") << "\\####" << QStringList{"\\##", ""};
}

void TestUtils::splitEscaped()
{
    QFETCH(QString, text);
    QFETCH(QStringList, pieces);
    QCOMPARE(Utils::splitEscaped(text, "##"), pieces);
}

void TestUtils::numberLists()
{
    // Unreadable and empty texts become 0 and keep their place, so positions still match the
    // input. The round brackets keep the macro from taking the commas inside the braces as its
    // own.
    QCOMPARE(Utils::toIntList({"1", "x", "-3", ""}), (QList<int>{1, 0, -3, 0}));
    // 9,000,000,000 is above the int limit of 2,147,483,647, so the value must be parsed as
    // 64-bit.
    QCOMPARE(Utils::toLongLongList({"9000000000", "abc", "-2"}), (QList<qint64>{9000000000LL, 0, -2}));
    QVERIFY(Utils::toIntList({}).isEmpty());
}

// Compared with QString::number, which the joined text must match digit for
// digit: the ids go into SQL and into answers.
void TestUtils::joinNumbers_data()
{
    QTest::addColumn<QList<qint64>>("numbers");
    QTest::newRow("none") << QList<qint64>{};
    QTest::newRow("zero alone") << QList<qint64>{0};
    QTest::newRow("signs and widths") << QList<qint64>{-1, 7, 10, -90, 1234567890123LL};
    // The smallest value has no positive counterpart in 64 bits, so code that negates a number
    // before writing its digits would overflow on it.
    QTest::newRow("64-bit extremes") << QList<qint64>{std::numeric_limits<qint64>::min(),
                                                      std::numeric_limits<qint64>::max()};
}

void TestUtils::joinNumbers()
{
    QFETCH(QList<qint64>, numbers);
    QStringList texts;
    for (qint64 number : numbers)
        texts << QString::number(number);
    QCOMPARE(Utils::joinNumbers(numbers), texts.join(QLatin1Char(';')));
    QCOMPARE(Utils::joinNumbers(numbers, QLatin1Char(',')), texts.join(QLatin1Char(',')));
    // The int version is checked with those numbers of the row that fit an int: four of the five
    // for "signs and widths", none for the extremes.
    QList<int> small;
    for (qint64 number : numbers) {
        if (number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max())
            small << int(number);
    }
    QStringList smallTexts;
    for (int number : small)
        smallTexts << QString::number(number);
    QCOMPARE(Utils::joinNumbers(small), smallTexts.join(QLatin1Char(';')));
}

void TestUtils::splitToLongLongList_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QList<qint64>>("numbers");
    QTest::newRow("empty and unreadable pieces") << "1,,x" << "," << QList<qint64>{1, 0, 0};
    // Empty text gives no numbers, although a plain split would give one empty piece and so a
    // single 0.
    QTest::newRow("empty text") << "" << "," << QList<qint64>{};
    QTest::newRow("semicolons") << "5;6;9000000000" << ";" << QList<qint64>{5, 6, 9000000000LL};
    // The empty piece after the last separator does count, so two numbers come back.
    QTest::newRow("trailing separator") << "5;" << ";" << QList<qint64>{5, 0};
}

void TestUtils::splitToLongLongList()
{
    QFETCH(QString, text);
    QFETCH(QString, separator);
    QFETCH(QList<qint64>, numbers);
    QCOMPARE(Utils::splitToLongLongList(text, separator), numbers);
}

void TestUtils::freeCopyName()
{
    TestProgramDir home;
    QCOMPARE(Utils::getFreeCopyName("./", 5), QString("5"));
    QVERIFY(writeFile("5", ""));
    QVERIFY(writeFile("5(1)", ""));
    // Both "5" and "5(1)" exist, so the count moves on to 2. The folder is only searched and is
    // not part of the returned name.
    QCOMPARE(Utils::getFreeCopyName("./", 5), QString("5(2)"));
}

void TestUtils::envVariable_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("expected");
    QTest::newRow("found") << "hello" << "ZIM_TST_VAR=.*" << "hello";
    QTest::newRow("no match") << "hello" << "ZIM_TST_NONE=.*" << "unknown";
    // The pattern must match the whole "name=value" entry, so the beginning of a name finds
    // nothing.
    QTest::newRow("partial match is no match") << "hello" << "ZIM_TST_VA" << "unknown";
    // The pattern does match this entry, but a second "=" in the value still gives "unknown".
    QTest::newRow("value with =") << "a=b" << "ZIM_TST_VAR=.*" << "unknown";
}

void TestUtils::envVariable()
{
    QFETCH(QString, value);
    QFETCH(QString, pattern);
    QFETCH(QString, expected);
    // The variable is set for the whole process, so it is removed again at the end of the row.
    qputenv("ZIM_TST_VAR", value.toUtf8());
    LogCapture log;
    QCOMPARE(Utils::getEnvVariable(pattern), expected);
    QCOMPARE(log.lines().size(), 1);
    // The line names the pattern asked for, whether or not a variable was found.
    QVERIFY(log.lines().first().contains("Variable for field: " + pattern));
    qunsetenv("ZIM_TST_VAR");
}

void TestUtils::envVariableValueIsNotLogged()
{
    qputenv("ZIM_TST_SECRET", "s3cr3t-value");
    LogCapture log;
    QCOMPARE(Utils::getEnvVariable("ZIM_TST_SECRET=.*"), QString("s3cr3t-value"));
    QCOMPARE(log.lines().size(), 1);
    // Exactly one line is logged for a successful lookup, and the value must not appear in it.
    QVERIFY(!log.lines().first().contains("s3cr3t"));
    qunsetenv("ZIM_TST_SECRET");
}

void TestUtils::variantsAndCStrings()
{
    QCOMPARE(Utils::variantsToStrings({1, "a", 2.5}), (QStringList{"1", "a", "2.5"}));
    // The array carries no length, so the null pointer at its end is what stops the reading. A
    // null pointer in place of the array gives an empty list.
    const char* list[] = {"a", "имя", nullptr};
    QCOMPARE(Utils::cStringsToList(list), (QStringList{"a", "имя"}));
    QVERIFY(Utils::cStringsToList(nullptr).isEmpty());
}

QTEST_GUILESS_MAIN(TestUtils)
#include "tst_utils.moc"
