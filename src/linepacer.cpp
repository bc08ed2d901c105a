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

bool LinePacer::mayWrite(int* skipped, qint64 nowMs)
{
    if (m_lastLineMs >= 0 && nowMs - m_lastLineMs <= kIntervalMs) {
        ++m_skipped;
        return false;
    }
    m_lastLineMs = nowMs;
    *skipped = m_skipped;
    m_skipped = 0;
    return true;
}

bool LinePacer::isQuiet(qint64 nowMs) const
{
    return m_lastLineMs < 0 || (nowMs - m_lastLineMs > kIntervalMs && m_skipped == 0);
}

bool LinePacer::hasEnded(qint64 nowMs) const
{
    return m_skipped > 0 && nowMs - m_lastLineMs > kIntervalMs;
}

int LinePacer::takeLeftOut(qint64 nowMs)
{
    const int leftOut = m_skipped;
    m_skipped = 0;
    m_lastLineMs = nowMs;
    return leftOut;
}
