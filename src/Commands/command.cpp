#include "command.h"

#include "pacedoutput.h"
#include "serversettings.h"
#include "zimpath.h"

#include <QByteArray>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A dynamic property of the connection's socket.
const char* const kBoundSessionProperty = "zimBoundSession";

// One lock for every command of every thread, so lines never interleave.
QMutex& commandLogMutex()
{
    static QMutex mutex;
    return mutex;
}

// The day's command log stays open from line to line: two lines a request
// would otherwise open and close it twice. It is opened afresh whenever the
// path names another file than the one open: a new day, another working
// folder, or a log that was moved or deleted (it is made again, as opening
// it for each line did). Every line is one write of its own, so a reader
// sees it at once. Used under commandLogMutex().
class CommandLogFile
{
public:
    ~CommandLogFile() { close(); }

    // A log that cannot be opened loses the line; the command goes on.
    void append(const QByteArray& path, const QByteArray& line)
    {
        struct stat named;
        if (m_fd < 0 || path != m_path || ::stat(path.constData(), &named) != 0 || named.st_dev != m_device
            || named.st_ino != m_inode)
            open(path);
        if (m_fd < 0)
            return;
        for (qint64 at = 0; at < line.size();) {
            const ssize_t written = ::write(m_fd, line.constData() + at, size_t(line.size() - at));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return;
            at += written;
        }
    }

private:
    void open(const QByteArray& path)
    {
        close();
        m_fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        struct stat opened;
        if (m_fd >= 0 && ::fstat(m_fd, &opened) != 0)
            close();
        if (m_fd < 0)
            return;
        m_path = path;
        m_device = opened.st_dev;
        m_inode = opened.st_ino;
    }

    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_path.clear();
    }

    int m_fd = -1;
    QByteArray m_path;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

// "hh:mm:ss.zzz" and "yyyyMMdd" of one reading of the clock, so a line
// written at midnight goes to the day its time stamp belongs to.
struct LocalStamp
{
    char time[16];
    char day[16];
};

LocalStamp localStamp()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    LocalStamp stamp;
    snprintf(stamp.time, sizeof stamp.time, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
             int(now.tv_nsec / 1000000));
    snprintf(stamp.day, sizeof stamp.day, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    return stamp;
}

void writeCommandLogLine(const LocalStamp& stamp, const QString& text)
{
    static CommandLogFile log;
    QMutexLocker locker(&commandLogMutex());
    const QByteArray path = QFile::encodeName(zimPath::getPath(zimPath::LogDir)) + "command_log_" + stamp.day + ".txt";
    QByteArray line = stamp.time;
    line += '\t';
    line += text.toLatin1();
    line += '\n';
    log.append(path, line);
}

} // namespace

Command::Command()
    : QObject(nullptr)
{
}

Command::~Command() = default;

void Command::refuse(const QString& reply)
{
    omitDoneLine();
    emit signalSendCmd(socket, reply);
}

QString Command::logName() const
{
    return QString::fromLatin1(metaObject()->className());
}

void Command::writeCommandLog(const QString& text)
{
    if (ServerSettings::getUseCommandLog())
        appendCommandLog(text);
}

void Command::appendCommandLog(const QString& text)
{
    // Written for the thread's owner (a request without a session, for its
    // address), once a second for each kind of line. A line written later
    // keeps the time it was logged at.
    const LocalStamp stamp = localStamp();
    const QString kind = QStringLiteral("command log ") + text.section(QLatin1Char('\t'), 0, 0);
    PacedOutput::Scope::write(kind, "lines",
                              [stamp, text](const QString& note) { writeCommandLogLine(stamp, text + note); });
}

void Command::bindSession(QIODevice* socket, const QString& sessionId)
{
    if (socket)
        socket->setProperty(kBoundSessionProperty, sessionId);
}

QString Command::boundSession(const QIODevice* socket)
{
    return socket ? socket->property(kBoundSessionProperty).toString() : QString();
}
