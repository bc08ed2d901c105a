#include "backuptimer.h"

#include "backuputils.h"
#include "logging.h"
#include "serversettings.h"

#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

BackupTimer::BackupTimer(QObject* parent)
    : QObject(parent)
    , m_clock([] { return QDateTime::currentDateTime(); })
    , m_job([] { Utils::runBackup(); })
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
    for (QFuture<void>& job : m_running)
        job.waitForFinished();
    m_running.clear();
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
    m_running << QtConcurrent::run(m_job);
}

void BackupTimer::arm(int intervalMs)
{
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &BackupTimer::slotTimeout);
    m_timer.start();
}
