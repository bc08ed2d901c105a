#pragma once

#include <QtGlobal>

// Paces a log line that may come many times a second (a refused connection,
// a failure of a store that keeps failing): each line also goes to the error
// journal, so a storm of them must not grow the log, the system journal and
// the storage database. The first lines of an interval are written (one, or
// the few its user allows); those after them are counted into the next one
// written. Not locked: each user keeps it on one thread or under a lock of
// its own.
class LinePacer
{
public:
    static constexpr int kIntervalMs = 1000;

    // Milliseconds of a clock that never goes back.
    static qint64 monotonicNow();

    // True when a line may be written now, one of the first perInterval
    // since the interval began with a line written; skipped is then the
    // number of lines left out since the last one.
    bool mayWrite(int* skipped, qint64 nowMs = monotonicNow(), int perInterval = 1);
    // No line for an interval and nothing left to count.
    bool isQuiet(qint64 nowMs = monotonicNow()) const;
    // Lines were left out and the interval they were left out in is over:
    // the last of them may be written with the count.
    bool hasEnded(qint64 nowMs) const;
    // The last line left out is written now, its burst ended or not: the
    // number left out, that one included. An interval begins with it.
    int takeLeftOut(qint64 nowMs);

private:
    // When the interval began, with the first line written in it.
    qint64 m_intervalStartMs = -1;
    int m_written = 0;
    int m_skipped = 0;
};
