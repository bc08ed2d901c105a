#pragma once

#include "servicemanager.h"
#include "servicerunfiles.h"

#include <QAtomicInt>
#include <QMutex>
#include <QObject>
#include <QStringList>

class QAbstractEventDispatcher;
class QLocalServer;
class QLocalSocket;

// The manager's side inside a service process: it owns the control socket,
// runs the service entry on a thread of its own, passes every control to the
// registered handler and records each reported status. It lives on the thread
// that called ServiceManager::startServiceCtrlDispatcher, which it blocks in
// its own event loop until the service reports Stopped. Controls are taken one
// at a time, so the handler never sees two at once.
class ServiceDispatcher : public QObject
{
    Q_OBJECT

public:
    ServiceDispatcher(const QString& name, ServiceManager::ServiceEntry entry);
    // A service run in the foreground: no manager started it, so the entry
    // gets these arguments instead of the manager's.
    ServiceDispatcher(const QString& name, ServiceManager::ServiceEntry entry,
                      const QStringList& foregroundArgs);
    ~ServiceDispatcher() override;

    bool run();

    // The ServiceManager calls that reach the dispatcher of this process.
    static bool registerHandler(const QString& name, ServiceManager::ControlHandler handler);
    static bool reportStatus(const QString& name, const ServiceManager::ServiceStatus& status);
    static bool isActive(const QString& name);
    // A control from inside the service process: run later on the
    // dispatcher's thread, once no start is pending.
    static bool queueControlHere(const QString& name, int control,
                                 ServiceManager::ServiceStatus* status);

private slots:
    void slotNewConnection();
    void slotReadRequest();
    void slotRunQueuedControl(int control);

private:
    bool prepare(QLocalServer* server);
    void cleanUp(QLocalServer* server);
    QStringList takeStartArguments() const;
    void setStatus(const ServiceManager::ServiceStatus& status);
    int checkControl(int control) const;
    void runControl(int control);
    void answer(QLocalSocket* socket, int error);

    const QString m_name;
    const ServiceManager::ServiceEntry m_entry;
    const ServiceRunFiles m_files;
    const bool m_foreground = false;
    const QStringList m_foregroundArgs;
    QAbstractEventDispatcher* m_events = nullptr;
    QAtomicInt m_stopReported = 0;
    mutable QMutex m_mutex; // guards the fields below
    ServiceManager::ServiceStatus m_status;
    ServiceManager::ControlHandler m_handler = nullptr;
};
