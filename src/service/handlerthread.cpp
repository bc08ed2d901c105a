/*
 * Runs the service manager's dispatcher, in its foreground or its started form, and keeps the
 * outcome for the thread that waits on the start semaphore. A failure is sorted into "not started
 * by a manager", which the caller may answer by starting the service, and the rest, which are
 * logged.
 */
#include "handlerthread.h"

#include "qtservicebase.h"
#include "servicemanager.h"
#include "serviceruntimestate.h"

HandlerThread::HandlerThread(const QString& serviceName)
    : m_serviceName(serviceName)
{
}

HandlerThread::HandlerThread(const QString& serviceName, const QStringList& foregroundArgs)
    : m_serviceName(serviceName)
    , m_foreground(true)
    , m_foregroundArgs(foregroundArgs)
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

QString HandlerThread::errorText() const
{
    return m_errorText;
}

void HandlerThread::run()
{
    m_success = m_foreground
                    ? ServiceManager::runForegroundDispatcher(m_serviceName, serviceEntry, m_foregroundArgs)
                    : ServiceManager::startServiceCtrlDispatcher(m_serviceName, serviceEntry);
    if (m_success)
        return;
    m_errorText = ServiceManager::lastErrorText();
    if (!m_foreground && ServiceManager::lastError() == ServiceManager::ErrorNotStartedByManager) {
        m_console = true;
    } else if (QtServiceBase* service = QtServiceBase::instance()) {
        service->logMessage(QStringLiteral("The Service failed to start [%1]").arg(m_errorText),
                            QtServiceBase::Error, 0, 0);
    }
    // Released last, so that the waiter in QtServiceBase::runDispatched() finds the error text and
    // the console mark already written.
    if (ServiceRuntimeState* state = ServiceRuntimeState::instance())
        state->startSemaphore.release();
}
