/*
 * Turns the number of a custom event back into a control and calls the matching operation of the
 * service. Whatever the event was, the runtime state is then told that handling is over, which
 * releases the waiting dispatcher; an operation that takes long therefore holds the dispatcher up
 * for as long.
 */
#include "qtservicecontrollerhandler.h"

#include "qtservicebase.h"
#include "servicemanager.h"
#include "serviceruntimestate.h"

#include <QCoreApplication>
#include <QEvent>

namespace {

const int kEventBase = 1000;

} // namespace

QtServiceControllerHandler::QtServiceControllerHandler(QtServiceBase* service)
    : m_service(service)
{
}

void QtServiceControllerHandler::customEvent(QEvent* event)
{
    const int type = int(event->type());
    switch (type) {
    case kEventBase + ServiceManager::ControlStart:
        m_service->start();
        break;
    case kEventBase + ServiceManager::ControlStop:
        m_service->stop();
        QCoreApplication::quit();
        break;
    case kEventBase + ServiceManager::ControlPause:
        m_service->pause();
        break;
    case kEventBase + ServiceManager::ControlContinue:
        m_service->resume();
        break;
    default:
        // Event 1131 is control 131, which reaches the service as code 3.
        if (type >= kEventBase + ServiceManager::FirstUserControl
            && type <= kEventBase + ServiceManager::LastUserControl)
            m_service->processCommand(type - kEventBase - ServiceManager::FirstUserControl);
        break;
    }
    if (ServiceRuntimeState* state = ServiceRuntimeState::instance())
        state->finishHandling();
}
