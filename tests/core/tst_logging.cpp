/*
 * Drives the logging functions of Utils and checks what reaches three outputs: the log file, the
 * error stream and the journal. Around each test, init() builds a fresh program directory, journal
 * sink and stderr capture, and cleanup() takes them down again. A test either calls
 * Utils::messageHandler directly with a finished line or installs it and logs through the LOG_
 * macros, then reads the outputs back. Tests of pacing inject a clock into PacedOutput, which is
 * shared state, so they put the clock back before their last checks.
 */
#include "journalsink.h"
#include "logging.h"
#include "pacedoutput.h"
#include "texts.h"

#include "stderrcapture.h"
#include "testfiles.h"
#include "testprogramdir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QMutex>
#include <QRegularExpression>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

class RecordingSink : public IJournalSink
{
public:
    void logErrorLine(const QString& text) override
    {
        {
            // The inner block ends the lock before onWrite runs. The callback may log again, from
            // this thread or another, which can come back into this method; QMutex is not
            // recursive, so holding it there would deadlock.
            QMutexLocker locker(&m_mutex);
            m_lines << text;
            // Notes how much the error stream held when the journal was called, or -1 if no
            // capture was set, so a test can tell which of the two outputs came first.
            m_stderrSizeAtCall << (m_capture ? m_capture->text().size() : -1);
        }
        if (onWrite)
            onWrite();
    }
    void logLostConnection(const SessionUserInfo&) override {}

    // Returns a copy taken under the lock, so a caller can go on reading it while other threads
    // add lines.
    QStringList lines() const
    {
        QMutexLocker locker(&m_mutex);
        return m_lines;
    }

    // Read without the lock, so it has to be set before the first line is logged.
    std::function<void()> onWrite;
    // Not owned; the test that sets it keeps the capture alive for as long as lines may arrive.
    const StderrCapture* m_capture = nullptr;
    QList<int> m_stderrSizeAtCall;

private:
    // Mutable so that the const lines() can lock it.
    mutable QMutex m_mutex;
    QStringList m_lines;
};

} // namespace

class TestLogging : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void logFileName();
    void routing_data();
    void routing();
    void journalIsWrittenBeforeErrorStream();
    void errorLineShape();
    void traceLinesGoToLogFile();
    void errorLineReachesJournalOnce();
    void journalWriteThatLogsCannotRecurse_data();
    void journalWriteThatLogsCannotRecurse();
    void otherThreadsStillReachJournalDuringWrite();
    void noJournalWithoutSink();
    void identicalWarningsArePaced_data();
    void identicalWarningsArePaced();
    void ownersLinesArePacedPerSite_data();
    void ownersLinesArePacedPerSite();
    void aBurstsLastLineIsWrittenOnceItHasEnded_data();
    void aBurstsLastLineIsWrittenOnceItHasEnded();
    void scopeOfAProvenPeersUser();
    void unjournalledScopeKeepsLinesFromTheJournal();
    void linesOfThreadsDoNotInterleave();
    void sharedLogFileIsRecreatedAfterOtherRunStops();
    void unopenableLogFileDropsLineOnly();
    void stopLogging();

private:
    // Keeps the handler that was in place so cleanup() can put it back. Calling it twice in one
    // test would overwrite m_previous with Utils::messageHandler itself.
    void installHandler() { m_previous = qInstallMessageHandler(Utils::messageHandler); m_installed = true; }

    // The log path as it stood before the first initLogFile() call; logFileName() checks it.
    QString m_outputLogPathBeforeInit;
    // Declared before m_stderr because the capture's file lies in this directory: members are
    // destroyed in reverse order, so the directory goes last here as it does in cleanup().
    std::unique_ptr<TestProgramDir> m_dir;
    std::unique_ptr<StderrCapture> m_stderr;
    std::unique_ptr<RecordingSink> m_sink;
    QtMessageHandler m_previous = nullptr;
    // Tells whether m_previous belongs to the current test. It is also cleared by a test that has
    // already restored the handler itself.
    bool m_installed = false;
};

// QtTest runs this once before the first init(), which is the only moment when the path has not
// yet been changed by initLogFile().
void TestLogging::initTestCase()
{
    m_outputLogPathBeforeInit = Utils::getLogFilePath();
}

