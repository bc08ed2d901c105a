// Writes whose producer waits for their outcome: the verdict, the failure
// handler and where it runs, and the one-transaction unit.
#include <QDir>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QtTest>

#include <atomic>
#include <memory>

#include "SQL/queuedwrite.h"
#include "SQL/sqlcommand.h"
#include "SQL/sqlcommandthread.h"
#include "Utils/Sql/sqlmgr.h"
#include "logcapture.h"
#include "sqlqueuegate.h"
#include "sqltestdb.h"
#include "testprogramdir.h"

namespace {

// Relative, so it is resolved against the current directory at each use; initTestCase() makes the
// TestProgramDir and then the bases directory before anything opens it.
const QString kStorageDb = QStringLiteral("./bases/storage_db");

// Fills only column a. SQLite hands out the row id, and as ids grow with each insert,
// storedValues() lists the values in the order they were written.
SQLCommand* insertValue(const QString& value)
{
    return new SqlInsertCommand(QStringLiteral("t"), {QStringLiteral("a")}, {value});
}

// Fails when it is run, not when it is built: initTestCase() creates no table but t, so SQLite
// rejects the statement.
SQLCommand* brokenInsert()
{
    return new SqlExecCommand(QStringLiteral("INSERT INTO missing_table VALUES (1)"));
}

// Where and how often a failure handler ran.
struct HandlerLog
{
    // Both fields are atomic because the handler may run on a pool thread while the test thread
    // polls them.
    std::atomic<int> calls{0};
    std::atomic<Qt::HANDLE> thread{nullptr};

    QueuedWrite::FailureHandler handler()
    {
        return [this] {
            // Set before the count goes up: a test that has seen calls reach 1 can then read the
            // thread of that call.
            thread = QThread::currentThreadId();
            ++calls;
        };
    }
};

// What a producer that does not wait was told, and on which thread.
struct Told
{
    // A plain list without a lock: the tests use Told with a context that lives on the test
    // thread, so the completion writes where the test reads.
    QList<QueuedWrite::Outcome> outcomes;
    Qt::HANDLE thread = nullptr;
    // The failure handler's calls when the outcome was told.
    int handled = -1;
    HandlerLog* log = nullptr;

    QueuedWrite::Completion completion()
    {
        // Captures this, so the Told must outlive any outcome that may still come.
        return [this](QueuedWrite::Outcome outcome) {
            outcomes << outcome;
            thread = QThread::currentThreadId();
            if (log)
                handled = log->calls.load();
        };
    }
};

// A write that tells when the SQL command thread has started it and then
// holds the thread until it is let go.
class HeldInsert : public SQLCommand
{
public:
    // The semaphores are borrowed: they must live until execute() is through, which is on another
    // thread than the test's.
    HeldInsert(const QString& value, QSemaphore* started, QSemaphore* letGo)
        : m_insert(QStringLiteral("t"), {QStringLiteral("a")}, {value})
        , m_started(started)
        , m_letGo(letGo)
    {
    }
    bool execute(QSqlDatabase* db) override
    {
        // Signals first and blocks afterwards, before the insert touches the database. The test
        // can so let the time limit pass while the command counts as running and nothing is
        // written yet.
        m_started->release();
        m_letGo->acquire();
        return m_insert.execute(db);
    }

private:
    SqlInsertCommand m_insert;
    QSemaphore* m_started;
    QSemaphore* m_letGo;
};

// The producer's verdict, from a waiting run() on a thread of its own or
// from runAsync told on this one; empty until it came.
class Producer
{
public:
    // With waits true, the blocking run() gets a thread of its own, so that the test thread stays
    // free to hold the queue and look at the verdict meanwhile. With false, runAsync() is called
    // directly and m_context receives the outcome on the creating thread.
    explicit Producer(bool waits)
        : m_waits(waits)
    {
    }
    ~Producer()
    {
        // The thread's function writes m_stored through this, so it has to end before the members
        // go; a QThread must not be destroyed while it runs either.
        if (m_thread)
            m_thread->wait();
    }
    void write(SQLCommand* command, QueuedWrite::FailureHandler onFailure, int waitMs)
    {
        if (!m_waits) {
            QueuedWrite::runAsync(command, &m_context, m_told.completion(), std::move(onFailure), waitMs);
            return;
        }
        // The command and the handler are captured by value, as write() returns before run() is
        // through. Call write() once per Producer: a second call would replace a thread that may
        // still be running.
        m_thread.reset(QThread::create([this, command, onFailure, waitMs] {
            m_stored = QueuedWrite::run(command, onFailure, waitMs) ? 1 : 0;
        }));
        m_thread->start();
    }
    // "stored", "not stored" or "" while no verdict came.
    QString verdict() const
    {
        // Never blocks, so tests can poll it with QTRY_COMPARE. In the async case that polling
        // also runs the event loop which delivers the outcome.
        if (m_waits)
            return m_stored < 0 ? QString() : m_stored ? QStringLiteral("stored") : QStringLiteral("not stored");
        if (m_told.outcomes.isEmpty())
            return QString();
        // Failed and TimedOut both read as "not stored", to match run(), which has only true and
        // false to tell.
        return m_told.outcomes.first() == QueuedWrite::Outcome::Stored ? QStringLiteral("stored")
                                                                      : QStringLiteral("not stored");
    }

private:
    bool m_waits;
    QObject m_context;
    Told m_told;
    // -1 while run() has not returned, then 0 for not stored or 1 for stored.
    std::atomic<int> m_stored{-1};
    std::unique_ptr<QThread> m_thread;
};

} // namespace

