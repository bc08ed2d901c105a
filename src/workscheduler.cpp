#include "workscheduler.h"

#include "workturns.h"

#include "heldthreads.h"
#include "logging.h"

#include <QMutexLocker>
#include <QThread>

#include <algorithm>

struct WorkScheduler::Job : std::enable_shared_from_this<Job>
{
    WorkScheduler* scheduler = nullptr;
    qint64 owner = 0;
    Gone gone;
    std::function<void()> work;
    Done done;
    bool begun = false;
    bool stopped = false;
    // Set under the scheduler's mutex when paused work gets a turn again.
    bool resumed = false;
    QWaitCondition turnBack;

    // Work without a flag is a change, made whole also past the stop.
    bool isGone() const { return gone && (gone->load() || scheduler->m_stopped); }
};

thread_local WorkScheduler::Job* WorkScheduler::t_current = nullptr;

WorkScheduler::WorkScheduler(int turns, Pausing pausing)
    : m_turns(qMax(1, turns))
    , m_freeTurns(m_turns)
    , m_mostPaused(pausing == Pausing::Allowed ? m_turns : 0)
    , m_pausing(pausing)
{
    // Paused work keeps its thread.
    m_threads.setMaxThreadCount(maxThreads());
}

bool WorkScheduler::setTurns(int turns)
{
    QMutexLocker locker(&m_mutex);
    if (!isIdle() || m_paused > 0)
        return false;
    m_turns = qMax(1, turns);
    m_freeTurns = m_turns;
    m_mostPaused = m_pausing == Pausing::Allowed ? m_turns : 0;
    m_threads.setMaxThreadCount(maxThreads());
    return true;
}

void WorkScheduler::holdThreads()
{
    HeldThreads::hold(&m_threads);
}

WorkScheduler::~WorkScheduler()
{
    waitForDone(QDeadlineTimer(QDeadlineTimer::Forever));
}

WorkScheduler* WorkScheduler::instance()
{
    static WorkScheduler* scheduler = new WorkScheduler(WorkTurns::usersWorkTurns());
    return scheduler;
}

void WorkScheduler::start(qint64 owner, Gone gone, std::function<void()> work, Done done)
{
    auto job = std::make_shared<Job>();
    job->scheduler = this;
    job->owner = owner;
    job->gone = std::move(gone);
    job->work = std::move(work);
    job->done = std::move(done);
    std::vector<JobPtr> ready;
    bool refused = false;
    {
        QMutexLocker locker(&m_mutex);
        // Asked as the work is queued: a stop whose wait has found nothing
        // left must see no work come after.
        refused = m_stopped;
        if (!refused) {
            std::deque<JobPtr>& queue = m_waiting[owner];
            if (queue.empty())
                m_owners.push_back(owner);
            queue.push_back(job);
            ready = dispatch();
        }
    }
    if (refused) {
        LOG_DBG << "work refused: the service stops; user:" << owner;
        if (job->done)
            job->done(false);
        return;
    }
    begin(ready);
}

void WorkScheduler::stop()
{
    QMutexLocker locker(&m_mutex);
    m_stopped = true;
}

void WorkScheduler::resume()
{
    QMutexLocker locker(&m_mutex);
    m_stopped = false;
}

bool WorkScheduler::waitForDone(QDeadlineTimer deadline)
{
    QMutexLocker locker(&m_mutex);
    while (!isIdle()) {
        if (!m_idle.wait(&m_mutex, deadline))
            return isIdle();
    }
    return true;
}

// Under m_mutex. Paused work waits among the queued, its turn given back.
bool WorkScheduler::isIdle() const
{
    return m_freeTurns == m_turns && m_waiting.empty();
}

bool WorkScheduler::sliceEnd()
{
    Job* job = t_current;
    if (!job || !job->gone)
        return true;
    if (!job->isGone())
        job->scheduler->pauseForOthers(*job);
    if (job->isGone())
        job->stopped = true;
    return !job->stopped;
}

// Hands out the free turns, one owner at a time, in the owners' order; an
// owner with more work waiting goes to the back. Under m_mutex. The work to
// begin is returned, paused work is woken.
std::vector<WorkScheduler::JobPtr> WorkScheduler::dispatch()
{
    std::vector<JobPtr> ready;
    while (m_freeTurns > 0 && !m_owners.empty()) {
        const qint64 owner = m_owners.front();
        m_owners.pop_front();
        const auto queue = m_waiting.find(owner);
        JobPtr job = std::move(queue->second.front());
        queue->second.pop_front();
        if (queue->second.empty())
            m_waiting.erase(queue);
        else
            m_owners.push_back(owner);
        --m_freeTurns;
        if (job->begun) {
            job->resumed = true;
            job->turnBack.wakeOne();
        } else {
            job->begun = true;
            ready.push_back(std::move(job));
        }
    }
    return ready;
}

void WorkScheduler::begin(const std::vector<JobPtr>& jobs)
{
    for (const JobPtr& job : jobs)
        m_threads.start([this, job] { run(job); });
}

void WorkScheduler::run(const JobPtr& job)
{
    const bool dropped = job->isGone();
    if (dropped)
        LOG_DBG << "work dropped before it began: its client has gone; user:" << job->owner;
    if (!dropped) {
        t_current = job.get();
        job->work();
        t_current = nullptr;
    }
    if (job->done)
        job->done(!dropped && !job->stopped);
    // What the work and its done hold goes before the work counts as ended:
    // a stop waiting for the end may then take down what they refer to.
    job->work = nullptr;
    job->done = nullptr;
    std::vector<JobPtr> ready;
    {
        QMutexLocker locker(&m_mutex);
        ++m_freeTurns;
        ready = dispatch();
        if (isIdle())
            m_idle.wakeAll();
    }
    begin(ready);
}

bool WorkScheduler::othersWait(qint64 owner) const
{
    return m_owners.size() > m_waiting.count(owner);
}

// The work waits at the front of its owner's queue, and the owner, who has
// just had a turn, goes to the back of the round.
void WorkScheduler::pauseForOthers(Job& job)
{
    QMutexLocker locker(&m_mutex);
    if (m_paused >= m_mostPaused || !othersWait(job.owner))
        return;
    m_owners.erase(std::remove(m_owners.begin(), m_owners.end(), job.owner), m_owners.end());
    m_owners.push_back(job.owner);
    m_waiting[job.owner].push_front(job.shared_from_this());
    ++m_paused;
    ++m_freeTurns;
    const std::vector<JobPtr> ready = dispatch();
    locker.unlock();
    begin(ready);
    locker.relock();
    while (!job.resumed)
        job.turnBack.wait(&m_mutex);
    job.resumed = false;
    --m_paused;
}
