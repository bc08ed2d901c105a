#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QtGlobal>
#include <QtTest>

#include <functional>

// For tests that guard a wait: a login beside heavy work, an answer while a
// lock or a directory holds another request, a newcomer beside a flood. On a
// shared machine as busy as a CI runner every request is slower, the lone one
// too, so a fixed figure of milliseconds fails there without a fault. The
// request is timed alone first, in the same test on the same machine, and
// then beside the work; it may take longer beside it by a margin of seconds,
// which each test picks below what its fault costs (a deadline, a time-out,
// the length of the work the request would wait for), so that the fault
// still fails it.
namespace WaitMargin {

// The milliseconds request() took; -1 when it failed.
inline qint64 timed(const std::function<bool()>& request)
{
    QElapsedTimer clock;
    clock.start();
    return request() ? clock.elapsed() : -1;
}

// The request alone, the slowest of a few runs, as the request beside the
// work is often the slowest of many; -1 when one failed.
inline qint64 alone(const std::function<qint64()>& timedRequest, int runs = 3)
{
    qint64 slowest = 0;
    for (int i = 0; i < runs; ++i) {
        const qint64 ms = timedRequest();
        if (ms < 0)
            return -1;
        slowest = qMax(slowest, ms);
    }
    return slowest;
}

// One request's time beside the work against its time alone.
struct Wait
{
    qint64 aloneMs = -1;
    qint64 besideMs = -1;
    qint64 marginMs = 0;
    // The work's own time in the same run, when the fault is a request
    // queued behind the whole of it: work shorter than the margin costs the
    // fault less, and a busy machine stretches it as it stretches the
    // request's own slow moments. The request then takes longer than alone
    // by less than three quarters of the work, or than kLeastMs, the most a
    // busy machine delays a request by itself. -1 when the margin alone
    // counts.
    qint64 workMs = -1;

    static constexpr qint64 kLeastMs = 500;

    qint64 allowedMs() const
    {
        return workMs < 0 ? marginMs : qBound(qMin(kLeastMs, marginMs), workMs * 3 / 4, marginMs);
    }

    // Both were answered, and the one beside the work within what is allowed.
    bool holds() const { return aloneMs >= 0 && besideMs >= 0 && besideMs <= aloneMs + allowedMs(); }

    QByteArray said() const
    {
        QByteArray text = QByteArray::number(besideMs) + " ms beside the work, " + QByteArray::number(aloneMs)
                          + " ms alone, margin " + QByteArray::number(marginMs) + " ms";
        if (workMs >= 0)
            text += ", the work " + QByteArray::number(workMs) + " ms";
        return text;
    }
};

} // namespace WaitMargin

// QVERIFY_WAIT(aloneMs, besideMs, marginMs[, workMs]) fails the test
// function when the request beside the work took longer than alone by more
// than Wait allows, or either failed; the figures are logged either way, so
// that a run shows how far it stayed from its margin.
#define QVERIFY_WAIT(...)                                                                                             \
    do {                                                                                                             \
        const WaitMargin::Wait zimWait{__VA_ARGS__};                                                                 \
        qInfo("%s", zimWait.said().constData());                                                                     \
        QVERIFY2(zimWait.holds(), zimWait.said().constData());                                                       \
    } while (false)
