#include "Utils/Sql/delayedconnector.h"

DelayedConnector::DelayedConnector(int msec, QObject* parent)
    : QTimer(parent)
{
    setSingleShot(true);
    setInterval(msec);
    // A coarse timer may fire up to 5% early, before the burst is over.
    setTimerType(Qt::PreciseTimer);
}

void DelayedConnector::connectSender(QObject* sender, const char* signal)
{
    connect(sender, signal, this, SLOT(signalArrived()));
}

void DelayedConnector::connectReceiver(QObject* receiver, const char* member)
{
    connect(this, SIGNAL(timeout()), receiver, member);
}

void DelayedConnector::signalArrived()
{
    start();
}
