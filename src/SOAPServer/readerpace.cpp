/*
 * Sums what a client took over a sliding window: took adds to it, and keepsPace drops what has
 * aged out before comparing the sum with the floor.
 */
#include "readerpace.h"

ReaderPace::ReaderPace(qint64 startMs, const Bounds& bounds)
    : m_bounds(bounds)
    , m_startMs(startMs)
{
}

void ReaderPace::took(qint64 bytes, qint64 nowMs)
{
    if (bytes <= 0)
        return;
    m_recent.emplace_back(nowMs, bytes);
    m_recentBytes += bytes;
    forgetBefore(nowMs - m_bounds.windowMs);
}

bool ReaderPace::keepsPace(qint64 nowMs)
{
    if (inGrace(nowMs))
        return true;
    forgetBefore(nowMs - m_bounds.windowMs);
    // Multiplied out to avoid rounding: 16384 bytes a second over 2000 ms asks for 32768 bytes.
    return m_recentBytes * 1000 >= m_bounds.floorBytesPerSecond * m_bounds.windowMs;
}

void ReaderPace::forgetBefore(qint64 ms)
{
    while (!m_recent.empty() && m_recent.front().first <= ms) {
        m_recentBytes -= m_recent.front().second;
        m_recent.pop_front();
    }
}