// Lets the outcome be a column type of the test tables, which hold their values as meta types. It
// has to stand at global scope and before the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(QueuedWrite::Outcome)

class TestQueuedWrite : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    // Qt Test calls this before every test function and again before every data row, so each row
    // starts with an empty table.
    void init();

    void storedWriteIsConfirmed();
    void failedWriteIsHandledBeforeTheReturn();
    void unitStoresAllOrNothing_data();
    void unitStoresAllOrNothing();
    void callerGroupIsOnlyFilled();
    void emptyUnitQueuesNothing();
    void lateFailureIsHandledOnThePool();
    void queuedFailureIsHandledOnThePool();
    void asyncOutcomeComesBackToTheProducer_data();
    void asyncOutcomeComesBackToTheProducer();
    void asyncTimeOutThenLateFailure();
    void asyncUnitWithNothingQueuedIsStoredLater();
    void goneContextHearsNothing();
    void connectionThreadHearsOnItsOwnLoop();
    void workerWithoutLoopHasTheContextTold_data();
    void workerWithoutLoopHasTheContextTold();
    void writeNotStartedInTimeIsNeverStored_data();
    void writeNotStartedInTimeIsNeverStored();
    void writeStartedInTimeIsWaitedFor_data();
    void writeStartedInTimeIsWaitedFor();

private:
    // A read that fails gives the single entry "<query failed>" rather than an empty list, so a
    // test that expects no rows cannot pass on a broken query.
    QStringList storedValues() const { return SqlTestDb::column(m_db, QStringLiteral("t"), QStringLiteral("a")); }

    std::unique_ptr<TestProgramDir> m_dir;
    QSqlDatabase* m_db = nullptr;
};

void TestQueuedWrite::initTestCase()
{
    m_dir = std::make_unique<TestProgramDir>();
    QVERIFY(QDir().mkpath(QStringLiteral("bases")));
    // Creates the file with its table and closes it again; the connection opened next stays open
    // for all tests and is the one they read through.
    QVERIFY(SqlTestDb::create(kStorageDb, {SqlTestDb::tableDefinition()}));
    m_db = SqlMgr::openSqlite(kStorageDb, false);
    QVERIFY(m_db);
}

void TestQueuedWrite::cleanupTestCase()
{
    // The command thread is stopped before the connection is closed and the directory goes, so no
    // queued write is still at work on the file.
    SQLCommandThread::instance()->stop();
    SqlMgr::closeSqlite(m_db);
    m_dir.reset();
}

void TestQueuedWrite::init()
{
    // Drained before the delete: a write left over from the previous test would otherwise land in
    // the emptied table and turn up in the next test's rows.
    drainSqlQueue();
    QVERIFY(SqlTestDb::run(m_db, QStringLiteral("DELETE FROM t")));
}

void TestQueuedWrite::storedWriteIsConfirmed()
{
    HandlerLog log;
    QVERIFY(QueuedWrite::run(insertValue("a"), log.handler()));
    // Confirmed means committed: no drain needed to see it.
    QCOMPARE(storedValues(), QStringList{"a"});
    QCOMPARE(log.calls.load(), 0);
}

// When run() itself learns of the failure, the handler has run once on the calling thread by the
// time false is returned. Hence plain comparisons here, where the later tests must poll.
void TestQueuedWrite::failedWriteIsHandledBeforeTheReturn()
{
    LogCapture capture;
    HandlerLog log;
    QVERIFY(!QueuedWrite::run(brokenInsert(), log.handler()));
    QCOMPARE(log.calls.load(), 1);
    QCOMPARE(log.thread.load(), QThread::currentThreadId());
}

