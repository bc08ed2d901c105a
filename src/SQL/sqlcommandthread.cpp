#include "SQL/sqlcommandthread.h"

#include <atomic>
#include <memory>

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>

#include "SQL/sqlcommand.h"
#include "Utils/Sql/sqlmgr.h"
#include "logging.h"
#include "zimpath.h"

namespace {

bool isRead(const SQLCommand* command)
{
    return qobject_cast<const SqlReadCommand*>(command) != nullptr;
}

SQLCommandThread::Clock monotonicClock()
{
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    return [timer] { return timer->elapsed(); };
}

} // namespace

SQLCommandThread::SQLCommandThread()
    : m_clock(monotonicClock())
{
}

SQLCommandThread::~SQLCommandThread()
{
    if (isRunning()) {
        // Destroying a running QThread aborts the process. At exit nothing
        // may run any more, so what is still queued is dropped, not run.
        LOG_ERR << DB_ERR << "SQL command thread still running at exit; queued commands dropped";
        const QList<SQLCommand*> left = takeQueue();
        stop();
        for (SQLCommand* command : left)
            release(command);
    }
    for (SQLCommand* command : takeQueue())
        release(command);
}

namespace {
std::atomic<bool> g_instanceUsed{false};
} // namespace

SQLCommandThread* SQLCommandThread::instance()
{
    static SQLCommandThread thread;
    g_instanceUsed = true;
    thread.ensureRunning();
    return &thread;
}

void SQLCommandThread::stopInstance()
{
    if (g_instanceUsed)
        instance()->stop();
}

void SQLCommandThread::ensureRunning()
{
    QMutexLocker locker(&m_mutex);
    while (m_openFailed) {
        locker.unlock();
        wait();
        locker.relock();
        if (m_openFailed && isFinished())
            m_openFailed = false;
    }
    if (!isRunning())
        start(QThread::InheritPriority);
}

void SQLCommandThread::addCommand(SQLCommand* command)
{
    instance()->enqueue(command);
}

void SQLCommandThread::enqueue(SQLCommand* command)
{
    bool stopped = false;
    bool noDatabase = false;
    {
        QMutexLocker locker(&m_mutex);
        stopped = !m_running;
        noDatabase = m_openFailed && isRead(command);
        if (!stopped && !noDatabase)
            m_queue.append(command);
    }
    if (stopped)
        LOG_ERR << "Работа потока прекращена, добавление команд невозможно";
    else if (noDatabase)
        LOG_ERR << DB_ERR << "storage database is not open; queued read refused";
    if (stopped || noDatabase)
        release(command);
    m_wakeUp.wakeOne();
}

void SQLCommandThread::stop()
{
    {
        QMutexLocker locker(&m_mutex);
        m_running = false;
    }
    m_wakeUp.wakeAll();
    wait();

    // Only a thread that never opened its database leaves commands behind;
    // with the flag cleared nothing would ever run them.
    const QList<SQLCommand*> left = takeQueue();
    if (!left.isEmpty())
        LOG_ERR << DB_ERR << "storage database never opened;" << left.size()
                << "queued SQL commands dropped";
    for (SQLCommand* command : left)
        release(command);
}

void SQLCommandThread::setBatchLimits(int maxCommands, int maxMilliseconds)
{
    m_maxBatchCommands = maxCommands;
    m_maxBatchMilliseconds = maxMilliseconds;
}

void SQLCommandThread::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

void SQLCommandThread::run()
{
    SqlMgr connections;
    QSqlDatabase* db = connections.openDb(zimPath::getPath(zimPath::StorageDb), false);
    if (!db) {
        {
            // Its journal row would wait for this very database.
            Utils::UnjournalledScope unjournalled;
            LOG_ERR << "db" << "is null";
        }
        releaseQueuedReads();
        return;
    }
    {
        QMutexLocker locker(&m_mutex);
        m_openFailed = false;
    }
    m_inQueuedTransaction = false;
    m_queuedTransactionFailed = false;

    QList<SQLCommand*> taken;
    for (;;) {
        if (taken.isEmpty() && !takeQueued(&taken, false)) {
            // The queue ran dry: nothing is left waiting in a batch while the
            // thread sleeps or ends.
            commitBatch(db);
            if (!takeQueued(&taken, true))
                break;
        }
        if (SQLCommand* command = taken.takeFirst())
            runCommand(db, command);
    }
}

bool SQLCommandThread::takeQueued(QList<SQLCommand*>* taken, bool wait)
{
    QMutexLocker locker(&m_mutex);
    while (m_queue.isEmpty()) {
        if (!wait || !m_running)
            return false;
        m_wakeUp.wait(&m_mutex);
    }
    taken->swap(m_queue);
    return true;
}

void SQLCommandThread::runCommand(QSqlDatabase* db, SQLCommand* command)
{
    if (!command->claimStart()) {
        dropUnclaimed(command);
        return;
    }
    // Everything about the command is read before it runs: a producer waiting
    // on a read may delete it the moment execute() releases the result.
    const bool commit = qobject_cast<SqlCommitCommand*>(command) != nullptr;
    const bool begin = qobject_cast<SqlTransactionCommand*>(command) != nullptr;
    const bool rollback = qobject_cast<SqlRollbackCommand*>(command) != nullptr;
    const bool read = isRead(command);
    const bool autoDelete = command->autoDelete();
    SQLCommand::Completion completion = command->takeCompletion();

    if (command->joinsBatch() && !m_inQueuedTransaction) {
        runInBatch(db, command, autoDelete, std::move(completion));
        return;
    }
    commitBatch(db);

    bool ok = false;
    if (commit && m_inQueuedTransaction && m_queuedTransactionFailed) {
        rollBackFailedTransaction(db);
    } else {
        ok = command->execute(db);
        if (begin) {
            // A begin inside an open transaction fails harmlessly: the
            // commands then belong to the transaction already open.
            if (ok) {
                m_inQueuedTransaction = true;
                m_queuedTransactionFailed = false;
            }
        } else if (commit || rollback) {
            m_inQueuedTransaction = false;
            m_queuedTransactionFailed = false;
        } else if (!ok && m_inQueuedTransaction && !read) {
            m_queuedTransactionFailed = true;
        }
    }
    finish(Batched{command, autoDelete, std::move(completion), ok});
}

