#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

// A small file system of the test's own (tmpfs) mounted on a folder, so that
// the free space the test and its server read is moved by them alone, never
// by other processes on the machine. The mount is made in a mount namespace
// of the test process's own: it lives and dies with the process, and the
// server the test starts afterwards inherits it. Root makes the namespace
// alone; any other user makes it inside a user namespace of the test's own,
// where the kernel allows one, in which the user is root and its files
// root's, as in CI. The kernel gives a user namespace only to a process of
// one thread, so privateMounts() comes from the test's initMain, which Qt
// Test's main calls before the application or the test library's watchdog
// starts a thread. Where neither namespace can be made, mount() says why and
// the test skips as not run (NOTRUN_SKIP).
class TestVolume
{
public:
    TestVolume() = default;
    ~TestVolume() { unmount(); }
    TestVolume(const TestVolume&) = delete;
    TestVolume& operator=(const TestVolume&) = delete;

    // Of sizeMib MiB on folder, made when missing; false with the reason in
    // *why.
    bool mount(const QString& folder, qint64 sizeMib, QString* why)
    {
        if (!QDir().mkpath(folder)) {
            *why = QStringLiteral("cannot make %1").arg(folder);
            return false;
        }
        if (!privateMounts(why))
            return false;
        const QByteArray path = QFile::encodeName(QDir(folder).absolutePath());
        const QByteArray options = "size=" + QByteArray::number(sizeMib) + "m,mode=0755";
        if (::mount("tmpfs", path.constData(), "tmpfs", 0, options.constData()) != 0) {
            *why = QStringLiteral("a tmpfs cannot be mounted on %1: %2").arg(folder, reason());
            return false;
        }
        m_path = path;
        return true;
    }

    bool isMounted() const { return !m_path.isEmpty(); }

    void unmount()
    {
        if (isMounted())
            ::umount2(m_path.constData(), MNT_DETACH);
        m_path.clear();
    }

    // Once per process: a namespace of its own, whose mounts the machine
    // never sees.
    static bool privateMounts(QString* why = nullptr)
    {
        static const QString failure = makePrivateMounts();
        if (why)
            *why = failure;
        return failure.isEmpty();
    }

private:
    static QString reason() { return QString::fromLocal8Bit(std::strerror(errno)); }

    static QString makePrivateMounts()
    {
        if (::unshare(CLONE_NEWNS) != 0) {
            const QString alone = reason();
            const QString asUser = enterUserNamespace();
            if (!asUser.isEmpty())
                return QStringLiteral("no mount namespace of the test's own (%1), nor a user namespace with one "
                                      "(%2): run as root, or where the system lets users make user namespaces")
                    .arg(alone, asUser);
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return QStringLiteral("the test's mounts cannot be kept from the machine (%1)").arg(reason());
        return QString();
    }

    // The user and the group are mapped to root of the namespace, so that
    // the test and its server meet their files as CI's root does; a user
    // with no map could not even make a file.
    static QString enterUserNamespace()
    {
        const uid_t user = ::getuid();
        const gid_t group = ::getgid();
        if (threads() > 1)
            return QStringLiteral("the process runs threads already; call privateMounts() from initMain");
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return reason();
        // Without "deny" the kernel refuses the group's map to a user who is
        // not root.
        if (!writeOwnFile("setgroups", "deny") || !writeOwnFile("uid_map", "0 " + QByteArray::number(user) + " 1")
            || !writeOwnFile("gid_map", "0 " + QByteArray::number(group) + " 1"))
            return QStringLiteral("its user cannot be mapped (%1)").arg(reason());
        return QString();
    }

    static int threads()
    {
        return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    }

    // A file of /proc/self, written in one call as the kernel wants it.
    static bool writeOwnFile(const char* name, const QByteArray& text)
    {
        const int fd = ::open((QByteArray("/proc/self/") + name).constData(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
        const int error = errno;
        ::close(fd);
        errno = error;
        return written;
    }

    QByteArray m_path;
};
