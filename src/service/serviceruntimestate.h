#pragma once

#include "servicemanager.h"

#include <QMutex>
#include <QSemaphore>
#include <QStringList>
#include <QWaitCondition>

class QtServiceControllerHandler;

// What a process needs while it runs as a service: the status it reports to
// the manager, the arguments the manager passed, the two semaphores that hand
// the start over between the manager's entry thread and the main thread, and
// the mutex and condition that make every control wait until the main thread
// has handled it. One per process, for the length of the run.
class ServiceRuntimeState
{
public:
    ServiceRuntimeState(const QString& name, int acceptedControls);
    ~ServiceRuntimeState();

    static ServiceRuntimeState* instance();

    QString name() const;

    // Sets the current state and passes the status record to the manager.
    void report(int state);
    // Passes the record again unless the service has stopped meanwhile.
    void reportCurrentUnlessStopped();
    int currentState() const;
    void setExitCode(int exitCode);
    // Recomputed from the service flags; reported at once while registered.
    void setAcceptedControls(int acceptedControls);

    bool registerControlHandler();
    bool isRegistered() const;

    // With mutex held: posts the control event to the handler object and
    // waits until finishHandling() says the main thread is done with it.
    void postAndWait(int eventType);
    // On the main thread, after a control event was handled.
    void finishHandling();

    QStringList serviceArguments;       // written by the entry thread before startSemaphore
    QSemaphore startSemaphore;          // entry thread (or failed dispatcher) -> main thread
    QSemaphore handlerReadySemaphore;   // main thread -> entry thread
    QMutex mutex;
    QWaitCondition condition;
    QtServiceControllerHandler* handler = nullptr; // guarded by mutex once published

private:
    void reportLocked();

    const QString m_name;
    mutable QMutex m_statusMutex;
    ServiceManager::ServiceStatus m_status;
    bool m_registered = false;
    bool m_handled = false; // guarded by mutex
};

// Given to the manager as the service's entry point; runs on its own thread.
void serviceEntry(const QStringList& args);
// Registered with the manager; runs on the dispatcher thread for each control.
void serviceControlHandler(int control);
