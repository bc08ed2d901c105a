#pragma once

#include "workscheduler.h"

#include <QSemaphore>
#include <QThread>

#include <memory>

// Holds every turn of the workers the commands share
// (WorkScheduler::instance()) until let go: a test then sees what a command
// does before the work it hands to a worker has run. Work done on the
// thread that runs the command would answer at once; work on a worker
// answers only after letGo().
class HeldWorkers
{
public:
    HeldWorkers()
        : m_open(std::make_shared<QSemaphore>())
    {
        // The shared scheduler takes half the ideal thread count for its
        // turns (two at least): as many works as threads hold them all. The
        // turns are taken as the works are given, not when they begin.
        const std::shared_ptr<QSemaphore> open = m_open;
        for (int i = 0; i < works(); ++i)
            WorkScheduler::instance()->start(kOwner, nullptr, [open] { open->acquire(); });
    }
    ~HeldWorkers() { letGo(); }

    void letGo()
    {
        if (!m_letGo)
            m_open->release(works());
        m_letGo = true;
    }

private:
    Q_DISABLE_COPY(HeldWorkers)

    // A user no test has.
    static constexpr qint64 kOwner = -7;

    static int works() { return qMax(2, QThread::idealThreadCount()); }

    // Shared with the works: the last of them may begin after this object
    // has gone.
    std::shared_ptr<QSemaphore> m_open;
    bool m_letGo = false;
};