void TestLogging::init()
{
    // Each test starts with no line paced.
    PacedOutput::setClock(nullptr);
    // The directory has to exist before the capture below, which opens its file inside it.
    m_dir = std::make_unique<TestProgramDir>();
    Utils::initLogFile();
    m_sink = std::make_unique<RecordingSink>();
    // The sink is registered as a raw pointer and stays owned by m_sink, so cleanup() unregisters
    // it before the next init() replaces the object.
    Utils::setJournalSink(m_sink.get());
    m_stderr = std::make_unique<StderrCapture>(m_dir->filePath("stderr.txt"));
}

void TestLogging::cleanup()
{
    // Restored only if this test installed the handler. Otherwise m_previous would be null or left
    // from an earlier test, and passing null would switch to Qt's default handler in place of
    // QtTest's own.
    if (m_installed)
        qInstallMessageHandler(m_previous);
    m_installed = false;
    // The capture ends before its directory is removed, and after the handler has been put back.
    m_stderr.reset();
    Utils::setJournalSink(nullptr);
    m_dir.reset();
}

void TestLogging::logFileName()
{
    QCOMPARE(m_outputLogPathBeforeInit, QString("output.log"));

    // init() has already called initLogFile(), so the directory is removed to prove that the call
    // creates it.
    QDir("log").removeRecursively();
    // The file name holds whole seconds only. A call at 10:00:05.700 yields the stamp
    // 10:00:05.000, which would lie before the real start; 999 ms earlier, at 10:00:04.701, the
    // lower bound holds.
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-999);
    Utils::initLogFile();
    const QDateTime after = QDateTime::currentDateTime();

    QVERIFY(QFileInfo("log").isDir());
    QCOMPARE(Utils::getLogFilePath(), g_logFilePath);
    const QRegularExpressionMatch match =
        QRegularExpression("^\\./log/storage_server_log-(\\d{4}\\.\\d\\d\\.\\d\\d-\\d\\d\\.\\d\\d\\.\\d\\d)\\.log$")
            .match(Utils::getLogFilePath());
    QVERIFY2(match.hasMatch(), qPrintable(Utils::getLogFilePath()));
    const QDateTime stamp = QDateTime::fromString(match.captured(1), "yyyy.MM.dd-hh.mm.ss");
    QVERIFY(stamp >= before && stamp <= after);
    // Nothing is written until the first trace.
    QVERIFY(!QFileInfo::exists(Utils::getLogFilePath()));
}

// Each row gives one message and the exact bytes expected in each output; an empty value means
// that output must get nothing.
void TestLogging::routing_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("logFile");
    QTest::addColumn<QByteArray>("errorStream");
    QTest::addColumn<QStringList>("journal");

    // The marker "E [" stands behind a quote, as in a header streamed as a QString, so the handler
    // has to find it there and not just at the very start.
    const QString error = "\"E [10:00:00.000] (f.cpp : 7)\" :FS_Err:  broken";
    const QString cyrillic = QString::fromUtf8("D трасса");
    // A NUL in the middle: the handler is expected to cut the text there, leaving "abc" in each
    // output that takes the line.
    const QString withNul = QString("abc") + QChar(0) + "def";

    QTest::newRow("debug") << int(QtDebugMsg) << "trace" << QByteArray("trace\n")
                           << QByteArray("Debug: trace\n") << QStringList();
    QTest::newRow("info is debug") << int(QtInfoMsg) << "note" << QByteArray("note\n")
                                   << QByteArray("Debug: note\n") << QStringList();
    QTest::newRow("debug utf-8") << int(QtDebugMsg) << cyrillic << (cyrillic.toUtf8() + "\n")
                                 << ("Debug: " + cyrillic.toUtf8() + "\n") << QStringList();
    QTest::newRow("plain warning") << int(QtWarningMsg) << "careful" << QByteArray()
                                   << QByteArray("Warning: careful\n") << QStringList();
    QTest::newRow("error line") << int(QtWarningMsg) << error << QByteArray()
                                << ("Warning: " + error.toUtf8() + "\n") << QStringList{error};
    // The same text as the row above, but only a warning is journalled; a critical message goes to
    // the error stream alone.
    QTest::newRow("critical with E [") << int(QtCriticalMsg) << error << QByteArray()
                                       << ("Critical: " + error.toUtf8() + "\n") << QStringList();
    QTest::newRow("debug cut at NUL") << int(QtDebugMsg) << withNul << QByteArray("abc\n")
                                      << QByteArray("Debug: abc\n") << QStringList();
    // "E [a" joined to "abc", NUL, "def" is cut to "E [aabc", and the journal gets the same cut
    // text as the error stream.
    QTest::newRow("error cut at NUL") << int(QtWarningMsg) << ("E [a" + withNul) << QByteArray()
                                      << QByteArray("Warning: E [aabc\n") << QStringList{"E [aabc"};
    // The marker lies behind the NUL, so the text must be cut before it is searched: the remaining
    // "abc" is no error line and stays out of the journal.
    QTest::newRow("E [ only after NUL") << int(QtWarningMsg) << (withNul + "E [") << QByteArray()
                                        << QByteArray("Warning: abc\n") << QStringList();
    // 99 is not a value of QtMsgType; such a message is dropped from all three outputs.
    QTest::newRow("unknown type") << 99 << "lost" << QByteArray() << QByteArray() << QStringList();
}

