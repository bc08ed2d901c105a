#include "restorelock.h"

#include "programdir.h"
#include "service/accessfailure.h"
#include "service/qtservicecontroller.h"
#include "texts.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace {

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

RestoreLock::RestoreLock()
    : m_lock(g_serviceName, ProgramDirLock::Restore)
{
}

bool RestoreLock::tryLock()
{
    const QString folder = shown(programDirectory());
    if (!m_lock.tryLock()) {
        m_serverRuns = m_lock.isHeldElsewhere() && m_lock.holder() == ProgramDirLock::Server;
        m_refusal = m_serverRuns ? QStringLiteral("С каталогом программы %1 работает сервер (pid %2).")
                                       .arg(folder)
                                       .arg(m_lock.holderPid())
                                 : lockRefusal();
        m_reason = m_lock.refusal();
        return false;
    }
    // The manager is asked as well: a service it reports running may be
    // one whose start has not reached the lock yet.
    if (QtServiceController(g_serviceName).isRunning()) {
        m_serverRuns = true;
        m_refusal = QStringLiteral("Служба %1 запущена.").arg(g_serviceName);
        m_reason = QStringLiteral("the service %1 is running").arg(g_serviceName);
        return false;
    }
    return true;
}

bool RestoreLock::serverRuns() const
{
    return m_serverRuns;
}

QString RestoreLock::problem() const
{
    const QString why = m_lock.isHeldElsewhere()
                            ? QStringLiteral("в нём уже идёт другое восстановление (pid %1)").arg(m_lock.holderPid())
                            : lockFileProblem();
    return QStringLiteral("Восстановление не может взять блокировку каталога программы %1: %2.")
        .arg(shown(programDirectory()), why);
}

// The usual faults in the lock file's place, named so that the
// administrator knows what to mend; the detail gives the system's words and
// the file's whole path. The directory is named already.
QString RestoreLock::lockFileProblem() const
{
    const QString file = QFileInfo(m_lock.path()).fileName();
    switch (m_lock.openError()) {
    case 0:
        return QStringLiteral("система не даёт заблокировать её файл %1").arg(file);
    case ELOOP:
        if (QFileInfo(m_lock.path()).isSymLink())
            return QStringLiteral("на месте её файла %1 лежит символическая ссылка, а через ссылку блокировка "
                                  "не берётся; удалите ссылку")
                .arg(file);
        break;
    case EISDIR:
        return QStringLiteral("на месте её файла %1 лежит папка; уберите её").arg(file);
    case EACCES:
    case EPERM:
        return QStringLiteral("нет прав открыть её файл %1").arg(file);
    default:
        break;
    }
    return QStringLiteral("её файл %1 не открывается").arg(file);
}

// The lock's own refusal is English, for the error stream and the log; the
// box says it in Russian. A server that holds the lock is told apart before.
QString RestoreLock::lockRefusal() const
{
    const QString lockFile = shown(m_lock.path());
    if (m_lock.isHeldElsewhere())
        return QStringLiteral("С каталогом программы %1 работает другое восстановление резервных копий (pid %2, "
                              "файл блокировки %3).")
            .arg(shown(programDirectory()))
            .arg(m_lock.holderPid())
            .arg(lockFile);
    const QString cannotOpen = QStringLiteral("Не удалось открыть файл блокировки %1").arg(lockFile);
    const int openError = m_lock.openError();
    if (openError == ELOOP && QFileInfo(m_lock.path()).isSymLink())
        return QStringLiteral("%1: на его месте символическая ссылка (на %2), а по ссылке блокировка никогда не "
                              "открывается; удалите ссылку")
            .arg(cannotOpen, shown(QFileInfo(m_lock.path()).symLinkTarget()));
    if (openError != 0)
        return shownAccessFailure(cannotOpen, m_lock.path(), openError, QFileInfo(m_lock.path()).absolutePath());
    return QStringLiteral("Не удалось заблокировать файл %1: %2")
        .arg(lockFile, QString::fromLocal8Bit(std::strerror(m_lock.lockError())));
}

QString RestoreLock::refusal() const
{
    return m_refusal;
}

QString RestoreLock::reason() const
{
    return m_reason;
}
