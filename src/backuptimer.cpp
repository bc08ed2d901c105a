#include "backuptimer.h"

#include "backuputils.h"
#include "logging.h"
#include "serversettings.h"

#include <QtConcurrent/QtConcurrentRun>

BackupTimer::BackupTimer(QObject* parent)
    : QObject(parent)
    , m_clock([] { return QDateTime::currentDateTime(); })
    , m_job([] { Utils::runBackup(); })
{
}

BackupTimer::~BackupTimer()
{
    m_timer.stop();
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
    // The pool runs it; nobody waits for its end.
    QtConcurrent::run(m_job);
}

void BackupTimer::arm(int intervalMs)
{
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &BackupTimer::slotTimeout);
    m_timer.start();
}