void TestLogging::routing()
{
    QFETCH(int, type);
    QFETCH(QString, message);
    QFETCH(QByteArray, logFile);
    QFETCH(QByteArray, errorStream);
    QFETCH(QStringList, journal);

    // Called directly rather than installed, so a row can pass a type and a text that the logging
    // macros would not produce.
    Utils::messageHandler(QtMsgType(type), QMessageLogContext(), message);

    QCOMPARE(readFile(Utils::getLogFilePath()), logFile);
    QCOMPARE(m_stderr->text(), errorStream);
    QCOMPARE(m_sink->lines(), journal);
}

void TestLogging::journalIsWrittenBeforeErrorStream()
{
    m_sink->m_capture = m_stderr.get();
    Utils::messageHandler(QtWarningMsg, QMessageLogContext(), "E [x]");
    // One journal call, made while the error stream still held 0 bytes. A -1 here would mean the
    // capture had not been set.
    QCOMPARE(m_sink->m_stderrSizeAtCall, QList<int>{0});
    QCOMPARE(m_stderr->text(), QByteArray("Warning: E [x]\n"));
}

void TestLogging::errorLineShape()
{
    installHandler();
    // This has to stay directly above the LOG_ERR statement, without even a comment between them:
    // the + 1 is the line number expected in the header.
    const int line = __LINE__ + 1;
    LOG_ERR << FS_ERR << "cannot open " << QString("dir/\"a\"\\b.txt") << 42;

    QCOMPARE(m_sink->lines().size(), 1);
    const QString text = m_sink->lines().first();
    // QDebug quotes a QString and escapes quotes and backslashes in it, so dir/"a"\b.txt is
    // written as "dir/\"a\"\\b.txt". The header is quoted for the same reason, while the char
    // literals and the number 42 are not.
    const QRegularExpression shape(
        "^\"E \\[(\\d\\d:\\d\\d:\\d\\d\\.\\d{3})\\] \\((.+) : (\\d+)\\)\" "
        ":FS_Err:  cannot open  \"dir/\\\\\"a\\\\\"\\\\\\\\b\\.txt\" 42$");
    const QRegularExpressionMatch match = shape.match(text);
    QVERIFY2(match.hasMatch(), qPrintable(text));
    QVERIFY(QTime::fromString(match.captured(1), "hh:mm:ss.zzz").isValid());
    // Named from the top of the source tree, never by the build machine's folders.
    QCOMPARE(match.captured(2), QString("tests/core/tst_logging.cpp"));
    QCOMPARE(match.captured(3).toInt(), line);
    // Error lines live in the journal, not in the log file.
    QVERIFY(!QFileInfo::exists(Utils::getLogFilePath()));
    QCOMPARE(m_stderr->text(), "Warning: " + text.toUtf8() + "\n");
}

