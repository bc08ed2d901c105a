#pragma once

#include <QList>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <functional>

#include "SQL/sqlcommand.h"

class QSqlDatabase;

// The one worker that applies queued writes to the storage database: commands
// run one at a time, in the order accepted, on a connection of its own. Any
// thread queues with addCommand; stop drains the queue, after which every
// offer is refused.
//
// A transaction opened by a SqlTransactionCommand queued on its own spans the
// commands run until the next commit or rollback, whoever queued them; when
// one of them fails, that commit rolls the transaction back instead.
//
// One commit per write would bind the queue to the disk's sync rate, so
// consecutive writes that may share a transaction (SQLCommand::joinsBatch) run
// in a batch: a transaction of the thread's own, committed when the queue runs
// dry, after a bounded number of commands or after a bounded time, whichever
// comes first, and always before anything else runs (a producer's transaction
// or group, a read, any other command), so reads see every write queued before
// them and a producer's transaction never nests in a batch. No batch starts
// while a producer's queued transaction is open. Each command's outcome is
// what it would be alone: a failing statement rolls back only itself, and when
// a failure (a full disk) or the commit ends the whole transaction, the
// commands it took with it are run again one by one. Batched commands are
// deleted, and their completions called, once the batch is committed.
//
// A command whose producer has stopped waiting for it (SQLCommand::claimStart
// says no) is dropped when its turn comes, never run.
class SQLCommandThread : public QThread
{
    Q_OBJECT

public:
    // Milliseconds of a monotonic clock; injected by tests.
    using Clock = std::function<qint64()>;

    static const int kMaxBatchCommands = 5000;
    static const int kMaxBatchMilliseconds = 50;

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
    // frees it (a SqlReadCommand).
    void enqueue(SQLCommand* command);
    // Refuses further commands and returns once every queued command has run
    // and the last batch is committed.
    void stop();

    // Both for tests, before the worker starts.
    void setBatchLimits(int maxCommands, int maxMilliseconds);
    void setClock(Clock clock);

protected:
    void run() override;

private:
    // A command run inside the open batch, kept until the batch ends.
    struct Batched
    {
        SQLCommand* command;
        bool autoDelete;
        SQLCommand::Completion completion;
        bool ok;
    };

    // Moves everything queued into taken; with wait, waits while the queue is
    // empty. False when nothing was taken (without wait: the queue is empty;
    // with wait: it is empty and the thread is stopped).
    bool takeQueued(QList<SQLCommand*>* taken, bool wait);
    void runCommand(QSqlDatabase* db, SQLCommand* command);
    void dropUnclaimed(SQLCommand* command);
    void runInBatch(QSqlDatabase* db, SQLCommand* command, bool autoDelete,
                    SQLCommand::Completion completion);
    bool batchIsDue() const;
    void commitBatch(QSqlDatabase* db);
    bool transactionWasAborted(QSqlDatabase* db);
    void recoverAbortedBatch(QSqlDatabase* db);
    static void runAlone(QSqlDatabase* db, QList<Batched>* commands);
    static void finish(const Batched& done);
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

    // Worker-only: the open batch, in run order, and when it began.
    QList<Batched> m_batch;
    qint64 m_batchStart = 0;
    int m_maxBatchCommands = kMaxBatchCommands;
    int m_maxBatchMilliseconds = kMaxBatchMilliseconds;
    Clock m_clock;
};
