#include "command.h"

#include "serversettings.h"
#include "zimpath.h"

#include <QDate>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QTime>

namespace {

// A dynamic property of the connection's socket.
const char* const kBoundSessionProperty = "zimBoundSession";

// One lock for every command of every thread, so lines never interleave.
QMutex& commandLogMutex()
{
    static QMutex mutex;
    return mutex;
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
    if (!ServerSettings::getUseCommandLog())
        return;
    QMutexLocker locker(&commandLogMutex());
    const QString path = zimPath::getPath(zimPath::LogDir)
                         + QStringLiteral("command_log_%1.txt")
                               .arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd")));
    QFile file(path);
    // A log that cannot be opened loses the line; the command goes on.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    const QString line = QStringLiteral("%1\t%2\n")
                             .arg(QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")), text);
    file.write(line.toLatin1());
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