void TestLogging::traceLinesGoToLogFile()
{
    installHandler();
    LOG_DBG << "zimPath" << 9 << QString("./bases/storage_db");
    LOG_DBG_DATED << "login";

    // Two lines, each ended by a newline, split into three pieces with the last one empty. A
    // missing final newline or an additional line would change that.
    const QList<QByteArray> lines = readFile(Utils::getLogFilePath()).split('\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines.at(2).isEmpty());
    QVERIFY2(QRegularExpression("^\"D \\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] \\(.+tst_logging\\.cpp : \\d+\\)\" "
                                "zimPath 9 \"\\./bases/storage_db\"$")
                 .match(QString::fromUtf8(lines.at(0)))
                 .hasMatch(),
             lines.at(0).constData());
    // The dated macro puts day, month and year before the time; the plain one above has the time
    // only.
    QVERIFY2(QRegularExpression("^\"D \\[\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] "
                                "\\(.+ : \\d+\\)\" login$")
                 .match(QString::fromUtf8(lines.at(1)))
                 .hasMatch(),
             lines.at(1).constData());
    QVERIFY(m_sink->lines().isEmpty());
}

void TestLogging::errorLineReachesJournalOnce()
{
    installHandler();
    LOG_ERR << DB_ERR << "query failed";
    LOG_ERR << "second";
    QCOMPARE(m_sink->lines().size(), 2);
    QVERIFY(m_sink->lines().at(0).contains(":DB_Err:  query failed"));
    QVERIFY(m_sink->lines().at(1).endsWith("\" second"));
}

void TestLogging::journalWriteThatLogsCannotRecurse_data()
{
    QTest::addColumn<bool>("throughLogger");
    // Counts the "Warning: " prefixes after the first error. Through the logger only the outer
    // message passes the handler, giving 1; a direct call runs the handler a second time, giving
    // 2.
    QTest::addColumn<int>("handledWarnings");
    // Qt's logger passes a message logged from within the handler straight to
    // the error stream; a journal that calls the handler itself gets no such help.
    QTest::newRow("journal logs an error line") << true << 1;
    QTest::newRow("journal calls the handler") << false << 2;
}

void TestLogging::journalWriteThatLogsCannotRecurse()
{
    QFETCH(bool, throughLogger);
    QFETCH(int, handledWarnings);
    installHandler();
    // Runs inside the sink's write, so each line that reaches the journal causes another error.
    // Without a guard in the handler this would recurse without end.
    m_sink->onWrite = [throughLogger] {
        if (throughLogger)
            LOG_ERR << DB_ERR << "journal write failed";
        else
            Utils::messageHandler(QtWarningMsg, QMessageLogContext(), "\"E [x]\" journal write failed");
    };

    LOG_ERR << "first";
    // Only "first" was journalled; the error raised during its write was kept out on either path.
    QCOMPARE(m_sink->lines().size(), 1);
    // The journal's own error still reaches the error stream.
    const QByteArray errors = m_stderr->text();
    QCOMPARE(errors.count("Warning: "), handledWarnings);
    QVERIFY(errors.contains("journal write failed"));

    // The guard is released again afterwards.
    LOG_ERR << "later";
    QCOMPARE(m_sink->lines().size(), 2);
}

// The guard against recursion must hold for the writing thread alone. The other thread is joined
// from within the write, so a lock held by the handler across the journal call would hang this
// test.
void TestLogging::otherThreadsStillReachJournalDuringWrite()
{
    installHandler();
    bool nested = false;
    m_sink->onWrite = [&nested] {
        // The other thread's line runs this callback too; without the flag each write would start
        // a further thread. Starting and joining the thread orders the accesses, so a plain bool
        // is enough.
        if (nested)
            return;
        nested = true;
        std::thread other([] { LOG_ERR << "from another thread"; });
        other.join();
    };
    LOG_ERR << "main";
    QCOMPARE(m_sink->lines().size(), 2);
    QVERIFY(m_sink->lines().at(1).endsWith("from another thread"));
}

void TestLogging::noJournalWithoutSink()
{
    Utils::setJournalSink(nullptr);
    QCOMPARE(Utils::journalSink(), nullptr);
    Utils::messageHandler(QtWarningMsg, QMessageLogContext(), "E [x]");
    QCOMPARE(m_stderr->text(), QByteArray("Warning: E [x]\n"));
    // With the sink back in place the list is still empty: the line logged meanwhile was not kept
    // for later delivery.
    Utils::setJournalSink(m_sink.get());
    QCOMPARE(Utils::journalSink(), m_sink.get());
    QVERIFY(m_sink->lines().isEmpty());
}

void TestLogging::identicalWarningsArePaced_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QList<qint64>>("times");
    QTest::addColumn<QByteArray>("errorStream");
    QTest::addColumn<int>("journalled");

    // The time in the header is the only part that differs between the five lines, so they count
    // as the same failure.
    const QString failure = "\"E [%1] (sqlutils.cpp : 9)\" :DB_Err: INSERT failed: disk full";
    const QStringList five{failure.arg("10:00:00.001"), failure.arg("10:00:00.200"), failure.arg("10:00:00.400"),
                           failure.arg("10:00:00.600"), failure.arg("10:00:01.002")};
    QTest::newRow("within a second, whatever the time in the header")
        << QStringList(five.mid(0, 4)) << QList<qint64>{0, 200, 400, 600}
        << ("Warning: " + five.at(0).toUtf8() + "\n") << 1;
    // The line at 0 is written, those at 200, 400 and 600 are left out, and the one at 1001
    // carries the count 3. The injected clock decides, not the time in the header, which reads
    // 1.002 s.
    QTest::newRow("the next second's line counts those left out")
        << five << QList<qint64>{0, 200, 400, 600, 1001}
        << ("Warning: " + five.at(0).toUtf8() + "\nWarning: " + five.at(4).toUtf8()
            + " (3 more such lines left out)\n")
        << 2;
    // Differs from the failure in its text only; the next one differs in its source file only.
    // Either is enough to be paced apart.
    const QString other = "\"E [10:00:00.002] (sqlutils.cpp : 9)\" :DB_Err: UPDATE failed: disk full";
    const QString elsewhere = "\"E [10:00:00.003] (sqlcommand.cpp : 9)\" :DB_Err: INSERT failed: disk full";
    // Has no :DB_Err: mark, and outside an owner's scope such a line is not paced even when
    // repeated after 1 ms.
    const QString refusal = "\"E [10:00:00.004] (localserver.cpp : 9)\" connection refused";
    QTest::newRow("not a database error, each written")
        << QStringList{refusal, refusal} << QList<qint64>{0, 1}
        << ("Warning: " + refusal.toUtf8() + "\nWarning: " + refusal.toUtf8() + "\n") << 2;
    QTest::newRow("other text or site, each written")
        << QStringList{five.at(0), other, elsewhere} << QList<qint64>{0, 1, 2}
        << ("Warning: " + five.at(0).toUtf8() + "\nWarning: " + other.toUtf8() + "\nWarning: "
            + elsewhere.toUtf8() + "\n")
        << 3;
}

