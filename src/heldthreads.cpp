#include "heldthreads.h"

#include <QSemaphore>
#include <QThreadPool>

#include <memory>

namespace {

// Long enough for a busy machine to start a pool's threads; past it the
// threads not yet started are made by the work, as before.
const int kStartWaitMs = 10000;

} // namespace

// Each task waits until all have begun, so each has a thread of its own;
// threads busy with work already are made, and kept, as they are.
void HeldThreads::hold(QThreadPool* pool)
{
    pool->setExpiryTimeout(-1);
    const int threads = qMax(0, pool->maxThreadCount() - pool->activeThreadCount());
    auto begun = std::make_shared<QSemaphore>();
    auto release = std::make_shared<QSemaphore>();
    for (int i = 0; i < threads; ++i) {
        pool->start([begun, release] {
            begun->release();
            release->tryAcquire(1, kStartWaitMs);
        });
    }
    begun->tryAcquire(threads, kStartWaitMs);
    release->release(threads);
}
