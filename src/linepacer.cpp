/*
 * Limits the lines written per interval and counts those held back, so that a later line can
 * report them.
 */
#include "linepacer.h"

#include <QElapsedTimer>

qint64 LinePacer::monotonicNow()
{
    static const QElapsedTimer started = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return started.elapsed();
}

bool LinePacer::mayWrite(int* skipped, qint64 nowMs, int perInterval)
{
    // A negative start means nothing was written yet; exactly 1000 ms after the start is still
    // inside.
    const bool within = m_intervalStartMs >= 0 && nowMs - m_intervalStartMs <= kIntervalMs;
    if (within && m_written >= perInterval) {
        ++m_skipped;
        return false;
    }
    if (!within) {
        m_intervalStartMs = nowMs;
        m_written = 0;
    }
    ++m_written;
    *skipped = m_skipped;
    // The count has been handed over, so it starts again.
    m_skipped = 0;
    return true;
}

bool LinePacer::isQuiet(qint64 nowMs) const
{
    return m_intervalStartMs < 0 || (nowMs - m_intervalStartMs > kIntervalMs && m_skipped == 0);
}

bool LinePacer::hasEnded(qint64 nowMs) const
{
    return m_skipped > 0 && nowMs - m_intervalStartMs > kIntervalMs;
}

int LinePacer::takeLeftOut(qint64 nowMs)
{
    const int leftOut = m_skipped;
    m_skipped = 0;
    m_intervalStartMs = nowMs;
    // The line now written takes the new interval's first place.
    m_written = 1;
    return leftOut;
}
