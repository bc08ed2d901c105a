#pragma once

#include <QList>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

class QSqlDatabase;
class SQLCommand;

// The one worker that applies queued writes to the storage database: commands
// run one at a time, in the order accepted, on a connection of its own. Any
// thread queues with addCommand; stop drains the queue, after which every
// offer is refused.
//
// A transaction opened by a SqlTransactionCommand queued on its own spans the
// commands run until the next commit or rollback, whoever queued them; when
// one of them fails, that commit rolls the transaction back instead.
class SQLCommandThread : public QThread
{
    Q_OBJECT

public:
    // The server uses instance(); an object of its own is for tests.
    SQLCommandThread();
    ~SQLCommandThread() override;

    // The process-wide thread, started (again) whenever it is not running.
    static SQLCommandThread* instance();
    // The call every producer makes: enqueue on instance(). Never blocks
    // beyond the queue's mutex.
    static void addCommand(SQLCommand* command);
    // Drains and ends the process-wide thread when anything started it, so a
    // short-lived process keeps the writes it queued (journal rows of its
    // error lines). A process that queued nothing starts no thread here.
    static void stopInstance();

    // Starts the worker unless it runs, what instance() does on every call.
    // After a failed open it first lets that run end, so the retry really
    // starts.
    void ensureRunning();

    // Appends the command, or refuses it after stop: a refused command is
    // cancelled (a waiting reader is released) and freed unless its producer
    // frees it (SqlTableCommand).
    void enqueue(SQLCommand* command);
    // Refuses further commands and returns once every queued command has run.
    void stop();

protected:
    void run() override;

private:
    // Takes the next command, waiting while the queue is empty; false when the
    // queue is empty and the thread is stopped.
    bool takeNext(SQLCommand** command);
    void runCommand(QSqlDatabase* db, SQLCommand* command);
    void rollBackFailedTransaction(QSqlDatabase* db);
    void releaseQueuedReads();
    QList<SQLCommand*> takeQueue();
    static void release(SQLCommand* command);

    QWaitCondition m_wakeUp;
    QMutex m_mutex;
    QList<SQLCommand*> m_queue;
    bool m_running = true;
    // Set when the storage database could not be opened, until the worker
    // is started again: a read offered meanwhile is refused at once instead
    // of waiting for a connection that may never come.
    bool m_openFailed = false;

    // Worker-only: the transaction that a lone SqlTransactionCommand opened.
    bool m_inQueuedTransaction = false;
    bool m_queuedTransactionFailed = false;
};
