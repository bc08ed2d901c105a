#include "SQL/queuedwrite.h"

#include "SQL/sqlcommand.h"
#include "SQL/sqlcommandthread.h"
#include "logging.h"
#include "serversettings.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QWaitCondition>

namespace QueuedWrite {

namespace {

void runOnPool(const FailureHandler& onFailure)
{
    if (onFailure)
        QThreadPool::globalInstance()->start(onFailure);
}

// What the completion and the waiting producer share; whichever of them is
// last lets it go.
struct WaitedWrite
{
    QMutex mutex;
    QWaitCondition told;
    bool known = false;
    bool stored = false;
    // The SQL command thread started the write: it is waited for to the end.
    bool claimed = false;
    // The producer stopped waiting before the write started: it is dropped
    // unrun, and that failure is handled on the pool.
    bool abandoned = false;
    FailureHandler onFailure;
};

// What the SQL command thread, the time-out and the producer's thread share
// for one write that is not waited for. The relay lives on the context's
// thread and carries the outcome there; it goes once the outcome is known and
// told (or, after a time-out, once the late outcome came).
struct AsyncWrite
{
    QMutex mutex;
    bool known = false;
    // The SQL command thread started the write: the time-out no longer
    // answers, the outcome does.
    bool claimed = false;
    // done ran or will never run: a later outcome is late, and a write not
    // yet started never starts.
    bool told = false;
    int waitMs = 0;
    QObject* relay = nullptr;
    QPointer<QObject> context;
    Completion done;
    FailureHandler onFailure;
};

// On the relay's thread. Only the first of the outcome and the time-out is
// told; the time-out only while the write has not started, which it then
// never does.
void tell(const std::shared_ptr<AsyncWrite>& write, Outcome outcome)
{
    bool running = false;
    {
        QMutexLocker locker(&write->mutex);
        if (write->told || (outcome == Outcome::TimedOut && write->known))
            return;
        running = outcome == Outcome::TimedOut && write->claimed;
        if (!running)
            write->told = true;
    }
    if (running) {
        LOG_ERR << DB_ERR << "queued write still running after" << write->waitMs << "ms; its outcome is awaited";
        return;
    }
    if (outcome == Outcome::TimedOut)
        LOG_ERR << DB_ERR << "queued write not started within" << write->waitMs << "ms; dropped unrun";
    Completion done = std::move(write->done);
    write->done = Completion();
    if (write->context && done)
        done(outcome);
}

void tellOnRelay(const std::shared_ptr<AsyncWrite>& write, Outcome outcome)
{
    QMetaObject::invokeMethod(
        write->relay,
        [write, outcome] {
            tell(write, outcome);
            write->relay->deleteLater();
        },
        Qt::QueuedConnection);
}

// On the SQL command thread (or the thread that refused the command).
void outcomeCame(const std::shared_ptr<AsyncWrite>& write, bool ok)
{
    bool late = false;
    {
        QMutexLocker locker(&write->mutex);
        write->known = true;
        late = write->told;
    }
    // Late only for a write the time-out kept from starting: it was dropped
    // unrun, which the caches hear as a failure.
    if (late) {
        runOnPool(write->onFailure);
        write->relay->deleteLater();
        return;
    }
    if (!ok && write->onFailure) {
        QThreadPool::globalInstance()->start([write] {
            write->onFailure();
            tellOnRelay(write, Outcome::Failed);
        });
        return;
    }
    tellOnRelay(write, ok ? Outcome::Stored : Outcome::Failed);
}

} // namespace

bool run(SQLCommand* command, FailureHandler onFailure, int waitMs)
{
    auto outcome = std::make_shared<WaitedWrite>();
    outcome->onFailure = std::move(onFailure);
    command->setStartClaim([outcome] {
        QMutexLocker locker(&outcome->mutex);
        outcome->claimed = !outcome->abandoned;
        return outcome->claimed;
    });
    command->setCompletion([outcome](bool ok) {
        QMutexLocker locker(&outcome->mutex);
        outcome->known = true;
        outcome->stored = ok;
        if (outcome->abandoned) {
            if (!ok)
                runOnPool(outcome->onFailure);
            return;
        }
        outcome->told.wakeAll();
    });
    SQLCommandThread::addCommand(command);

    QMutexLocker locker(&outcome->mutex);
    QDeadlineTimer deadline(waitMs);
    while (!outcome->known) {
        if (outcome->told.wait(&outcome->mutex, deadline))
            continue;
        if (!outcome->claimed)
            break;
        if (!deadline.isForever()) {
            // Answering now would be a guess: the write may still commit.
            deadline = QDeadlineTimer(QDeadlineTimer::Forever);
            locker.unlock();
            LOG_ERR << DB_ERR << "queued write still running after" << waitMs << "ms; its outcome is awaited";
            locker.relock();
        }
    }
    if (!outcome->known) {
        outcome->abandoned = true;
        LOG_ERR << DB_ERR << "queued write not confirmed within" << waitMs << "ms; dropped unrun";
        return false;
    }
    const bool stored = outcome->stored;
    locker.unlock();
    if (!stored && outcome->onFailure)
        outcome->onFailure();
    return stored;
}

void queue(SQLCommand* command, FailureHandler onFailure)
{
    command->setCompletion([onFailure](bool ok) {
        if (!ok)
            runOnPool(onFailure);
    });
    SQLCommandThread::addCommand(command);
}

void runAsync(SQLCommand* command, QObject* context, Completion done, FailureHandler onFailure, int waitMs)
{
    if (!context || !done) {
        queue(command, std::move(onFailure));
        return;
    }
    auto write = std::make_shared<AsyncWrite>();
    write->waitMs = waitMs < 0 ? ServerSettings::getQueuedWriteReplyMs() : waitMs;
    write->relay = new QObject;
    // The verdict is told on the context's thread, which may not be this
    // one: a worker without an event loop would never deliver it.
    write->relay->moveToThread(context->thread());
    write->context = context;
    write->done = std::move(done);
    write->onFailure = std::move(onFailure);
    QTimer::singleShot(write->waitMs, write->relay, [write] { tell(write, Outcome::TimedOut); });
    command->setStartClaim([write] {
        QMutexLocker locker(&write->mutex);
        write->claimed = !write->told;
        return write->claimed;
    });
    command->setCompletion([write](bool ok) { outcomeCame(write, ok); });
    SQLCommandThread::addCommand(command);
}

void tellLater(QObject* context, Completion done, Outcome outcome)
{
    if (!context || !done)
        return;
    QMetaObject::invokeMethod(
        context, [done = std::move(done), outcome] { done(outcome); }, Qt::QueuedConnection);
}

Unit::Unit(SqlGroupCommand* callerGroup)
    : m_callerGroup(callerGroup)
{
}

Unit::~Unit() = default;

SqlGroupCommand* Unit::group()
{
    if (m_callerGroup)
        return m_callerGroup;
    if (!m_own) {
        m_own = std::make_unique<SqlGroupCommand>();
        m_own->addCommand(new SqlTransactionCommand);
    }
    return m_own.get();
}

void Unit::add(SQLCommand* command)
{
    group()->addCommand(command);
}

bool Unit::finish(FailureHandler onFailure)
{
    if (m_callerGroup || !m_own)
        return true;
    m_own->addCommand(new SqlCommitCommand);
    return run(m_own.release(), std::move(onFailure));
}

void Unit::finishAsync(QObject* context, Completion done, FailureHandler onFailure)
{
    if (m_callerGroup || !m_own) {
        tellLater(context, std::move(done), Outcome::Stored);
        return;
    }
    m_own->addCommand(new SqlCommitCommand);
    runAsync(m_own.release(), context, std::move(done), std::move(onFailure));
}

} // namespace QueuedWrite
