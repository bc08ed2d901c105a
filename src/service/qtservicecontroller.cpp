/*
 * Answers questions about one service and passes requests to it through the service manager's
 * functions, turning the stored name into the manager's form on each call. Only the name is kept,
 * so every state is asked for afresh. Two calls do more than forward: stop() polls the state after
 * the request, and deliverCommand() decides whether a failed delivery matters to the caller.
 */
#include "qtservicecontroller.h"

#include "servicemanager.h"

#include <QDebug>
#include <QThread>

#include <cstdio>

namespace {

// 10 polls with 200 ms before each make up the 2 s that stop() is willing to wait.
const int kStopPolls = 10;
const int kStopPollMs = 200;

} // namespace

QtServiceController::QtServiceController(const QString& name)
    : m_serviceName(name)
{
}

QtServiceController::~QtServiceController() = default;

QString QtServiceController::serviceName() const
{
    return m_serviceName;
}

bool QtServiceController::isInstalled() const
{
    return ServiceManager::isInstalled(managerName());
}

bool QtServiceController::isRunning() const
{
    ServiceManager::ServiceStatus status;
    return ServiceManager::queryServiceStatus(managerName(), &status)
           && status.currentState != ServiceManager::Stopped;
}

bool QtServiceController::start(const QStringList& arguments)
{
    return ServiceManager::startService(managerName(), arguments);
}

bool QtServiceController::stop()
{
    const QString name = managerName();
    ServiceManager::ServiceStatus status;
    if (!ServiceManager::controlService(name, ServiceManager::ControlStop, &status)) {
        qCritical().noquote() << QStringLiteral("stopping (%1)").arg(ServiceManager::lastErrorText());
        return false;
    }
    // Inside the service itself the stop runs once the caller returns to the
    // event loop; waiting here would only hold it up.
    if (ServiceManager::isDispatchedHere(name))
        return true;
    // The reply to the request may already carry the stopped state; the loop then ends before its
    // first sleep.
    bool stopped = status.currentState == ServiceManager::Stopped;
    for (int poll = 0; poll < kStopPolls && !stopped; ++poll) {
        QThread::msleep(kStopPollMs);
        if (!ServiceManager::queryServiceStatus(name, &status))
            break;
        stopped = status.currentState == ServiceManager::Stopped;
    }
    if (!stopped)
        ServiceManager::setLastError(ServiceManager::ErrorRequestTimeout);
    return stopped;
}

bool QtServiceController::pause()
{
    return control(ServiceManager::ControlPause);
}

bool QtServiceController::resume()
{
    return control(ServiceManager::ControlContinue);
}

bool QtServiceController::uninstall()
{
    return ServiceManager::deleteService(managerName());
}

bool QtServiceController::sendCommand(int code)
{
    // A negative code would otherwise land on the manager's own controls
    // (-127 + 128 is a stop).
    if (code < 0 || code >= ServiceManager::FirstUserControl || !isRunning())
        return false;
    // Code 3 goes out as control 128 + 3 = 131, and the highest code, 127, as 255.
    return control(ServiceManager::FirstUserControl + code);
}

bool QtServiceController::deliverCommand(int code)
{
    // sendCommand() returns false both when nothing runs and when the code was refused, so the
    // state is asked again to tell the two apart.
    if (sendCommand(code) || !isRunning())
        return true;
    // sendCommand() turns such a code away before it reaches the manager, so the reason has to be
    // set here for the message below.
    if (code < 0 || code >= ServiceManager::FirstUserControl)
        ServiceManager::setLastError(ServiceManager::ErrorInvalidControl);
    std::fprintf(stderr, "%s: the control code %d could not be delivered to the running service: %s\n",
                 qPrintable(m_serviceName), code, qPrintable(ServiceManager::lastErrorText()));
    std::fflush(stderr);
    return false;
}

bool QtServiceController::control(int control)
{
    ServiceManager::ServiceStatus status;
    return ServiceManager::controlService(managerName(), control, &status);
}

QString QtServiceController::managerName() const
{
    return ServiceManager::systemName(m_serviceName);
}