// A database failure that repeats as fast as the server runs writes one line
// a second to the error stream and the journal, with the count of those left
// out.
void TestLogging::identicalWarningsArePaced()
{
    QFETCH(QStringList, lines);
    QFETCH(QList<qint64>, times);
    QFETCH(QByteArray, errorStream);
    QFETCH(int, journalled);
    qint64 now = 0;
    PacedOutput::setClock([&now] { return now; });
    for (int i = 0; i < lines.size(); ++i) {
        now = times.at(i);
        Utils::messageHandler(QtWarningMsg, QMessageLogContext(), lines.at(i));
    }
    // The clock refers to the local variable now, so it is removed before the checks: a failing
    // QCOMPARE returns from the function at once.
    PacedOutput::setClock(nullptr);

    QCOMPARE(m_stderr->text(), errorStream);
    QCOMPARE(m_sink->lines().size(), journalled);
}

namespace {

// One line a peer's request makes a site write, at a time of the clock.
struct OwnedLine
{
    // As returned by PacedOutput::ofPeer(), or empty for a line outside an owner's scope.
    QString owner;
    // A QtMsgType, cast back when the line is handed to the handler.
    int type;
    QString text;
    // Milliseconds on the injected clock.
    qint64 time;
};

} // namespace

// Lets QtTest store the list in a data column. It has to stand at global scope and before the
// first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(QList<OwnedLine>)

