#include "SQL/queuedwrite.h"

#include "SQL/sqlcommand.h"
#include "SQL/sqlcommandthread.h"
#include "logging.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QThreadPool>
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
struct Outcome
{
    QMutex mutex;
    QWaitCondition told;
    bool known = false;
    bool stored = false;
    // The producer stopped waiting: a late failure is handled on the pool.
    bool abandoned = false;
    FailureHandler onFailure;
};

} // namespace

bool run(SQLCommand* command, FailureHandler onFailure, int waitMs)
{
    auto outcome = std::make_shared<Outcome>();
    outcome->onFailure = std::move(onFailure);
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
    const QDeadlineTimer deadline(waitMs);
    while (!outcome->known) {
        if (!outcome->told.wait(&outcome->mutex, deadline))
            break;
    }
    if (!outcome->known) {
        outcome->abandoned = true;
        LOG_ERR << DB_ERR << "queued write not confirmed within" << waitMs << "ms";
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

} // namespace QueuedWrite
