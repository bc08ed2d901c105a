/*
 * Holds one descriptor to a nameless file and moves bytes by explicit offset, so appending and
 * reading share no file position. open must succeed first; append then extends the text at m_size,
 * read copies ranges below m_size, and release punches holes from m_released onwards. A failed
 * open, append or read puts its reason in *failure, while a failed release only ends further
 * releasing.
 */
#include "answerspool.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

namespace {

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

AnswerSpool::~AnswerSpool()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool AnswerSpool::open(const QString& folder, QString* failure, Naming naming)
{
    if (!QDir().mkpath(folder)) {
        *failure = QStringLiteral("cannot make the folder %1").arg(QDir::toNativeSeparators(folder));
        return false;
    }
    const QByteArray path = QFile::encodeName(QDir(folder).absolutePath());
    if (naming == Naming::Unnamed) {
        m_fd = ::open(path.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        // Refused by the file system or the kernel, not for want of room or
        // rights: the named form works there.
        if (m_fd < 0 && errno != EOPNOTSUPP && errno != EISDIR) {
            *failure = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(folder), systemReason(errno));
            return false;
        }
    }
    if (m_fd < 0) {
        QByteArray name = path + "/soap-answer-XXXXXX";
        m_fd = ::mkostemp(name.data(), O_CLOEXEC);
        // mkostemp writes the chosen name over the X's, so unlink must use the same buffer.
        if (m_fd < 0 || ::unlink(name.constData()) != 0) {
            *failure = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(folder), systemReason(errno));
            // Closed only after the reason is built, as close may change errno.
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = -1;
            return false;
        }
    }
    m_size = 0;
    m_released = 0;
    m_releases = true;
    return true;
}

bool AnswerSpool::append(const QByteArray& bytes, QString* failure)
{
    qint64 written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::pwrite(m_fd, bytes.constData() + written, size_t(bytes.size() - written), m_size + written);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno, so it is reported as a full disk.
        if (n <= 0) {
            *failure = systemReason(n < 0 ? errno : ENOSPC);
            return false;
        }
        written += n;
    }
    // Moves only once all bytes are written: after a failure the next append overwrites the
    // partial piece.
    m_size += written;
    return true;
}

bool AnswerSpool::read(qint64 offset, qint64 max, QByteArray* bytes, QString* failure) const
{
    // With m_size 100, offset 90 and max 64 this gives 10; an offset at or past the end gives 0,
    // an empty success.
    const qint64 size = qBound<qint64>(0, qMin(max, m_size - offset), std::numeric_limits<int>::max());
    bytes->resize(int(size));
    qint64 got = 0;
    while (got < size) {
        const ssize_t n = ::pread(m_fd, bytes->data() + got, size_t(size - got), offset + got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *failure = systemReason(n < 0 ? errno : EIO);
            bytes->clear();
            return false;
        }
        got += n;
    }
    return true;
}

// Only whole blocks inside the range are freed; the bytes of a block it
// shares with what is still to be sent are kept.
qint64 AnswerSpool::release(qint64 upTo)
{
    upTo = qMin(upTo, m_size);
    if (!m_releases || upTo <= m_released)
        return 0;
    if (::fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, m_released, upTo - m_released) != 0) {
        // One refusal ends the attempts until the next open.
        m_releases = false;
        return 0;
    }
    const qint64 released = upTo - m_released;
    m_released = upTo;
    return released;
}
