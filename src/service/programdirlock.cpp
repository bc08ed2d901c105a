#include "programdirlock.h"

#include "programdir.h"
#include "servicerunfiles.h"

#include <QByteArray>
#include <QDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

qint64 readPid(int fd)
{
    char buffer[32] = {};
    const ssize_t size = ::pread(fd, buffer, sizeof buffer - 1, 0);
    return size > 0 ? QByteArray(buffer, int(size)).trimmed().toLongLong() : 0;
}

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

ProgramDirLock::ProgramDirLock(const QString& serviceName)
    : m_serviceName(serviceName)
    , m_path(QDir(programDirectory()).absoluteFilePath(serviceName + QStringLiteral(".lock")))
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
    const int fd = ::open(m_path.toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        m_errorText = QStringLiteral("cannot open %1: %2").arg(m_path, systemText(errno));
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        m_holderPid = readPid(fd);
        // The holder may not have written its pid yet.
        if (m_holderPid <= 0)
            m_holderPid = ServiceRunFiles(m_serviceName).livePid();
        m_heldElsewhere = error == EWOULDBLOCK;
        m_errorText = QStringLiteral("cannot lock %1: %2").arg(m_path, systemText(error));
        ::close(fd);
        return false;
    }
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) != pid.size()) {
        // The lock holds all the same; only the name of its holder is missing.
    }
    m_fd = fd;
    return true;
}

bool ProgramDirLock::isHeldElsewhere() const
{
    return m_heldElsewhere;
}

qint64 ProgramDirLock::holderPid() const
{
    return m_holderPid;
}

QString ProgramDirLock::errorText() const
{
    return m_errorText;
}

QString ProgramDirLock::path() const
{
    return m_path;
}
