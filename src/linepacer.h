#pragma once

#include <QtGlobal>

// Paces a log line that may come many times a second (a refused connection,
// a failure of a store that keeps failing): each line also goes to the error
// journal, so a storm of them must not grow the log, the system journal and
// the storage database. One line per interval is written; those between are
// counted into the next one. Not locked: each user keeps it on one thread or
// under a lock of its own.
class LinePacer
{
public:
    static constexpr int kIntervalMs = 1000;

    // Milliseconds of a clock that never goes back.
    static qint64 monotonicNow();

    // True when a line may be written now; skipped is then the number of
    // lines left out since the last one.
    bool mayWrite(int* skipped, qint64 nowMs = monotonicNow());
    // No line for an interval and nothing left to count.
    bool isQuiet(qint64 nowMs = monotonicNow()) const;
    // Lines were left out and none has come for an interval: the burst has
    // ended, and the last of them may be written with the count.
    bool hasEnded(qint64 nowMs) const;
    // The last line left out is written now, its burst ended or not: the
    // number left out, that one included. The interval starts afresh.
    int takeLeftOut(qint64 nowMs);

private:
    qint64 m_lastLineMs = -1;
    int m_skipped = 0;
};
