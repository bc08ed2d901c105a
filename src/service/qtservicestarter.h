#pragma once

#include <QObject>

// Starts the service from inside the event loop when it runs as an ordinary
// application, and stops it again on SIGTERM or SIGINT.
class QtServiceStarter : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

public slots:
    void slotStart();
    void slotStop();
};
