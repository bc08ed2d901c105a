#pragma once

#include "timerscheduler.h"

#include <QObject>
#include <QThreadPool>

#include <functional>
#include <memory>

// Runs the domain synchronisation once a day in the service, at the time of
// day of the setting sync_time while auto_sync is on. The run is always
// update-only with queued writes, whatever create_with_update says: the
// service never creates users. Lives on the service's main thread, where the
// server controller arms it at start and control code 11 arms it again; the
// run itself goes to a worker thread of its own, one run at a time, since a
// directory may take the LDAP time-out for every call and domain and the main
// thread serves the command channel meanwhile.
class UsersSyncScheduler : public QObject
{
    Q_OBJECT

public:
    // (createWithUpdate, directWrites)
    using Runner = std::function<void(bool, bool)>;

    static UsersSyncScheduler* instance();

    UsersSyncScheduler();
    ~UsersSyncScheduler() override;

    // Stops the timer, then re-reads auto_sync and sync_time and, while
    // auto-sync is on, arms it for the next occurrence of that time.
    void restart();
    // Starts its worker now and keeps it (HeldThreads).
    void holdThreads();

    // The timer the scheduler plans with, for whoever needs to see when the
    // next run comes.
    TimerScheduler* timer() const { return m_timer.get(); }
    // The run itself, called on the worker; LDAPSync's bulk run unless
    // replaced.
    void setRunner(Runner runner);
    // Waits for a run under way to end.
    void waitForRun();

public slots:
    void updateUsers();

private:
    Q_DISABLE_COPY(UsersSyncScheduler)

    std::unique_ptr<TimerScheduler> m_timer;
    Runner m_runner;
    // Last, so it goes first: its end waits for the run, which uses the rest.
    QThreadPool m_worker;
};
