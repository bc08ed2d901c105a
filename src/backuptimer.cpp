#include "backuptimer.h"

#include "backuputils.h"
#include "logging.h"
#include "serversettings.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QWaitCondition>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

// The count of jobs not yet ended, so a stop can wait for them with a limit
// (a QFuture can only be waited for without one).
class RunningJobs
{
public:
    void started()
    {
        QMutexLocker lock(&m_mutex);
        ++m_count;
    }
    void ended()
    {
        QMutexLocker lock(&m_mutex);
        --m_count;
        m_ended.wakeAll();
    }
    // True when none runs any more before the deadline.
    bool waitForNone(QDeadlineTimer deadline)
    {
        QMutexLocker lock(&m_mutex);
        while (m_count > 0) {
            if (!m_ended.wait(&m_mutex, deadline))
                return m_count == 0;
        }
        return true;
    }

private:
    QMutex m_mutex;
    QWaitCondition m_ended;
    int m_count = 0;
};

BackupTimer::BackupTimer(QObject* parent)
    : QObject(parent)
    , m_clock([] { return QDateTime::currentDateTime(); })
    , m_job([](const std::atomic_bool& stop) { Utils::runBackup(&stop); })
    , m_jobs(std::make_shared<RunningJobs>())
    , m_stopRequest(std::make_shared<std::atomic_bool>(false))
{
}

BackupTimer::~BackupTimer()
{
    stop();
}

void BackupTimer::stop()
{
    m_timer.stop();
    disconnect(&m_timer, &QTimer::timeout, this, &BackupTimer::slotTimeout);
    if (m_running.isEmpty())
        return;
    // Read only when a job was started: the control switches build a service
    // too and must leave the program directory as they found it.
    const int waitMs = ServerSettings::getBackupStopWaitMs();
    if (!m_jobs->waitForNone(QDeadlineTimer(waitMs))) {
        LOG_ERR << "the backup still runs after" << waitMs << "ms of the stop: it is stopped";
        m_stopRequest->store(true);
    }
    for (QFuture<void>& job : m_running)
        job.waitForFinished();
    m_running.clear();
    // Jobs of a later init() start unstopped.
    m_stopRequest = std::make_shared<std::atomic_bool>(false);
}

void BackupTimer::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

void BackupTimer::setJob(Job job)
{
    m_job = std::move(job);
}

void BackupTimer::init()
{
    m_timer.stop();
    disconnect(&m_timer, &QTimer::timeout, this, &BackupTimer::slotTimeout);
    m_firstShot = true;
    const QTime time = ServerSettings::getBackupTime();
    if (!ServerSettings::getUseBackupTime() || !time.isValid()) {
        LOG_DBG << "backup timer stopped";
        return;
    }
    const QDateTime now = m_clock();
    QDateTime target(now.date(), time);
    if (now.time() >= time)
        target = target.addDays(1);
    LOG_DBG << "backup timer armed for" << target.toString(QStringLiteral("yyyy-MM-dd hh:mm"));
    arm(int(now.msecsTo(target)));
}

void BackupTimer::slotTimeout()
{
    if (m_firstShot) {
        m_timer.stop();
        disconnect(&m_timer, &QTimer::timeout, this, &BackupTimer::slotTimeout);
        m_firstShot = false;
        arm(kDayMs);
    }
    // The pool runs it; only the service's stop waits for its end.
    m_running.erase(std::remove_if(m_running.begin(), m_running.end(),
                                   [](const QFuture<void>& job) { return job.isFinished(); }),
                    m_running.end());
    m_jobs->started();
    m_running << QtConcurrent::run([job = m_job, jobs = m_jobs, stop = m_stopRequest] {
        job(*stop);
        jobs->ended();
    });
}

void BackupTimer::arm(int intervalMs)
{
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &BackupTimer::slotTimeout);
    m_timer.start();
}
