#include "SQL/sqlcommandthread.h"

#include <atomic>

#include <QSqlDatabase>

#include "SQL/sqlcommand.h"
#include "Utils/Sql/sqlmgr.h"
#include "logging.h"
#include "zimpath.h"

namespace {

bool isRead(const SQLCommand* command)
{
    return qobject_cast<const SqlTableCommand*>(command) != nullptr;
}

} // namespace

SQLCommandThread::SQLCommandThread() = default;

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

void SQLCommandThread::run()
{
    SqlMgr connections;
    QSqlDatabase* db = connections.openDb(zimPath::getPath(zimPath::StorageDb), false);
    if (!db) {
        LOG_ERR << "db" << "is null";
        releaseQueuedReads();
        return;
    }
    {
        QMutexLocker locker(&m_mutex);
        m_openFailed = false;
    }
    m_inQueuedTransaction = false;
    m_queuedTransactionFailed = false;

    SQLCommand* command = nullptr;
    while (takeNext(&command)) {
        if (command)
            runCommand(db, command);
    }
}

bool SQLCommandThread::takeNext(SQLCommand** command)
{
    QMutexLocker locker(&m_mutex);
    while (m_queue.isEmpty()) {
        if (!m_running)
            return false;
        m_wakeUp.wait(&m_mutex);
    }
    *command = m_queue.takeFirst();
    return true;
}

void SQLCommandThread::runCommand(QSqlDatabase* db, SQLCommand* command)
{
    // Everything about the command is read before it runs: a producer waiting
    // on a read may delete it the moment execute() releases the result.
    const bool commit = qobject_cast<SqlCommitCommand*>(command) != nullptr;
    const bool begin = qobject_cast<SqlTransactionCommand*>(command) != nullptr;
    const bool rollback = qobject_cast<SqlRollbackCommand*>(command) != nullptr;
    const bool read = isRead(command);
    const bool autoDelete = command->autoDelete();

    if (commit && m_inQueuedTransaction && m_queuedTransactionFailed) {
        rollBackFailedTransaction(db);
    } else {
        const bool ok = command->execute(db);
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
    if (autoDelete)
        delete command;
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
    command->cancel();
    if (command->autoDelete())
        delete command;
}
