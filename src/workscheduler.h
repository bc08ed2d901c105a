#pragma once

#include <QDeadlineTimer>
#include <QMutex>
#include <QThreadPool>
#include <QWaitCondition>
#include <QtGlobal>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

// The threads that work growing with the data runs on (folder listings, the
// checking reports, the check of a deletion), shared by every client. A
// plain queue would let one user who sends many large requests keep every
// other user waiting behind all of them, so the work is taken a user at a
// time, round robin: each user with work waiting gets the next free turn
// in order, and a user's own work runs in the order it came.
//
// Long work calls sliceEnd() between its slices. While another user's work
// waits for a turn, the work pauses there and gives its turn back; it
// resumes when its user's turn comes round again, ahead of that user's
// work not yet begun. So a small request waits behind at most one slice of
// someone else's work, plus its own cost, as long as fewer works are paused
// than there are turns (a paused one keeps its thread and what it built).
//
// Work that only answers a client carries the flag its connection sets
// when it goes: such work is dropped if the flag is set before it begins,
// and stopped at its next slice end once it is. Work without a flag (a
// change that must be made whole) is neither dropped, stopped nor paused.
//
// The service's stop refuses new work (stop()) and waits for the work given
// before (waitForDone()) before it takes down what that work uses: the SQL
// queue, the caches, the warehouse lock.
class WorkScheduler
{
public:
    // Set once when the client connection that asked for the work has gone;
    // read from any thread.
    using Gone = std::shared_ptr<const std::atomic<bool>>;
    // Called on the worker after the work, or in its place: whole is false
    // when the work was dropped before it began or stopped at a slice end.
    using Done = std::function<void(bool whole)>;

    // Whether long work pauses at its slice ends for another user's work,
    // keeping its thread meanwhile; work that has no slices (a directory's
    // check) never pauses, and its scheduler keeps no threads for it.
    enum class Pausing { Allowed, Never };

    // turns: how many works run at once.
    explicit WorkScheduler(int turns, Pausing pausing = Pausing::Allowed);
    // Waits for every work it was given.
    ~WorkScheduler();

    // The one the commands share. Never destroyed: the service's stop waits
    // for its work instead, with a bound (waitForDone), and a process whose
    // work outlives that bound ends without running any destructor.
    static WorkScheduler* instance();

    // Queues work for owner (a user id). Once stopped, the work is refused:
    // done(false) is called at once, on the calling thread, and the work
    // never runs.
    void start(qint64 owner, Gone gone, std::function<void()> work, Done done = {});

    // Refuses all work from now on, until resume(). Work given before goes
    // on as ever: it may be the rest of a change already partly made, so a
    // change runs whole; work that only answers a client (a listing, a
    // report) is dropped or stopped as if its client had gone: a stop
    // answers the changes under way, not the reads.
    void stop();
    void resume();
    // Waits until every work given has ended, its done returned and what it
    // held let go; false when some still runs at the deadline.
    bool waitForDone(QDeadlineTimer deadline);

    // Called by long work between slices, with no lock held. False when the
    // work is to stop: its client has gone. Elsewhere than in work of a
    // scheduler (the command thread, the file channel) always true at once.
    static bool sliceEnd();

    // The most threads its work runs on at once, paused work included.
    int maxThreads() const { return m_turns + m_mostPaused; }
    // Fewer turns, for a server short of open files, before its threads are
    // held; false, and nothing changed, while it has work.
    bool setTurns(int turns);
    // Starts its threads now and keeps them (HeldThreads).
    void holdThreads();

private:
    struct Job;
    using JobPtr = std::shared_ptr<Job>;

    void run(const JobPtr& job);
    void pauseForOthers(Job& job);
    bool othersWait(qint64 owner) const;
    bool isIdle() const;
    std::vector<JobPtr> dispatch();
    void begin(const std::vector<JobPtr>& jobs);

    // The work the calling thread runs; none outside a scheduler's threads.
    static thread_local Job* t_current;

    mutable QMutex m_mutex;
    // Each owner's waiting work, paused work first; the owners with work
    // waiting in the order their turns come.
    std::map<qint64, std::deque<JobPtr>> m_waiting;
    std::deque<qint64> m_owners;
    int m_turns;
    int m_freeTurns;
    // Signalled when the last work has ended.
    QWaitCondition m_idle;
    // Written under m_mutex; read without it by the work that asks whether
    // it is to stop.
    std::atomic_bool m_stopped{false};
    // A paused work keeps its thread and what it has built so far: no more
    // are paused at once than run, so pausing at most doubles both.
    int m_paused = 0;
    int m_mostPaused;
    const Pausing m_pausing;
    // Declared last: it ends, waiting for the work under way, before the
    // queues go.
    QThreadPool m_threads;
};