void TestQueuedWrite::unitStoresAllOrNothing_data()
{
    QTest::addColumn<bool>("breakSecond");
    QTest::addColumn<QStringList>("stored");
    QTest::newRow("all stored") << false << QStringList{"first", "second"};
    QTest::newRow("second fails") << true << QStringList();
}

// A unit made with a null group queues its commands as one transaction. With the second one
// broken, "first" is inserted and then undone, finish() gives false, and the handler runs once for
// the unit, not once per command.
void TestQueuedWrite::unitStoresAllOrNothing()
{
    QFETCH(bool, breakSecond);
    QFETCH(QStringList, stored);
    LogCapture capture;
    HandlerLog log;
    QueuedWrite::Unit unit(nullptr);
    unit.add(insertValue("first"));
    unit.add(breakSecond ? brokenInsert() : insertValue("second"));
    QCOMPARE(unit.finish(log.handler()), !breakSecond);
    QCOMPARE(storedValues(), stored);
    QCOMPARE(log.calls.load(), breakSecond ? 1 : 0);
}

// Given a group by its caller, a unit adds to it and leaves the queuing to the caller. finish()
// then returns true without anything being stored, so true is no confirmation here.
void TestQueuedWrite::callerGroupIsOnlyFilled()
{
    auto* group = new SqlGroupCommand;
    {
        QueuedWrite::Unit unit(group);
        QCOMPARE(unit.group(), group);
        unit.add(insertValue("mine"));
        QVERIFY(unit.finish());
    }
    // The unit is gone by now while the group is still usable. The drain shows that finish()
    // queued nothing; the row appears only after the test has queued the group itself.
    drainSqlQueue();
    QCOMPARE(storedValues(), QStringList());
    SQLCommandThread::addCommand(group);
    drainSqlQueue();
    QCOMPARE(storedValues(), QStringList{"mine"});
}

void TestQueuedWrite::emptyUnitQueuesNothing()
{
    // Nothing is waited for: with the queue held, a queued unit would time out.
    SqlQueueGate gate;
    QueuedWrite::Unit unit(nullptr);
    QVERIFY(unit.finish());
}

void TestQueuedWrite::lateFailureIsHandledOnThePool()
{
    LogCapture capture;
    HandlerLog log;
    {
        // The block keeps the queue held until run() has given up after 20 ms. The producer has
        // its false by then, without the handler having run, so the failure reported after the
        // gate opens is handled away from its thread.
        SqlQueueGate gate;
        QVERIFY(!QueuedWrite::run(brokenInsert(), log.handler(), 20));
        QCOMPARE(log.calls.load(), 0);
    }
    QTRY_COMPARE(log.calls.load(), 1);
    QVERIFY(log.thread.load() != QThread::currentThreadId());
    QVERIFY(capture.errors().join('\n').contains("queued write not confirmed within 20 ms"));
}

void TestQueuedWrite::queuedFailureIsHandledOnThePool()
{
    LogCapture capture;
    HandlerLog stored;
    HandlerLog failed;
    QueuedWrite::queue(insertValue("kept"), stored.handler());
    QueuedWrite::queue(brokenInsert(), failed.handler());
    drainSqlQueue();
    // The drain only makes sure the commands have had their turn; the handler is called on another
    // thread and may come a little later, so the count is polled.
    QTRY_COMPARE(failed.calls.load(), 1);
    QVERIFY(failed.thread.load() != QThread::currentThreadId());
    QCOMPARE(stored.calls.load(), 0);
    QCOMPARE(storedValues(), QStringList{"kept"});
}

void TestQueuedWrite::asyncOutcomeComesBackToTheProducer_data()
{
    // The column "handled" is the number of handler calls already made when the outcome is told: 0
    // for a stored write, 1 for a failed one.
    QTest::addColumn<bool>("broken");
    QTest::addColumn<QueuedWrite::Outcome>("outcome");
    QTest::addColumn<int>("handled");
    QTest::newRow("stored") << false << QueuedWrite::Outcome::Stored << 0;
    // The caches are back before the producer hears of the failure.
    QTest::newRow("failed") << true << QueuedWrite::Outcome::Failed << 1;
}