void TestLogging::ownersLinesArePacedPerSite_data()
{
    QTest::addColumn<QList<OwnedLine>>("lines");
    QTest::addColumn<QByteArray>("errorStream");
    QTest::addColumn<int>("journalled");

    const QString peer = PacedOutput::ofPeer(QHostAddress("127.0.0.7"));
    const QString other = PacedOutput::ofPeer(QHostAddress("127.0.0.8"));
    const QString refusal = "\"E [10:00:00.%1] (src/Transfer/filesenderbysessionid.cpp : 77)\" session not found!";
    const QString closed = "\"E [10:00:00.000] (src/Transfer/datatransfer.cpp : 9)\" no opening frame in time";
    const QString trace = "\"D [10:00:00.000] (src/SOAPServer/serverthread.cpp : 9)\" SOAP incoming connection";
    QList<OwnedLine> burst;
    for (int i = 0; i < 20; ++i)
        burst << OwnedLine{peer, QtWarningMsg, refusal.arg(i, 3, 10, QChar('0')), i * 10};
    const QByteArray first = "Warning: " + burst.first().text.toUtf8() + "\n";

    QTest::newRow("a burst of one address, whatever the time in the header") << burst << first << 1;
    // Of the twenty lines the first was written and 19 left out; the line at 1200 falls past that
    // second and takes their count.
    QTest::newRow("the next second's line counts those left out")
        << (burst + QList<OwnedLine>{{peer, QtWarningMsg, refusal.arg(999), 1200}})
        << (first + "Warning: " + refusal.arg(999).toUtf8() + " (19 more such lines left out)\n") << 2;
    QTest::newRow("each address on its own")
        << QList<OwnedLine>{burst.at(0), {other, QtWarningMsg, burst.at(1).text, 10}}
        << (first + "Warning: " + burst.at(1).text.toUtf8() + "\n") << 2;
    QTest::newRow("each site on its own") << QList<OwnedLine>{burst.at(0), {peer, QtWarningMsg, closed, 10}}
                                          << (first + "Warning: " + closed.toUtf8() + "\n") << 2;
    // Both are traces, so the journal expects 0 lines; the second, 500 ms after the first, is left
    // out of the error stream.
    QTest::newRow("trace lines too")
        << QList<OwnedLine>{{peer, QtDebugMsg, trace, 0}, {peer, QtDebugMsg, trace, 500}}
        << ("Debug: " + trace.toUtf8() + "\n") << 0;
    QTest::newRow("outside a scope, every line")
        << QList<OwnedLine>{{QString(), QtWarningMsg, closed, 0}, {QString(), QtWarningMsg, closed, 10}}
        << ("Warning: " + closed.toUtf8() + "\nWarning: " + closed.toUtf8() + "\n") << 2;
}

// What a peer without a session, or a user's refusals, make the server write
// comes once a second for each site, with the count of those left out, to
// the error stream and the journal alike.
void TestLogging::ownersLinesArePacedPerSite()
{
    QFETCH(QList<OwnedLine>, lines);
    QFETCH(QByteArray, errorStream);
    QFETCH(int, journalled);
    qint64 now = 0;
    PacedOutput::setClock([&now] { return now; });
    for (const OwnedLine& line : lines) {
        now = line.time;
        // A new scope for each line: what has been written for an owner must outlast the scope, or
        // no line of a burst would be left out.
        const PacedOutput::Scope scope(line.owner);
        Utils::messageHandler(QtMsgType(line.type), QMessageLogContext(), line.text);
    }
    PacedOutput::setClock(nullptr);

    QCOMPARE(m_stderr->text(), errorStream);
    QCOMPARE(m_sink->lines().size(), journalled);
}

void TestLogging::aBurstsLastLineIsWrittenOnceItHasEnded_data()
{
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QString>("line");
    // True to flush with flushAll() while the second still runs, false to wait for flushEnded() to
    // find it over.
    QTest::addColumn<bool>("atStop");
    const QString refusal = "\"E [10:00:00.%1] (src/Transfer/filesenderbysessionid.cpp : 77)\" session not found!";
    const QString failure = "\"E [10:00:00.%1] (sqlutils.cpp : 9)\" :DB_Err: INSERT failed: disk full";
    const QString peer = PacedOutput::ofPeer(QHostAddress("127.0.0.7"));
    QTest::newRow("a peer's, once ended") << peer << refusal << false;
    QTest::newRow("a peer's, at the stop") << peer << refusal << true;
    QTest::newRow("a database error, once ended") << QString() << failure << false;
}

