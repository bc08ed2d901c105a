#pragma once

#include <QTimer>

// Turns a burst of signals into one call: each signal starts the single-shot
// interval over, and the receiver runs once, one interval after the last one.
class DelayedConnector : public QTimer
{
    Q_OBJECT

public:
    DelayedConnector(int msec, QObject* parent);

    // signal and member in Qt's string form, as SIGNAL() and SLOT() make them.
    void connectSender(QObject* sender, const char* signal);
    void connectReceiver(QObject* receiver, const char* member);

public slots:
    void signalArrived();
};
