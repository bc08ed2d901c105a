#pragma once

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

// The daily backup: stopped while the daily backup is off, else armed for
// the next occurrence of the configured time of day (strictly later than
// now: at that very minute it is tomorrow's), and after its first firing
// every 24 hours from then on until the next init(). Each firing starts the
// backup job on the global thread pool. Lives and is touched on the main
// thread.
class RunningJobs;

class BackupTimer : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;
    // A job ends soon once its stop flag is set.
    using Job = std::function<void(const std::atomic_bool& stop)>;

    static constexpr int kDayMs = 24 * 60 * 60 * 1000;

    explicit BackupTimer(QObject* parent = nullptr);
    ~BackupTimer() override;

    bool isActive() const { return m_timer.isActive(); }
    // Milliseconds to the next firing while active.
    int interval() const { return m_timer.interval(); }

    // For tests: the local time it plans with, and what a firing starts.
    void setClock(Clock clock);
    void setJob(Job job);

    // Disarms the timer and waits for the jobs it started to end, so that
    // no 7z outlives the service that started it: at most
    // backup_stop_wait_ms, then they are told to stop and waited for.
    void stop();

public slots:
    // (Re)arms from the stored settings (useBackupTime, backupTime).
    void init();
    void slotTimeout();

private:
    void arm(int intervalMs);

    QTimer m_timer;
    bool m_firstShot = true;
    Clock m_clock;
    Job m_job;
    QList<QFuture<void>> m_running;
    std::shared_ptr<RunningJobs> m_jobs;
    std::shared_ptr<std::atomic_bool> m_stopRequest;
};
