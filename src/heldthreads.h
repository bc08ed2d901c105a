#pragma once

class QThreadPool;

// Every thread makes its event loop's wake-up descriptor as it starts, and
// one that cannot ends the whole process. A pool starts its threads as its
// work comes and lets them end when idle, so a thread could be made at any
// moment, the open-files limit reached or lowered meanwhile. hold() starts
// all of a pool's threads now, while there are descriptors, and keeps them:
// what they hold is the server's own, counted at start.
namespace HeldThreads {

// Starts every thread pool may have and keeps them until the pool is
// waited for (waitForDone ends them). Returns once they run.
void hold(QThreadPool* pool);

} // namespace HeldThreads
