#include "handlerthread.h"

#include "qtservicebase.h"
#include "servicemanager.h"
#include "serviceruntimestate.h"

HandlerThread::HandlerThread(const QString& serviceName)
    : m_serviceName(serviceName)
{
}

bool HandlerThread::success() const
{
    return m_success;
}

bool HandlerThread::console() const
{
    return m_console;
}

void HandlerThread::run()
{
    m_success = ServiceManager::startServiceCtrlDispatcher(m_serviceName, serviceEntry);
    if (m_success)
        return;
    if (ServiceManager::lastError() == ServiceManager::ErrorNotStartedByManager) {
        m_console = true;
    } else if (QtServiceBase* service = QtServiceBase::instance()) {
        service->logMessage(QStringLiteral("The Service failed to start [%1]")
                                .arg(ServiceManager::lastErrorText()),
                            QtServiceBase::Error, 0, 0);
    }
    if (ServiceRuntimeState* state = ServiceRuntimeState::instance())
        state->startSemaphore.release();
}
