#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>

// A small file system of the test's own (tmpfs) mounted on a folder, so that
// the free space the test and its server read is moved by them alone, never
// by other processes on the machine. The mount is made in a mount namespace
// of the test process's own: it lives and dies with the process, and the
// server the test starts afterwards inherits it. The namespace, and with it
// the working directory, is the calling thread's and that of the threads it
// starts afterwards (a thread started before, such as the test library's
// watchdog, keeps the machine's): privateMounts() comes first in
// initTestCase, before the test makes its program directory or starts a
// thread. Needs root (CI runs as root); elsewhere mount() says why and the
// test skips.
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
    static bool privateMounts(QString* why)
    {
        static QString failure = makePrivateMounts();
        *why = failure;
        return failure.isEmpty();
    }

private:
    static QString reason() { return QString::fromLocal8Bit(std::strerror(errno)); }

    static QString makePrivateMounts()
    {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return QStringLiteral("no mount namespace of the test's own (%1); run as root").arg(reason());
        return QString();
    }

    QByteArray m_path;
};