// The last line of a burst is written by the flush, with the count of those
// before it, to the error stream and the journal alike: a count never waits
// for a line that may never come.
void TestLogging::aBurstsLastLineIsWrittenOnceItHasEnded()
{
    QFETCH(QString, owner);
    QFETCH(QString, line);
    QFETCH(bool, atStop);
    qint64 now = 0;
    PacedOutput::setClock([&now] { return now; });
    for (int i = 0; i < 3; ++i) {
        // Times 0, 10 and 20: the first line is written at once, the second only counted and the
        // third held as the latest.
        now = i * 10;
        const PacedOutput::Scope scope(owner);
        Utils::messageHandler(QtWarningMsg, QMessageLogContext(), line.arg(i, 3, 10, QChar('0')));
    }
    const QByteArray first = "Warning: " + line.arg(0, 3, 10, QChar('0')).toUtf8() + "\n";
    QCOMPARE(m_stderr->text(), first);
    now = 500;
    // At 500 the second that began at 0 is not over, so flushEnded() must write nothing yet, while
    // flushAll() writes the held line regardless.
    atStop ? PacedOutput::flushAll() : PacedOutput::flushEnded();
    if (!atStop) {
        QCOMPARE(m_stderr->text(), first);
        now = 1001;
        PacedOutput::flushEnded();
    }
    PacedOutput::setClock(nullptr);

    // The note says 1, not 2: the held third line is itself written, so only the second is left
    // out.
    const QString last = line.arg(2, 3, 10, QChar('0')) + " (1 more such lines left out)";
    QCOMPARE(m_stderr->text(), first + "Warning: " + last.toUtf8() + "\n");
    QCOMPARE(m_sink->lines(), (QStringList{line.arg(0, 3, 10, QChar('0')), last}));
}

// Once its peer has proven itself the thread's error lines are its user's,
// paced for him: a request of his that names what does not exist fails the
// same way each time. An inner scope's end gives the outer one back, and the
// outermost's end the thread's own.
void TestLogging::scopeOfAProvenPeersUser()
{
    installHandler();
    // The clock stands still at 0, so all that follows falls within one second and each owner gets
    // one line at most from the site below.
    PacedOutput::setClock([] { return 0; });
    // One lambda gives all calls the same source line. Separate LOG_ERR statements would be
    // separate sites, each paced on its own.
    const auto refuse = [] { LOG_ERR << "refused"; };
    {
        const PacedOutput::Scope connection(PacedOutput::ofPeer(QHostAddress("127.0.0.9")));
        {
            const PacedOutput::Scope user(PacedOutput::ofUser(5));
            refuse();
            refuse();
        }
        refuse();
        refuse();
        // One line for user 5 and one for the address, whose scope is in force again after the
        // inner block.
        QCOMPARE(m_sink->lines().size(), 2);
        // Changes the owner within the running scope rather than opening a new one. User 6 has
        // written nothing yet, so the first of the three calls below passes and the total becomes
        // 3.
        PacedOutput::Scope::becomeUser(6);
        QVERIFY(!PacedOutput::Scope::pacesLines(false));
        for (int i = 0; i < 3; ++i)
            refuse();
        QCOMPARE(m_sink->lines().size(), 3);
    }
    QVERIFY(!PacedOutput::Scope::pacesLines(true));
    for (int i = 0; i < 3; ++i)
        refuse();
    // Outside a scope nothing is left out: three more lines on top of the 3 so far.
    QCOMPARE(m_sink->lines().size(), 6);
    PacedOutput::setClock(nullptr);
}

// The failures of the journal's own store are logged but kept from the
// journal, on this thread and while the scope lives only.
void TestLogging::unjournalledScopeKeepsLinesFromTheJournal()
{
    installHandler();
    {
        // Scopes nest: the end of the inner one must not lift the outer one, so "the store fails"
        // is still kept out of the journal.
        Utils::UnjournalledScope outer;
        {
            Utils::UnjournalledScope inner;
        }
        LOG_ERR << "the store fails";
        std::thread other([] { LOG_ERR << "another thread"; });
        other.join();
    }
    LOG_ERR << "after the scope";

    // Two lines out of three: the one from the other thread and the one after the scope. The third
    // is found on the error stream only.
    QCOMPARE(m_sink->lines().size(), 2);
    QVERIFY(m_sink->lines().at(0).endsWith("another thread"));
    QVERIFY(m_sink->lines().at(1).endsWith("after the scope"));
    QVERIFY(m_stderr->text().contains("the store fails"));
}