// Its producer has already answered that the write was not stored; running
// it now would store it behind that answer. Inside a producer's queued
// transaction the missing write fails that transaction like a failed one.
void SQLCommandThread::dropUnclaimed(SQLCommand* command)
{
    if (m_inQueuedTransaction && !isRead(command))
        m_queuedTransactionFailed = true;
    release(command);
}

void SQLCommandThread::runInBatch(QSqlDatabase* db, SQLCommand* command, bool autoDelete,
                                  SQLCommand::Completion completion)
{
    if (m_batch.isEmpty()) {
        if (!db->transaction()) {
            // Without a batch the command runs as it would have alone.
            const bool ok = command->execute(db);
            finish(Batched{command, autoDelete, std::move(completion), ok});
            return;
        }
        m_batchStart = m_clock();
    }
    const bool ok = command->execute(db);
    m_batch.append(Batched{command, autoDelete, std::move(completion), ok});
    if (!ok && transactionWasAborted(db))
        recoverAbortedBatch(db);
    else if (batchIsDue())
        commitBatch(db);
}

bool SQLCommandThread::batchIsDue() const
{
    return m_batch.size() >= m_maxBatchCommands
           || m_clock() - m_batchStart >= m_maxBatchMilliseconds;
}

void SQLCommandThread::commitBatch(QSqlDatabase* db)
{
    if (m_batch.isEmpty())
        return;
    QList<Batched> batch;
    batch.swap(m_batch);
    if (db->commit()) {
        for (const Batched& done : qAsConst(batch))
            finish(done);
        return;
    }
    // The one error line of this failure; each command's own outcome comes
    // from running it again alone. A failed commit is the store failing
    // (a full disk, an I/O error): the journal lives in the same store, so
    // its row would only be one more write to fail there, whose commit would
    // fail and be logged again, as fast as the thread runs.
    {
        Utils::UnjournalledScope unjournalled;
        LOG_ERR << DB_ERR << "commit of" << batch.size()
                << "queued SQL commands failed:" << db->lastError().text();
    }
    db->rollback();
    LOG_DBG << "the" << batch.size() << "commands of the failed commit run again one by one";
    runAlone(db, &batch);
}

// Most failures (a constraint) undo only the failing statement; some (a full
// disk, an I/O error) make SQLite roll the whole transaction back. Beginning
// a transaction tells them apart: it only succeeds when none is open.
bool SQLCommandThread::transactionWasAborted(QSqlDatabase* db)
{
    if (!db->transaction())
        return false;
    db->rollback();
    return true;
}

// The failing command has had its outcome, and its error line; running it
// again would only repeat both. The commands before it in the batch were
// undone with it and run again one by one; the queue goes on in a new batch.
void SQLCommandThread::recoverAbortedBatch(QSqlDatabase* db)
{
    QList<Batched> batch;
    batch.swap(m_batch);
    const Batched failed = batch.takeLast();
    if (!batch.isEmpty()) {
        LOG_DBG << "a failing queued SQL command ended its batch; the" << batch.size()
                << "commands before it run again one by one";
        runAlone(db, &batch);
    }
    finish(failed);
}

void SQLCommandThread::runAlone(QSqlDatabase* db, QList<Batched>* commands)
{
    for (Batched& again : *commands) {
        again.ok = again.command->execute(db);
        finish(again);
    }
}

void SQLCommandThread::finish(const Batched& done)
{
    if (done.completion)
        done.completion(done.ok);
    if (done.autoDelete)
        delete done.command;
}

void SQLCommandThread::rollBackFailedTransaction(QSqlDatabase* db)
{
    db->rollback();
    m_inQueuedTransaction = false;
    m_queuedTransactionFailed = false;
    LOG_ERR << DB_ERR << "queued transaction rolled back instead of committed: a command in it failed";
}

void SQLCommandThread::releaseQueuedReads()
{
    QList<SQLCommand*> reads;
    {
        QMutexLocker locker(&m_mutex);
        m_openFailed = true;
        for (auto it = m_queue.begin(); it != m_queue.end();) {
            if (*it && isRead(*it)) {
                reads.append(*it);
                it = m_queue.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (!reads.isEmpty())
        LOG_ERR << DB_ERR << "storage database is not open;" << reads.size()
                << "queued reads released without rows";
    for (SQLCommand* read : reads)
        release(read);
}

QList<SQLCommand*> SQLCommandThread::takeQueue()
{
    QMutexLocker locker(&m_mutex);
    QList<SQLCommand*> taken;
    taken.swap(m_queue);
    return taken;
}

void SQLCommandThread::release(SQLCommand* command)
{
    if (!command)
        return;
    // Taken first: once cancelled, a read may be deleted by its producer.
    const bool autoDelete = command->autoDelete();
    const SQLCommand::Completion completion = command->takeCompletion();
    command->cancel();
    if (completion)
        completion(false);
    if (autoDelete)
        delete command;
}
