#include "programdirlock.h"

#include "accessfailure.h"
#include "programdir.h"
#include "servicerunfiles.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const char* const kServerWord = "server";
const char* const kRestoreWord = "restore";

struct HolderNote
{
    qint64 pid = 0;
    ProgramDirLock::Holder holder = ProgramDirLock::Server;
};

// "<pid> <what>"; a file of an older program holds the pid alone, and only
// servers held it then.
HolderNote readHolder(int fd)
{
    char buffer[64] = {};
    const ssize_t size = ::pread(fd, buffer, sizeof buffer - 1, 0);
    HolderNote note;
    if (size <= 0)
        return note;
    const QList<QByteArray> words = QByteArray(buffer, int(size)).simplified().split(' ');
    note.pid = words.value(0).toLongLong();
    if (words.value(1) == kRestoreWord)
        note.holder = ProgramDirLock::Restore;
    return note;
}

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

ProgramDirLock::ProgramDirLock(const QString& serviceName, Holder holder)
    : m_serviceName(serviceName)
    , m_path(QDir(programDirectory()).absoluteFilePath(serviceName + QStringLiteral(".lock")))
    , m_ownHolder(holder)
{
}

ProgramDirLock::~ProgramDirLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool ProgramDirLock::tryLock()
{
    if (m_fd >= 0)
        return true;
    // Not inherited: programs the server starts (the archiver, the client
    // product's server) must not keep the directory locked after it ends.
    // Never through a link: the holder truncates and writes the file, and a
    // link would have a server or a restore run as root overwrite its target.
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    m_openError = fd < 0 ? errno : 0;
    if (fd < 0) {
        m_errorText = openFailure(m_openError);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        m_lockError = error;
        const HolderNote note = readHolder(fd);
        m_holderPid = note.pid;
        m_holder = note.holder;
        // The holder may not have written its pid yet.
        if (m_holderPid <= 0)
            m_holderPid = ServiceRunFiles(m_serviceName).livePid();
        m_heldElsewhere = error == EWOULDBLOCK;
        m_errorText = QStringLiteral("cannot lock %1: %2").arg(m_path, systemText(error));
        ::close(fd);
        return false;
    }
    const QByteArray note = QByteArray::number(qint64(::getpid())) + ' '
                            + (m_ownHolder == Restore ? kRestoreWord : kServerWord) + '\n';
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, note.constData(), size_t(note.size()), 0) != note.size()) {
        // The lock holds all the same; only the name of its holder is missing.
    }
    m_fd = fd;
    return true;
}

// A link is named as one: the system's words for it ("Too many levels of
// symbolic links") would send the administrator looking for a loop.
QString ProgramDirLock::openFailure(int error) const
{
    if (error == ELOOP && QFileInfo(m_path).isSymLink())
        return QStringLiteral("cannot open %1: it is a symbolic link (to %2), which the lock never follows; "
                              "remove the link")
            .arg(m_path, QFileInfo(m_path).symLinkTarget());
    return QStringLiteral("cannot open %1: %2")
        .arg(m_path, accessFailure(m_path, error, QFileInfo(m_path).absolutePath()));
}

bool ProgramDirLock::isHeldElsewhere() const
{
    return m_heldElsewhere;
}

qint64 ProgramDirLock::holderPid() const
{
    return m_holderPid;
}

ProgramDirLock::Holder ProgramDirLock::holder() const
{
    return m_holder;
}

QString ProgramDirLock::errorText() const
{
    return m_errorText;
}

int ProgramDirLock::openError() const
{
    return m_openError;
}

int ProgramDirLock::lockError() const
{
    return m_lockError;
}

QString ProgramDirLock::path() const
{
    return m_path;
}

QString ProgramDirLock::refusal() const
{
    if (!m_heldElsewhere)
        return m_errorText;
    return QStringLiteral("the program directory %1 is in use by the %2 with pid %3 (lock %4)")
        .arg(QDir::toNativeSeparators(programDirectory()),
             QLatin1String(m_holder == Restore ? "restore of a backup" : kServerWord))
        .arg(m_holderPid)
        .arg(m_path);
}
