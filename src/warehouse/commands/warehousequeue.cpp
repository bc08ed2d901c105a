/*
 * Lets one warehouse request at a time through to the scheduler and keeps the others in a queue
 * per owner. start() either runs a request at once or stores it, and ended(), called after each
 * request, picks the next owner in the round. The mutex guards the queues and the busy state but
 * is never held while work is handed on.
 */
#include "warehouse/commands/warehousequeue.h"

#include "peeraddress.h"

#include <QMutexLocker>

WarehouseQueue::WarehouseQueue(WorkScheduler& scheduler)
    : m_scheduler(scheduler)
{
}

WarehouseQueue* WarehouseQueue::instance()
{
    static WarehouseQueue* queue = new WarehouseQueue(*WorkScheduler::instance());
    return queue;
}

// A known user gets an empty address, so requests from several addresses share one turn. User 0 is
// told apart by address.
WarehouseQueue::Owner WarehouseQueue::ownerOf(qint64 user, const QHostAddress& peer)
{
    if (user != 0)
        return Owner(user, QHostAddress());
    return Owner(0, peer.isNull() ? peer : PeerAddress::counted(peer));
}

void WarehouseQueue::start(qint64 user, const QHostAddress& peer, WorkScheduler::Gone gone,
                           std::function<void()> work, WorkScheduler::Done done)
{
    const Owner owner = ownerOf(user, peer);
    Waiting request{user, std::move(gone), std::move(work), std::move(done)};
    {
        QMutexLocker locker(&m_mutex);
        if (m_busy) {
            std::deque<Waiting>& queue = m_waiting[owner];
            // The running owner rejoins the round when its request ends.
            if (queue.empty() && owner != m_running)
                m_owners.push_back(owner);
            queue.push_back(std::move(request));
            return;
        }
        m_busy = true;
        m_running = owner;
    }
    // Called with the mutex released: ended() locks it too, so work that finished within this call
    // would otherwise deadlock.
    handOn(std::move(request));
}

// Work the scheduler drops unbegun (its client gone) ends here too, so the
// next one is never left waiting.
void WarehouseQueue::handOn(Waiting request)
{
    m_scheduler.start(request.user, std::move(request.gone), std::move(request.work),
                      [this, done = std::move(request.done)](bool whole) {
                          // The request's own done comes first, so the next one starts only after
                          // it.
                          if (done)
                              done(whole);
                          ended();
                      });
}

void WarehouseQueue::ended()
{
    Waiting next;
    {
        QMutexLocker locker(&m_mutex);
        // With A1 running and A2, A3 and B1 waiting, the round holds just B. When A1 ends, A joins
        // behind B, giving B1, A2, A3.
        if (m_waiting.contains(m_running))
            m_owners.push_back(m_running);
        if (m_owners.empty()) {
            m_busy = false;
            return;
        }
        m_running = m_owners.front();
        m_owners.pop_front();
        const auto queue = m_waiting.find(m_running);
        next = std::move(queue->front());
        queue->pop_front();
        // An entry exists only while it has requests; contains() above depends on that.
        if (queue->empty())
            m_waiting.erase(queue);
    }
    handOn(std::move(next));
}
