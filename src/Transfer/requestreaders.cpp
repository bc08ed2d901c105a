/*
 * Runs jobs on a capped thread pool from two queues under one mutex: reads, which need a free tree
 * place, and other work, which does not. Queueing a job or letting a tree go starts workers, and
 * each worker drains what it may take, then ends. A request's deleter gives its place back and
 * holds the state, so a request may outlive the RequestReaders that made it.
 */
#include "requestreaders.h"

#include "heldthreads.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QWaitCondition>

#include <deque>

class RequestReaders::State : public std::enable_shared_from_this<State>
{
public:
    struct Job
    {
        const void* owner = nullptr;
        std::function<void()> work;
    };

    State(QThreadPool* pool, int threads)
        : m_pool(pool)
        , m_threads(threads)
    {
    }

    void queue(Job job, bool read)
    {
        QMutexLocker locker(&m_mutex);
        (read ? m_reads : m_work).push_back(std::move(job));
        startWorkersUnlocked();
    }

    // Whatever they hold goes once the lock is let go: a request's frame,
    // whose memory another thread's allocator may have to take back.
    std::deque<Job> dropOf(const void* owner)
    {
        // Declared before the locker, so it is destroyed after it: a dropped job may hold the last
        // reference to a request, whose deleter locks this same mutex in treeGone.
        std::deque<Job> dropped;
        QMutexLocker locker(&m_mutex);
        for (std::deque<Job>* jobs : {&m_reads, &m_work}) {
            for (auto job = jobs->begin(); job != jobs->end();) {
                if (owner && job->owner != owner) {
                    ++job;
                    continue;
                }
                dropped.push_back(std::move(*job));
                job = jobs->erase(job);
            }
        }
        return dropped;
    }

    void waitForWorkOf(const void* owner)
    {
        QMutexLocker locker(&m_mutex);
        while (m_running.contains(owner))
            m_ended.wait(&m_mutex);
    }

    // The pool is going: no worker starts any more.
    void close()
    {
        QMutexLocker locker(&m_mutex);
        m_pool = nullptr;
    }

    void treeGone()
    {
        QMutexLocker locker(&m_mutex);
        --m_trees;
        // Reads left queued while every place was taken may have no worker left, so the freed
        // place has to start one.
        startWorkersUnlocked();
    }

    int trees() const
    {
        QMutexLocker locker(&m_mutex);
        return m_trees;
    }

private:
    bool hasJobUnlocked() const { return !m_work.empty() || (!m_reads.empty() && m_trees < m_threads); }

    void startWorkersUnlocked()
    {
        // Starting a worker takes no job off a queue, so one job queued with 4 threads idle starts
        // 4 workers; those that find nothing to take just end.
        while (m_pool && m_workers < m_threads && hasJobUnlocked()) {
            ++m_workers;
            m_pool->start([self = shared_from_this()] { self->work(); });
        }
    }

    // Work goes before reads: it frees trees and sends replies, and takes
    // no place of a tree.
    bool takeUnlocked(Job* job)
    {
        if (!m_work.empty()) {
            *job = std::move(m_work.front());
            m_work.pop_front();
            return true;
        }
        if (m_reads.empty() || m_trees >= m_threads)
            return false;
        // Counted under the lock that checked the limit, so two workers cannot both take the last
        // place.
        ++m_trees;
        *job = std::move(m_reads.front());
        m_reads.pop_front();
        return true;
    }

    // One worker takes job after job while there is one it may take.
    void work()
    {
        QMutexLocker locker(&m_mutex);
        Job job;
        while (takeUnlocked(&job)) {
            // Counted before the lock is let go, so endWorkOf finds a job either queued or
            // running, never in between.
            ++m_running[job.owner];
            locker.unlock();
            job.work();
            // What it captured goes here too, off the lock.
            job.work = nullptr;
            // The count falls only after the job's captures are destroyed, so a waiting owner may
            // go as soon as it wakes.
            locker.relock();
            if (--m_running[job.owner] == 0)
                m_running.remove(job.owner);
            m_ended.wakeAll();
        }
        // Still under the lock of the failed take: a job queued next sees the lower count and can
        // start a worker.
        --m_workers;
    }

    mutable QMutex m_mutex;
    QWaitCondition m_ended;
    QThreadPool* m_pool;
    const int m_threads;
    int m_workers = 0;
    int m_trees = 0;
    std::deque<Job> m_reads;
    std::deque<Job> m_work;
    // Jobs under way, by owner.
    QHash<const void*, int> m_running;
};

// A count below 1 becomes 1, as with none no job would ever start. The state only stores the
// pool's address here, since m_pool is constructed after it.
RequestReaders::RequestReaders(int threads)
    : m_threads(qMax(1, threads))
    , m_state(std::make_shared<State>(&m_pool, m_threads))
{
    m_pool.setMaxThreadCount(m_threads);
}

void RequestReaders::holdThreads()
{
    HeldThreads::hold(&m_pool);
}

RequestReaders::~RequestReaders()
{
    m_state->dropOf(nullptr);
    // A request let go later still calls treeGone, which must find no pool to start workers on.
    m_state->close();
    m_pool.waitForDone();
}

void RequestReaders::read(const void* owner, std::function<QString()> text, const QHostAddress& peer,
                          std::function<void(Request)> done)
{
    // The job runs while its worker holds the state.
    State* state = m_state.get();
    m_state->queue({owner,
                    [state, text = std::move(text), peer, done = std::move(done)] {
                        Request request;
                        {
                            const QString read = text();
                            request.reset(new CmdParser::Request(CmdParser::readRequest(read, peer)),
                                          [held = state->shared_from_this()](CmdParser::Request* gone) {
                                              // The tree is freed before its place, so the next
                                              // read does not begin beside it.
                                              delete gone;
                                              held->treeGone();
                                          });
                        }
                        done(std::move(request));
                    }},
                   true);
}

void RequestReaders::run(const void* owner, std::function<void()> work)
{
    m_state->queue({owner, std::move(work)}, false);
}

void RequestReaders::endWorkOf(const void* owner)
{
    // Dropped first, as the wait counts only jobs already begun.
    m_state->dropOf(owner);
    m_state->waitForWorkOf(owner);
}

int RequestReaders::trees() const
{
    return m_state->trees();
}
