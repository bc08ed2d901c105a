#include "logging.h"

#include "linepacer.h"
#include "texts.h"
#include "zimpath.h"

#include <QFile>
#include <QHash>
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

// Identical database errors (the same site and text, whatever their time)
// are written once a second with the count of those left out: a store that
// fails every write (a full disk) must not flood the error stream, the
// system journal that keeps it and the access journal. Other lines are
// paced, where they need it, by their own writers.
class PacedWarnings
{
public:
    // False when the line is left out; otherwise the line to write, with the
    // count of its like left out since its last writing.
    bool pace(QString* line)
    {
        const QString key = withoutTime(*line);
        int skipped = 0;
        {
            QMutexLocker locker(&m_mutex);
            const qint64 now = m_clock ? m_clock() : LinePacer::monotonicNow();
            if (m_lines.size() >= kMaxLinesHeld)
                forgetQuiet(now);
            if (!m_lines[key].mayWrite(&skipped, now))
                return false;
        }
        if (skipped > 0)
            *line += QStringLiteral(" (%1 more such lines left out)").arg(skipped);
        return true;
    }

    void setClock(Utils::LogPacingClock clock)
    {
        QMutexLocker locker(&m_mutex);
        m_clock = std::move(clock);
        m_lines.clear();
    }

private:
    static constexpr int kMaxLinesHeld = 1024;

    // The header's time ("E [10:00:00.000] (file : line)") differs on every line.
    static QString withoutTime(const QString& line)
    {
        const int open = line.indexOf(QLatin1String("E ["));
        const int close = open < 0 ? -1 : line.indexOf(QLatin1Char(']'), open);
        return close < 0 ? line : line.left(open + 3) + line.mid(close);
    }

    void forgetQuiet(qint64 now)
    {
        for (auto it = m_lines.begin(); it != m_lines.end();)
            it = it->isQuiet(now) ? m_lines.erase(it) : it + 1;
    }

    QMutex m_mutex;
    Utils::LogPacingClock m_clock;
    QHash<QString, LinePacer> m_lines;
};

// Never destroyed: threads still log while the process ends, after the
// statics are gone.
PacedWarnings& pacedWarnings()
{
    static auto* warnings = new PacedWarnings;
    return *warnings;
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

void setLogPacingClock(LogPacingClock clock)
{
    pacedWarnings().setClock(std::move(clock));
}

void setJournalSink(IJournalSink* sink)
{
    g_journalSink.store(sink);
}

IJournalSink* journalSink()
{
    return g_journalSink.load();
}

void initLogFile()
{
    zimPath::makePath(zimPath::LogDir);
    g_logFilePath = zimPath::getPath(zimPath::LogDir)
                    + QStringLiteral("storage_server_log-%1.log")
                          .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy.MM.dd-hh.mm.ss")));
}

void messageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    const QByteArray utf8 = message.toUtf8();
    // Every output ends at the first NUL of the message.
    const char* text = utf8.constData();

    switch (type) {
    case QtDebugMsg:
    case QtInfoMsg:
        appendToLogFile(text);
        fprintf(stderr, "Debug: %s\n", text);
        break;
    case QtWarningMsg: {
        QString line = QString::fromUtf8(text);
        if (line.contains(QLatin1String(DB_ERR)) && !pacedWarnings().pace(&line))
            break;
        if (line.contains(QLatin1String("E [")))
            journalErrorLine(line);
        fprintf(stderr, "Warning: %s\n", line.toUtf8().constData());
        break;
    }
    case QtCriticalMsg:
        fprintf(stderr, "Critical: %s\n", text);
        break;
    case QtFatalMsg:
        fprintf(stderr, "Fatal: %s\n", text);
        abort();
    }
}

void appendToLogFile(const char* utf8Line)
{
    QMutexLocker locker(&g_logFileMutex);
    QFile file(g_logFilePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return;
    file.write(utf8Line, qstrlen(utf8Line));
    file.write("\n", 1);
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
