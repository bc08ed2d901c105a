#pragma once

#include "workturns.h"

#include <QtGlobal>

#include <deque>
#include <utility>

// Whether a SOAP client takes its answer at the floor or faster: what it
// took over the last window, once the grace from the answer's first piece
// has passed. A client without an account to prove keeps its place as a
// moving transfer only so; told of nothing slower, the place may go to a
// whole request, as no user's download would.
class ReaderPace
{
public:
    struct Bounds
    {
        qint64 floorBytesPerSecond = WorkTurns::kReaderFloorBytesPerSecond;
        int windowMs = WorkTurns::kReaderWindowMs;
        int graceMs = WorkTurns::kReaderGraceMs;
    };

    // startMs: when the answer's first piece went to the network, on the
    // clock of the calls below.
    ReaderPace(qint64 startMs, const Bounds& bounds);

    // The client took bytes more by nowMs.
    void took(qint64 bytes, qint64 nowMs);
    bool inGrace(qint64 nowMs) const { return nowMs - m_startMs < m_bounds.graceMs; }
    bool keepsPace(qint64 nowMs);

private:
    void forgetBefore(qint64 ms);

    Bounds m_bounds;
    qint64 m_startMs;
    // What it took, when; within the window.
    std::deque<std::pair<qint64, qint64>> m_recent;
    qint64 m_recentBytes = 0;
};
