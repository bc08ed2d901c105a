#include "logging.h"

#include "pacedoutput.h"
#include "texts.h"
#include "zimpath.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<IJournalSink*> g_journalSink{nullptr};

// Whole lines only: appends from different threads must not interleave.
QMutex g_logFileMutex;

// Set while this thread hands an error line to the journal, or logs the
// failure of the journal's own store. A journal write that fails logs an
// error line of its own; without this flag that line would go back to the
// journal, fail again, and recurse until the stack runs out.
thread_local bool t_unjournalled = false;

void journalErrorLine(const QString& text)
{
    if (t_unjournalled)
        return;
    IJournalSink* sink = g_journalSink.load();
    if (!sink)
        return;
    Utils::UnjournalledScope scope;
    sink->logErrorLine(text);
}

// The header's time ("E [10:00:00.000] (file : line)") differs on every line.
QString withoutTime(const QString& line)
{
    const int open = line.indexOf(QLatin1String("E ["));
    const int close = open < 0 ? -1 : line.indexOf(QLatin1Char(']'), open);
    return close < 0 ? line : line.left(open + 3) + line.mid(close);
}

// Where a line was logged: its header without the time ("D [] (file :
// line)"), or the whole line when it has none.
QString siteOf(const QString& line)
{
    const int open = line.indexOf(QLatin1Char('['));
    const int close = open < 0 ? -1 : line.indexOf(QLatin1Char(']'), open);
    const int end = close < 0 ? -1 : line.indexOf(QLatin1Char(')'), close);
    return end < 0 ? line : line.left(open + 1) + line.mid(close, end - close + 1);
}

// One line to the error stream in one call: a call holds the stream's lock
// until the line is out, where a formatted print of a line longer than the
// C library's buffer writes its pieces as they are made, between the pieces
// of another thread's line.
void writeErrorStream(const char* prefix, const QByteArray& utf8)
{
    QByteArray line;
    line.reserve(int(std::strlen(prefix)) + utf8.size() + 1);
    line += prefix;
    line += utf8;
    line += '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
}

// Not the program's own line (no "E [" or "D [" header): Qt's, or GLib's
// (GlibMessages), which may repeat at each turn of an event loop, as one that
// cannot poll does, as fast as the loop turns.
bool fromLibrary(const QString& line)
{
    const QStringRef head = line.leftRef(4);
    return !head.contains(QLatin1String("E [")) && !head.contains(QLatin1String("D ["));
}

// A line that has passed its pacing, or needs none, to its outputs.
// journalled: false for a line logged while its thread kept its lines from
// the journal, written later by another thread.
void writeLine(QtMsgType type, const QString& line, bool journalled)
{
    const QByteArray utf8 = line.toUtf8();
    switch (type) {
    case QtDebugMsg:
    case QtInfoMsg:
        Utils::appendToLogFile(utf8.constData());
        writeErrorStream("Debug: ", utf8);
        break;
    case QtWarningMsg:
        if (journalled && line.contains(QLatin1String("E [")))
            journalErrorLine(line);
        writeErrorStream("Warning: ", utf8);
        break;
    case QtCriticalMsg:
        writeErrorStream("Critical: ", utf8);
        break;
    case QtFatalMsg:
        writeErrorStream("Fatal: ", utf8);
        abort();
    }
}

} // namespace

namespace Utils {

UnjournalledScope::UnjournalledScope()
    : m_outer(t_unjournalled)
{
    t_unjournalled = true;
}

UnjournalledScope::~UnjournalledScope()
{
    t_unjournalled = m_outer;
}

void setJournalSink(IJournalSink* sink)
{
    g_journalSink.store(sink);
}

IJournalSink* journalSink()
{
    return g_journalSink.load();
}

PacedLine::PacedLine(const QString& owner, const QString& kind)
    : m_owner(owner)
    , m_kind(kind)
    , m_stream(&m_text)
{
}

// The line may be written later, on the flushing thread: the writer holds
// its text. Written, it is not paced again for the owner of the thread that
// writes it.
PacedLine::~PacedLine()
{
    QString line = m_text;
    if (line.endsWith(QLatin1Char(' ')))
        line.chop(1);
    PacedOutput::write(m_owner, m_kind, "lines", [line](const QString& note) {
        const PacedOutput::Scope unowned{QString()};
        QMessageLogger().warning().noquote() << line + note;
    });
}

void initLogFile()
{
    zimPath::makePath(zimPath::LogDir);
    g_logFilePath = zimPath::getPath(zimPath::LogDir)
                    + QStringLiteral("storage_server_log-%1.log")
                          .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy.MM.dd-hh.mm.ss")));
}

// A line logged for someone else (a peer without a session, a user's
// refused request) is written once a second for each site that logs it: a
// peer that sends as fast as it can must not grow the log, the error stream
// and the access journal as fast. Identical database errors (the same site
// and text, whatever their time) are written once a second too: a store
// that fails every write (a full disk) must not flood them either. Each
// written line says how many like it were left out. Other lines are paced,
// where they need it, by their own writers.
void messageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // Every output ends at the first NUL of the message.
    const int nul = message.indexOf(QChar(0));
    const QString line = nul < 0 ? message : message.left(nul);
    const bool journalled = !t_unjournalled;
    const auto writer = [type, line, journalled](const QString& note) { writeLine(type, line + note, journalled); };
    const bool owned = (type == QtDebugMsg || type == QtInfoMsg || type == QtWarningMsg)
                       && PacedOutput::Scope::pacesLines(type == QtWarningMsg);
    if (owned)
        PacedOutput::write(PacedOutput::Scope::owner(), siteOf(line), "lines", writer);
    else if (type == QtWarningMsg && line.contains(QLatin1String(DB_ERR)))
        PacedOutput::write(QString(), withoutTime(line), "lines", writer);
    else if ((type == QtWarningMsg || type == QtCriticalMsg) && fromLibrary(line))
        PacedOutput::write(QString(), line, "lines", writer);
    else
        writeLine(type, line, journalled);
}

// The line and its end in one write, so that no other writer of the file
// (another run started within the same second) comes between them.
void appendToLogFile(const char* utf8Line)
{
    QByteArray line(utf8Line);
    line += '\n';
    QMutexLocker locker(&g_logFileMutex);
    QFile file(g_logFilePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered))
        return;
    file.write(line);
}

QString getLogFilePath()
{
    return g_logFilePath;
}

void stopLogging()
{
    qInstallMessageHandler(nullptr);
    QMutexLocker locker(&g_logFileMutex);
    QFile::remove(g_logFilePath);
}

// Every file is compiled from the same folder as this one, so what precedes
// "src/logging.cpp" here precedes the tree's own path in every file's name.
const char* sourceFileName(const char* file)
{
    static const std::size_t rootLength = [] {
        const char* own = __FILE__;
        const std::size_t length = std::strlen(own);
        const std::size_t tail = std::strlen("src/logging.cpp");
        return length >= tail ? length - tail : 0;
    }();
    if (std::strncmp(file, __FILE__, rootLength) != 0)
        return file;
    return file + rootLength;
}

} // namespace Utils
