#pragma once

#include <QTimer>

// Turns a burst of signals into one call: each signal starts the single-shot
// timer over, and the receiver is called once, one interval after the last
// signal of the burst. Owned by its parent.
class DelayedConnector : public QTimer
{
    Q_OBJECT

public:
    DelayedConnector(int msec, QObject* parent);

    // signal in Qt's string form (SIGNAL(timeChanged(QTime))); several
    // senders may be connected.
    void connectSender(QObject* sender, const char* signal);
    // member in Qt's string form (SLOT(slotSyncTimeChanged())).
    void connectReceiver(QObject* receiver, const char* member);

public slots:
    void signalArrived();
};
