#include "logging.h"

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

// Set while this thread hands an error line to the journal. A journal write
// that fails logs an error line of its own; without this guard that line would
// go back to the journal, fail again, and recurse until the stack runs out.
thread_local bool t_inJournalWrite = false;

class JournalWriteGuard
{
public:
    JournalWriteGuard() { t_inJournalWrite = true; }
    ~JournalWriteGuard() { t_inJournalWrite = false; }
    JournalWriteGuard(const JournalWriteGuard&) = delete;
    JournalWriteGuard& operator=(const JournalWriteGuard&) = delete;
};

void journalErrorLine(const QString& text)
{
    if (t_inJournalWrite)
        return;
    IJournalSink* sink = g_journalSink.load();
    if (!sink)
        return;
    JournalWriteGuard guard;
    sink->logErrorLine(text);
}

} // namespace

namespace Utils {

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
        const QString line = QString::fromUtf8(text);
        if (line.contains(QLatin1String("E [")))
            journalErrorLine(line);
        fprintf(stderr, "Warning: %s\n", text);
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
