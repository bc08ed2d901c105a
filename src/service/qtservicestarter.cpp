/*
 * Passes start and stop to the service instance if there is one; stopping ends the event loop
 * either way.
 */
#include "qtservicestarter.h"

#include "qtservicebase.h"

#include <QCoreApplication>

void QtServiceStarter::slotStart()
{
    if (QtServiceBase* service = QtServiceBase::instance())
        service->start();
}

void QtServiceStarter::slotStop()
{
    if (QtServiceBase* service = QtServiceBase::instance())
        service->stop();
    QCoreApplication::quit();
}
