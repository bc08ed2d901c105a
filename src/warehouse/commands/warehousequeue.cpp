#include "warehouse/commands/warehousequeue.h"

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

void WarehouseQueue::start(qint64 owner, WorkScheduler::Gone gone, std::function<void()> work,
                           WorkScheduler::Done done)
{
    Waiting request{owner, std::move(gone), std::move(work), std::move(done)};
    {
        QMutexLocker locker(&m_mutex);
        if (m_busy) {
            m_waiting.push_back(std::move(request));
            return;
        }
        m_busy = true;
    }
    handOn(std::move(request));
}

// Work the scheduler drops unbegun (its client gone) ends here too, so the
// next one is never left waiting.
void WarehouseQueue::handOn(Waiting request)
{
    m_scheduler.start(request.owner, std::move(request.gone), std::move(request.work),
                      [this, done = std::move(request.done)](bool whole) {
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
        if (m_waiting.empty()) {
            m_busy = false;
            return;
        }
        next = std::move(m_waiting.front());
        m_waiting.pop_front();
    }
    handOn(std::move(next));
}