void TestQueuedWrite::asyncOutcomeComesBackToTheProducer()
{
    QFETCH(bool, broken);
    QFETCH(QueuedWrite::Outcome, outcome);
    QFETCH(int, handled);
    LogCapture capture;
    HandlerLog log;
    Told told;
    // Makes the completion note how often the handler had run at that moment, which is what proves
    // the order of the two.
    told.log = &log;
    QObject context;
    QueuedWrite::runAsync(broken ? brokenInsert() : insertValue("async"), &context, told.completion(),
                          log.handler());
    // Never within the call, even once the queue has run it.
    drainSqlQueue();
    QVERIFY(told.outcomes.isEmpty());
    // QTRY_COMPARE runs this thread's event loop, and only there does the outcome arrive; the
    // drain before it blocked without running the loop.
    QTRY_COMPARE(told.outcomes, QList<QueuedWrite::Outcome>{outcome});
    QCOMPARE(told.thread, QThread::currentThreadId());
    QCOMPARE(told.handled, handled);
    QCOMPARE(log.calls.load(), handled);
    if (handled)
        QVERIFY(log.thread.load() != QThread::currentThreadId());
    QCOMPARE(storedValues(), broken ? QStringList() : QStringList{"async"});
    // Keeps the loop running a little longer so that an outcome told twice would show in the
    // count.
    QTest::qWait(20);
    QCOMPARE(told.outcomes.size(), 1);
}

void TestQueuedWrite::asyncTimeOutThenLateFailure()
{
    LogCapture capture;
    HandlerLog log;
    Told told;
    QObject context;
    {
        SqlQueueGate gate;
        QueuedWrite::runAsync(brokenInsert(), &context, told.completion(), log.handler(), 20);
        QTRY_COMPARE(told.outcomes, QList<QueuedWrite::Outcome>{QueuedWrite::Outcome::TimedOut});
        // While the queue is held the command is still waiting in it, so being timed out does not
        // yet call the handler.
        QCOMPARE(log.calls.load(), 0);
    }
    // The write never runs; its drop still corrects the caches, and is not
    // told a second time.
    QTRY_COMPARE(log.calls.load(), 1);
    QVERIFY(log.thread.load() != QThread::currentThreadId());
    QVERIFY(capture.errors().join('\n').contains("queued write not started within 20 ms; dropped unrun"));
    QTest::qWait(20);
    QCOMPARE(told.outcomes.size(), 1);
}

void TestQueuedWrite::asyncUnitWithNothingQueuedIsStoredLater()
{
    SqlQueueGate gate;
    Told told;
    QObject context;
    QueuedWrite::Unit unit(nullptr);
    unit.finishAsync(&context, told.completion());
    // Even with nothing to wait for, the completion is not called from inside finishAsync(): a
    // caller may finish its own set-up after the call. The held queue shows that the Stored
    // outcome does not depend on the command thread.
    QVERIFY(told.outcomes.isEmpty());
    QTRY_COMPARE(told.outcomes, QList<QueuedWrite::Outcome>{QueuedWrite::Outcome::Stored});
}

void TestQueuedWrite::goneContextHearsNothing()
{
    LogCapture capture;
    HandlerLog log;
    Told told;
    auto context = std::make_unique<QObject>();
    QueuedWrite::runAsync(brokenInsert(), context.get(), told.completion(), log.handler());
    // No event loop has run since runAsync(), so the outcome cannot have been delivered before the
    // context goes.
    context.reset();
    drainSqlQueue();
    // The failure is still handled.
    QTRY_COMPARE(log.calls.load(), 1);
    QTest::qWait(20);
    QVERIFY(told.outcomes.isEmpty());
}

// A file-channel connection's thread: the outcome comes back to it, not to
// the main thread.
void TestQueuedWrite::connectionThreadHearsOnItsOwnLoop()
{
    QThread connection;
    connection.start();
    QObject context;
    context.moveToThread(&connection);
    // Written on the connection's thread and read on the test's, hence atomic.
    std::atomic<Qt::HANDLE> connectionThread{nullptr};
    std::atomic<Qt::HANDLE> toldOn{nullptr};
    std::atomic<int> outcome{-1};
    // The context lives on the other thread, so the call is queued and its body runs in that
    // thread's loop. The locals are captured by reference, which holds because the test waits for
    // the outcome before leaving.
    QMetaObject::invokeMethod(&context, [&] {
        connectionThread = QThread::currentThreadId();
        QueuedWrite::runAsync(insertValue("from a connection"), &context, [&](QueuedWrite::Outcome told) {
            // Stored before the outcome: the test polls the outcome and reads toldOn as soon as it
            // changes.
            toldOn = QThread::currentThreadId();
            outcome = int(told);
        });
    });
    QTRY_COMPARE(outcome.load(), int(QueuedWrite::Outcome::Stored));
    QCOMPARE(toldOn.load(), connectionThread.load());
    QVERIFY(toldOn.load() != QThread::currentThreadId());
    QCOMPARE(storedValues(), QStringList{"from a connection"});
    // The loop is ended and the thread waited for before the context and the QThread are destroyed
    // at the end of the function.
    connection.quit();
    QVERIFY(connection.wait());
}

