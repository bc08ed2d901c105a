#pragma once

#include <QString>
#include <QStringList>

// Asks the service manager about one service by name and controls it. A small
// value object: make one where it is needed and drop it.
class QtServiceController
{
public:
    explicit QtServiceController(const QString& name);
    virtual ~QtServiceController();

    QString serviceName() const;

    bool isInstalled() const;
    // Installed or not, a service process of that name is alive and its state
    // is not "stopped". A server run in the foreground counts: it registers
    // as a started service does. Every tool that must not work under a
    // running server, or must tell it of a change, asks this.
    bool isRunning() const;

    bool start(const QStringList& arguments = QStringList());
    // Asks the service to stop and watches for about 2 s until it has.
    bool stop();
    bool pause();
    bool resume();
    bool uninstall();
    // Delivers code 0 to 127 to the running service's processCommand and
    // returns once the service has handled it.
    bool sendCommand(int code);
    // A tool's control code: delivered to the running service, or nothing to
    // do when none runs (there is nothing to reload). False, with the reason
    // on the error stream, when a service runs but did not take the code.
    bool deliverCommand(int code);

private:
    bool control(int control);
    QString managerName() const;

    QString m_serviceName;
};
