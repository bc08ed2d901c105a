#pragma once

#include <QSemaphore>

#include "SQL/sqlcommand.h"
#include "SQL/sqlcommandthread.h"

// Waits on the SQL command thread: for tests that queue writes and then look
// at what they did (or have not done yet). Needs the test to link zimsql.

namespace SqlQueueTest {

// Releases a semaphore when the SQL command thread reaches it, or when the
// thread drops it unrun; the thread deletes it.
class Barrier : public SQLCommand
{
public:
    explicit Barrier(QSemaphore* passed)
        : m_passed(passed)
    {
    }
    bool execute(QSqlDatabase*) override
    {
        m_passed->release();
        return true;
    }
    void cancel() override { m_passed->release(); }

private:
    QSemaphore* m_passed;
};

// Holds the SQL command thread until its semaphore is released.
class Gate : public SQLCommand
{
public:
    explicit Gate(QSemaphore* open)
        : m_open(open)
    {
    }
    bool execute(QSqlDatabase*) override
    {
        m_open->acquire();
        return true;
    }

private:
    QSemaphore* m_open;
};

} // namespace SqlQueueTest

// Returns once every command queued before it has run (or been dropped).
inline void drainSqlQueue()
{
    QSemaphore passed;
    SQLCommandThread::addCommand(new SqlQueueTest::Barrier(&passed));
    passed.acquire();
}

// Holds the SQL command thread while it lives, so that what a test queues
// behind it visibly has not run yet. open() lets the queue run and waits until
// everything queued so far is done; a test that stops early (a failed check)
// opens it on the way out, so the thread is never left waiting.
class SqlQueueGate
{
public:
    SqlQueueGate() { SQLCommandThread::addCommand(new SqlQueueTest::Gate(&m_open)); }
    ~SqlQueueGate() { open(); }

    void open()
    {
        if (m_opened)
            return;
        m_opened = true;
        m_open.release();
        drainSqlQueue();
    }

private:
    Q_DISABLE_COPY(SqlQueueGate)

    QSemaphore m_open;
    bool m_opened = false;
};
