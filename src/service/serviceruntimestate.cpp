/*
 * Carries controls from the manager's side to the service's handler object and reports the
 * resulting states back. serviceEntry() hands over the start arguments, waits until the handler is
 * ready, registers for controls and then runs the start step itself. serviceControlHandler() posts
 * an event for a control and sleeps until finishHandling() reports it done. The public mutex
 * guards this exchange and m_statusMutex the status; where both are held, mutex is taken first.
 */
#include "serviceruntimestate.h"

#include "logging.h"
#include "qtservicebase.h"
#include "qtservicecontrollerhandler.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMutexLocker>

using namespace ServiceManager;

namespace {

// The entry and the control handler are plain functions without a context argument, so they find
// their state here. The object constructed last is the one in use.
ServiceRuntimeState* g_state = nullptr;

// The event type is this base plus the control: 1001 for a stop, 1128 to 1255 for user controls
// and 1256 for the start, so none of them collide.
const int kEventBase = 1000;

} // namespace

ServiceRuntimeState::ServiceRuntimeState(const QString& name, int acceptedControls)
    : m_name(name)
{
    m_status.serviceType = OwnProcess | Interactive;
    m_status.currentState = Stopped;
    m_status.controlsAccepted = acceptedControls;
    g_state = this;
}

ServiceRuntimeState::~ServiceRuntimeState()
{
    if (g_state == this)
        g_state = nullptr;
}

ServiceRuntimeState* ServiceRuntimeState::instance()
{
    return g_state;
}

QString ServiceRuntimeState::name() const
{
    return m_name;
}

void ServiceRuntimeState::report(int state)
{
    // Held while the status is sent, so that two threads report in the order in which they changed
    // it.
    QMutexLocker lock(&m_statusMutex);
    m_status.currentState = state;
    reportLocked();
}

void ServiceRuntimeState::reportCurrentUnlessStopped()
{
    QMutexLocker lock(&m_statusMutex);
    // Once Stopped is set, the final report has been made and is not repeated.
    if (m_status.currentState != Stopped)
        reportLocked();
}

int ServiceRuntimeState::currentState() const
{
    QMutexLocker lock(&m_statusMutex);
    return m_status.currentState;
}

void ServiceRuntimeState::setExitCode(int exitCode)
{
    QMutexLocker lock(&m_statusMutex);
    m_status.exitCode = exitCode;
}

void ServiceRuntimeState::setAcceptedControls(int acceptedControls)
{
    QMutexLocker lock(&m_statusMutex);
    m_status.controlsAccepted = acceptedControls;
    // Before registration the value is just stored and goes out with the next report.
    if (m_registered)
        reportLocked();
}

bool ServiceRuntimeState::registerControlHandler()
{
    const bool registered = ServiceManager::registerServiceCtrlHandler(m_name, serviceControlHandler);
    QMutexLocker lock(&m_statusMutex);
    m_registered = registered;
    return registered;
}

bool ServiceRuntimeState::isRegistered() const
{
    QMutexLocker lock(&m_statusMutex);
    return m_registered;
}

// The caller must hold mutex, and finishHandling() must run on another thread, since this one
// sleeps. Without a handler it returns at once, as if the control were done.
void ServiceRuntimeState::postAndWait(int eventType)
{
    if (!handler)
        return;
    // Cleared before the event is posted, or the mark of the previous control would end the wait.
    m_handled = false;
    // The event queue takes ownership of the event and deletes it, so it must come from the heap.
    QCoreApplication::postEvent(handler, new QEvent(QEvent::Type(eventType)));
    // wait() releases mutex while it sleeps, which lets finishHandling() take it. The loop guards
    // against a wake-up without a finished event.
    while (!m_handled)
        condition.wait(&mutex);
}

void ServiceRuntimeState::finishHandling()
{
    QMutexLocker lock(&mutex);
    m_handled = true;
    condition.wakeAll();
}

void ServiceRuntimeState::reportLocked()
{
    ServiceManager::setServiceStatus(m_name, m_status);
}

void serviceEntry(const QStringList& args)
{
    ServiceRuntimeState* state = ServiceRuntimeState::instance();
    if (!state || !QtServiceBase::instance())
        return;
    state->serviceArguments += args;
    // The arguments must be complete before this release, which signals that they can be read; the
    // acquire then blocks until the handler has been set up or has failed.
    state->startSemaphore.release();
    state->handlerReadySemaphore.acquire();
    {
        QMutexLocker lock(&state->mutex);
        if (!state->handler)
            return; // the main thread could not create its application
    }
    if (!state->registerControlHandler()) {
        LOG_ERR << "the service control handler cannot be registered";
        return;
    }
    // The start runs on this thread through the same path as a control and returns after the start
    // event has been handled.
    serviceControlHandler(ControlStart);
}

void serviceControlHandler(int control)
{
    ServiceRuntimeState* state = ServiceRuntimeState::instance();
    if (!state)
        return;
    {
        QMutexLocker lock(&state->mutex);
        switch (control) {
        case ControlStart: {
            state->report(StartPending);
            state->postAndWait(kEventBase + ControlStart);
            // A service that cannot serve goes down at once and is never
            // seen running, so that whoever started it learns of the failure.
            QtServiceBase* service = QtServiceBase::instance();
            // Running is left out on this path, so waitForStartOutcome() keeps polling and then
            // sees the failure.
            if (service && service->startFailed()) {
                state->report(StopPending);
                state->postAndWait(kEventBase + ControlStop);
            } else {
                state->report(Running);
            }
            break;
        }
        case ControlStop:
            state->report(StopPending);
            state->postAndWait(kEventBase + ControlStop);
            break;
        // Posts the same event as a stop, but does not report StopPending first.
        case ControlShutdown:
            state->postAndWait(kEventBase + ControlStop);
            break;
        case ControlPause:
            state->report(PausePending);
            state->postAndWait(kEventBase + ControlPause);
            state->report(Paused);
            break;
        case ControlContinue:
            state->report(ContinuePending);
            state->postAndWait(kEventBase + ControlContinue);
            state->report(Running);
            break;
        default:
            // Control 130 is posted as event type 1130. Other numbers, ControlInterrogate among
            // them, post nothing.
            if (control >= FirstUserControl && control <= LastUserControl)
                state->postAndWait(kEventBase + control);
            break;
        }
    }
    // Repeats the present status after the control; for ControlInterrogate this is the whole
    // effect.
    state->reportCurrentUnlessStopped();
}
