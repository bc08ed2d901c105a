#pragma once

#include <QtGlobal>

#include <atomic>

// The bytes one channel may hold, across all its connections, in frames that
// have not arrived whole. Every reader of the channel takes from it before it
// keeps a byte and gives back what it no longer holds, so a fully loaded
// channel holds a known maximum however many peers send half a frame. Safe
// to share between threads.
class FrameBudget
{
public:
    explicit FrameBudget(qint64 limit);

    // Takes bytes from the budget; false (and nothing taken) when they would
    // take the channel over its limit.
    bool take(qint64 bytes);
    void giveBack(qint64 bytes);

    qint64 limit() const { return m_limit; }
    qint64 used() const { return m_used.load(); }

private:
    const qint64 m_limit;
    std::atomic<qint64> m_used{0};
};
