#pragma once

#include <functional>
#include <memory>

class QObject;
class SQLCommand;
class SqlGroupCommand;

// Writes whose producer must learn whether they were stored: queued on the
// SQL command thread with a completion, and either waited for within a bound
// (run) or told back to the producer's thread by its event loop (runAsync),
// so that a thread serving clients never stops for the SQL queue.
//
// The caches take a change before its write runs, so a write that fails
// leaves them ahead of the database; the producer says what to read again
// (a failure handler) and the handler brings the caches back in step. A
// handler never runs on the SQL command thread and never on a thread that
// may hold a cache's lock while it waits: either on the producer's thread
// after the wait, or on a thread of the global pool.
namespace QueuedWrite {

using FailureHandler = std::function<void()>;

// How long a producer's write may wait in the queue. A queue that long
// behind is jammed; the producer then reports a failure rather than hang.
//
// A write that has not started when its wait runs out is dropped: it never
// runs, so the failure reported is the truth. A write that has started by
// then is waited for to its end and reported as it ended, never as failed
// while it may still commit; one write is one short unit, so that wait is
// short too.
const int kWaitMs = 30000;

// Queues command on the process-wide SQL command thread and waits for its
// outcome, up to waitMs for it to start. True when the write is stored. When
// it failed, onFailure runs on the calling thread before the return. When it
// had not started in time the result is false, the write is dropped unrun and
// onFailure runs on a thread of the global pool. Never call it holding a
// cache's lock.
bool run(SQLCommand* command, FailureHandler onFailure = FailureHandler(), int waitMs = kWaitMs);

// Queues command without waiting; when it fails, onFailure runs on a thread
// of the global pool. Safe while holding a cache's lock.
void queue(SQLCommand* command, FailureHandler onFailure);

// What a producer that does not wait learns of its write.
enum class Outcome {
    Stored,
    Failed,
    // Not started within the bound: dropped, it never runs.
    TimedOut,
};
using Completion = std::function<void(Outcome)>;

// Queues command and returns at once. done runs once, on context's thread from
// its event loop and never within this call: Stored or Failed when the outcome
// comes - a failure after onFailure has run on a thread of the global pool, so
// the caches are back when done hears of it - or TimedOut when the write had
// not started after waitMs (a negative waitMs: the setting
// queued_write_reply_ms); it is then dropped unrun, which runs onFailure on
// the pool. A write running when waitMs runs out is told as it ends. Context's
// thread runs an event loop; the call may come from any
// thread. A context deleted before its outcome hears nothing; a null context
// or an empty done make this queue().
void runAsync(SQLCommand* command, QObject* context, Completion done, FailureHandler onFailure = FailureHandler(),
              int waitMs = -1);

// The outcome already known, told as runAsync tells it: on context's thread
// from its event loop. For a producer that had nothing to queue.
void tellLater(QObject* context, Completion done, Outcome outcome);

// The commands of one operation: appended to the caller's group when the
// caller passes one (the caller queues it and learns its outcome), else
// collected in a group of the unit's own that runs as one transaction, so
// the operation is stored whole or not at all.
class Unit
{
public:
    explicit Unit(SqlGroupCommand* callerGroup);
    ~Unit();

    // The group the operation's commands go to; the unit's own group is made
    // on first use. Pass it on to the operations this one is made of.
    SqlGroupCommand* group();
    void add(SQLCommand* command);

    // With the caller's group: true, nothing is queued. Otherwise the own
    // group, when anything went into it, is closed by a commit and run().
    bool finish(FailureHandler onFailure = FailureHandler());
    // The same without waiting: done hears Stored (from the event loop) when
    // nothing is queued, else what runAsync tells.
    void finishAsync(QObject* context, Completion done, FailureHandler onFailure = FailureHandler());

private:
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;

    SqlGroupCommand* m_callerGroup;
    std::unique_ptr<SqlGroupCommand> m_own;
};

} // namespace QueuedWrite