// Lines longer than the C library's own buffer (8 KiB) too: each is written
// whole, on the error stream as in the log file.
void TestLogging::linesOfThreadsDoNotInterleave()
{
    const int threadCount = 4;
    const int linesPerThread = 200;
    const int length = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([t, length] {
            // The warnings carry the program's own header, as its error lines
            // do: a library's repeated line would be paced.
            const QString fill(length, QChar('a' + t));
            // Odd threads send warnings, even ones traces. mid(3) makes room for the three
            // characters of the marker, so both kinds are exactly 20000 characters long.
            const QString line = t % 2 ? QStringLiteral("E [") + fill.mid(3) : fill;
            for (int i = 0; i < linesPerThread; ++i)
                Utils::messageHandler(t % 2 ? QtWarningMsg : QtDebugMsg, QMessageLogContext(), line);
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    QList<QByteArray> logged = readFile(Utils::getLogFilePath()).split('\n');
    QVERIFY(logged.takeLast().isEmpty());
    // Only the two trace threads write to the log file: 2 * 200 = 400 lines.
    QCOMPARE(logged.size(), threadCount / 2 * linesPerThread);
    for (const QByteArray& line : qAsConst(logged)) {
        QCOMPARE(line.size(), length);
        // All characters equal the first one; a piece of another thread's line would bring in
        // another letter.
        QCOMPARE(line.count(line.at(0)), length);
    }
    QList<QByteArray> written = m_stderr->text().split('\n');
    QVERIFY(written.takeLast().isEmpty());
    QCOMPARE(written.size(), threadCount * linesPerThread);
    static const QRegularExpression whole(QStringLiteral("^(Debug: a+|Warning: E \\[b+|Debug: c+|Warning: E \\[d+)$"));
    for (const QByteArray& line : qAsConst(written)) {
        QVERIFY2(whole.match(QString::fromLatin1(line)).hasMatch(), line.left(80).constData());
        // The prefixes "Debug: " and "Warning: " are 7 and 9 bytes, so a whole line has 20007 or
        // 20009.
        QCOMPARE(line.size(), line.startsWith("Debug") ? 7 + length : 9 + length);
    }
}

void TestLogging::sharedLogFileIsRecreatedAfterOtherRunStops()
{
    Utils::appendToLogFile("one");
    // The other run of the same second stops and deletes the shared file.
    QVERIFY(QFile::remove(Utils::getLogFilePath()));
    // The append has to create the file anew. Writing through a handle kept open from the first
    // call would go to the deleted file, and nothing would be found at the path.
    Utils::appendToLogFile("two");
    QCOMPARE(readFile(Utils::getLogFilePath()), QByteArray("two\n"));
}

void TestLogging::unopenableLogFileDropsLineOnly()
{
    // A directory at the log file's own path makes opening it for writing fail, whatever rights
    // the test runs with.
    QVERIFY(QDir().mkpath(Utils::getLogFilePath()));
    Utils::messageHandler(QtDebugMsg, QMessageLogContext(), "trace");
    QCOMPARE(m_stderr->text(), QByteArray("Debug: trace\n"));
    QVERIFY(QFileInfo(Utils::getLogFilePath()).isDir());
}

void TestLogging::stopLogging()
{
    installHandler();
    LOG_DBG << "before";
    QVERIFY(QFileInfo::exists(Utils::getLogFilePath()));

    // Deletes the log file and takes the handler out, so the trace and the error below reach
    // neither a new log file nor the journal.
    Utils::stopLogging();
    QVERIFY(!QFileInfo::exists(Utils::getLogFilePath()));
    qDebug() << "after";
    LOG_ERR << "after";
    QVERIFY(!QFileInfo::exists(Utils::getLogFilePath()));
    QVERIFY(m_sink->lines().isEmpty());
    QVERIFY(m_stderr->text().contains("after"));

    // Installing a handler returns the one it replaces, which is the way to see what stopLogging()
    // left in place. The flag is cleared since cleanup() then has nothing to restore.
    QtMessageHandler current = qInstallMessageHandler(m_previous);
    m_installed = false;
    QVERIFY(current != Utils::messageHandler);
    // Stopping again with the file already gone is harmless.
    Utils::stopLogging();
    // The second stop may change the installed handler again, and with m_installed cleared
    // cleanup() would not put the earlier one back.
    qInstallMessageHandler(m_previous);
}

// Runs the slots on a QCoreApplication, without a display. The moc file is included after it
// because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestLogging)
#include "tst_logging.moc"
