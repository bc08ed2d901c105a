#include "timerscheduler.h"

#include <QTimerEvent>

#include <limits>

TimerScheduler::TimerScheduler(QObject* parent)
    : QTimer(parent)
    , m_clock([] { return QDateTime::currentDateTime(); })
{
    setSingleShot(true);
}

void TimerScheduler::setTime(QTime time)
{
    m_time = time;
    if (!isActive())
        return;
    m_justFired = false;
    stop();
    scheduleNext();
}

void TimerScheduler::setClock(Clock clock)
{
    m_clock = clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); });
}

void TimerScheduler::scheduleNext()
{
    QDateTime target = m_clock();
    // An invalid time of day compares as earlier than any time, so it counts
    // as passed and the target becomes the next midnight.
    if (target.time() >= m_time || m_justFired)
        target = target.addDays(1);
    target.setTime(m_time.isValid() ? m_time : QTime(0, 0));

    const qint64 interval = m_clock().msecsTo(target);
    m_justFired = false;
    start(static_cast<int>(qBound<qint64>(0, interval, std::numeric_limits<int>::max())));
}

void TimerScheduler::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != timerId())
        return;
    // QTimer runs a repeating timer underneath; a single shot stops it here.
    stop();
    emit signalTimeout();
    // A shot that came a little early must not run the job twice that day.
    m_justFired = true;
    scheduleNext();
}
