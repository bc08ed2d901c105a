#include "restorelock.h"

#include "programdir.h"
#include "service/qtservicecontroller.h"
#include "texts.h"

#include <QDir>

RestoreLock::RestoreLock()
    : m_lock(g_serviceName, ProgramDirLock::Restore)
{
}

bool RestoreLock::tryLock()
{
    const QString folder = QDir::toNativeSeparators(programDirectory());
    if (!m_lock.tryLock()) {
        if (!m_lock.isHeldElsewhere())
            m_refusal = QStringLiteral("Не удалось взять блокировку каталога программы: %1").arg(m_lock.errorText());
        else if (m_lock.holder() == ProgramDirLock::Restore)
            m_refusal = QStringLiteral("В каталоге программы %1 уже идёт восстановление (pid %2).")
                            .arg(folder)
                            .arg(m_lock.holderPid());
        else
            m_refusal = QStringLiteral("С каталогом программы %1 работает сервер (pid %2).")
                            .arg(folder)
                            .arg(m_lock.holderPid());
        return false;
    }
    // The manager is asked as well: a service it reports running may be
    // one whose start has not reached the lock yet.
    if (QtServiceController(g_serviceName).isRunning()) {
        m_refusal = QStringLiteral("Служба %1 запущена.").arg(g_serviceName);
        return false;
    }
    return true;
}

QString RestoreLock::refusal() const
{
    return m_refusal;
}
