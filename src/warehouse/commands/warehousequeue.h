#pragma once

#include "workscheduler.h"

#include <QMutex>

#include <deque>
#include <functional>

// The warehouse's requests in the order they came, handed to the workers
// one at a time. Each holds the warehouse lock while it runs
// (WarehouseConnection), and an import at its bound holds it for seconds: a
// request waiting behind it on a worker would hold a turn of the
// WorkScheduler that other users' listings and reports need. So a waiting
// one holds none; it is handed on when the one before it has ended.
class WarehouseQueue
{
public:
    explicit WarehouseQueue(WorkScheduler& scheduler);

    // The one the warehouse requests share, on the shared scheduler; left to
    // the process's end, like that.
    static WarehouseQueue* instance();

    // WorkScheduler::start's form: done comes as the scheduler gives it, for
    // work dropped unbegun too.
    void start(qint64 owner, WorkScheduler::Gone gone, std::function<void()> work, WorkScheduler::Done done);

private:
    struct Waiting
    {
        qint64 owner = 0;
        WorkScheduler::Gone gone;
        std::function<void()> work;
        WorkScheduler::Done done;
    };

    void handOn(Waiting request);
    void ended();

    WorkScheduler& m_scheduler;
    QMutex m_mutex;
    bool m_busy = false;
    std::deque<Waiting> m_waiting;
};