void TestQueuedWrite::workerWithoutLoopHasTheContextTold_data()
{
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<QueuedWrite::Outcome>("outcome");
    QTest::newRow("stored") << -1 << QueuedWrite::Outcome::Stored;
    QTest::newRow("timed out") << 20 << QueuedWrite::Outcome::TimedOut;
}

// A job of the pool, which runs no event loop, writes on behalf of an object
// of the main thread (the domain synchronisation does): the outcome and the
// time-out both reach that object's loop.
void TestQueuedWrite::workerWithoutLoopHasTheContextTold()
{
    QFETCH(int, waitMs);
    QFETCH(QueuedWrite::Outcome, outcome);
    LogCapture capture;
    // Only the row with a time limit holds the queue; with -1 the write runs freely and is stored.
    std::unique_ptr<SqlQueueGate> gate(waitMs >= 0 ? new SqlQueueGate : nullptr);
    Told told;
    QObject context;
    QThreadPool::globalInstance()->start(
        [&] { QueuedWrite::runAsync(insertValue("from a worker"), &context, told.completion(), {}, waitMs); });
    QTRY_COMPARE(told.outcomes, QList<QueuedWrite::Outcome>{outcome});
    QCOMPARE(told.thread, QThread::currentThreadId());
    // Opening the gate and draining gives the timed-out write its turn, so the empty table shows
    // it was dropped and not merely late.
    gate.reset();
    drainSqlQueue();
    QCOMPARE(storedValues(), outcome == QueuedWrite::Outcome::Stored ? QStringList{"from a worker"} : QStringList());
}

void TestQueuedWrite::writeNotStartedInTimeIsNeverStored_data()
{
    QTest::addColumn<bool>("waits");
    QTest::newRow("run") << true;
    QTest::newRow("runAsync") << false;
}

// Answered "not stored" while it waited behind another write: it never runs,
// and the caches hear of it as of a failure.
void TestQueuedWrite::writeNotStartedInTimeIsNeverStored()
{
    QFETCH(bool, waits);
    LogCapture capture;
    HandlerLog log;
    {
        Producer producer(waits);
        // Declared after the producer, so at the end of the block the queue is let go before the
        // producer's destructor waits for its thread.
        SqlQueueGate gate;
        producer.write(insertValue("late"), log.handler(), 20);
        QTRY_COMPARE(producer.verdict(), QString("not stored"));
    }
    drainSqlQueue();
    QCOMPARE(storedValues(), QStringList());
    QTRY_COMPARE(log.calls.load(), 1);
    QVERIFY(capture.errors().join('\n').contains("dropped unrun"));
}

void TestQueuedWrite::writeStartedInTimeIsWaitedFor_data()
{
    QTest::addColumn<bool>("waits");
    QTest::newRow("run") << true;
    QTest::newRow("runAsync") << false;
}

// Running when its time ran out: the write may still commit, so the
// producer hears how it ended, not "not stored".
void TestQueuedWrite::writeStartedInTimeIsWaitedFor()
{
    QFETCH(bool, waits);
    LogCapture capture;
    HandlerLog log;
    QSemaphore started;
    QSemaphore letGo;
    // Declared after the log and the semaphores, so it is destroyed first and its thread has ended
    // while they still exist.
    Producer producer(waits);
    producer.write(new HeldInsert("slow", &started, &letGo), log.handler(), 20);
    QVERIFY(started.tryAcquire(1, 10000));
    // The log line marks that the 20 ms have passed with the command already started. Only after
    // it does an empty verdict mean that the producer is kept waiting.
    QTRY_VERIFY(capture.errors().join('\n').contains("queued write still running after 20 ms"));
    QCOMPARE(producer.verdict(), QString());
    letGo.release();
    QTRY_COMPARE(producer.verdict(), QString("stored"));
    QCOMPARE(storedValues(), QStringList{"slow"});
    QCOMPARE(log.calls.load(), 0);
}

QTEST_GUILESS_MAIN(TestQueuedWrite)
#include "tst_queuedwrite.moc"
