#include <QAtomicInt>
#include <QDir>
#include <QPointer>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include <pthread.h>
#include <time.h>

#include "SQL/sqlcommand.h"
#include "SQL/sqlcommandthread.h"
#include "Utils/Sql/sqlmgr.h"
#include "journalsink.h"
#include "logcapture.h"
#include "logging.h"
#include "sqltestdb.h"
#include "testprogramdir.h"

namespace {

const QString kStorageDb = QStringLiteral("./bases/storage_db");
const QString kRefused = QStringLiteral("Работа потока прекращена, добавление команд невозможно");
const QString kBroken = QStringLiteral("INSERT INTO missing_table VALUES (1)");

// Shared by the commands of one test: which ran, in what order, and how many
// ran at the same time.
struct RunLog
{
    QMutex mutex;
    QList<int> ran;
    QAtomicInt active;
    QAtomicInt mostActive;
};

class OrderedCommand : public SQLCommand
{
public:
    OrderedCommand(RunLog* log, int id)
        : m_log(log)
        , m_id(id)
    {
    }
    bool execute(QSqlDatabase*) override
    {
        const int now = m_log->active.fetchAndAddOrdered(1) + 1;
        if (now > m_log->mostActive.loadAcquire())
            m_log->mostActive.storeRelease(now);
        {
            QMutexLocker locker(&m_log->mutex);
            m_log->ran.append(m_id);
        }
        m_log->active.fetchAndAddOrdered(-1);
        return true;
    }

private:
    RunLog* m_log;
    int m_id;
};

// Remembers the worker's thread so its processor time can be read.
class ThreadProbe : public SQLCommand
{
public:
    explicit ThreadProbe(pthread_t* thread)
        : m_thread(thread)
    {
    }
    bool execute(QSqlDatabase*) override
    {
        *m_thread = pthread_self();
        return true;
    }

private:
    pthread_t* m_thread;
};

SqlInsertCommand* insertValue(const QString& value)
{
    return new SqlInsertCommand("t", QStringList{"a"}, QVariantList{value});
}

// The completions of the commands of one test, in the order they came.
struct Outcomes
{
    QMutex mutex;
    QList<bool> results;
    QSemaphore arrived;

    SQLCommand* watch(SQLCommand* command)
    {
        command->setCompletion([this](bool ok) {
            {
                QMutexLocker locker(&mutex);
                results.append(ok);
            }
            arrived.release();
        });
        return command;
    }
    QList<bool> taken()
    {
        QMutexLocker locker(&mutex);
        return results;
    }
};

// A write that joins batches and counts, on a connection of its own, the rows
// of t that are committed: those of an open batch are not.
class CommittedRowsProbe : public SQLCommand
{
public:
    explicit CommittedRowsProbe(int* seen)
        : m_seen(seen)
    {
    }
    bool execute(QSqlDatabase*) override
    {
        SqlMgr connections;
        QSqlDatabase* own = connections.openDb(kStorageDb, false);
        *m_seen = own ? SqlTestDb::count(own, "t") : -1;
        return true;
    }
    bool joinsBatch() const override { return true; }

private:
    int* m_seen;
};

// A write that joins batches and moves the thread's clock on.
class ClockStep : public SQLCommand
{
public:
    ClockStep(std::atomic<qint64>* now, qint64 step)
        : m_now(now)
        , m_step(step)
    {
    }
    bool execute(QSqlDatabase*) override
    {
        *m_now += m_step;
        return true;
    }
    bool joinsBatch() const override { return true; }

private:
    std::atomic<qint64>* m_now;
    qint64 m_step;
};

qint64 cpuNanoseconds(pthread_t thread)
{
    clockid_t clock;
    timespec spent{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &spent) != 0)
        return -1;
    return qint64(spent.tv_sec) * 1000000000 + spent.tv_nsec;
}

// Runs produce(0) and produce(1000) on two threads at once.
bool produceFromTwoThreads(const std::function<void(int)>& produce)
{
    std::unique_ptr<QThread> a(QThread::create(produce, 0));
    std::unique_ptr<QThread> b(QThread::create(produce, 1000));
    a->start();
    b->start();
    return a->wait(10000) && b->wait(10000);
}

// Blocks until every command queued before it has run.
void drain(SQLCommandThread& thread)
{
    SqlTableCommand marker("SELECT 1");
    thread.enqueue(&marker);
    marker.waitForResult();
}

} // namespace

class TestSqlCommandThread : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void commandsFromTwoThreadsRunInAcceptedOrderOneAtATime();
    void insertsFromTwoThreadsAreStoredInAcceptedOrder();
    void batchCommitsAtItsLimits_data();
    void batchCommitsAtItsLimits();
    void completionComesOnceTheWriteIsCommitted();
    void failingInsertInBatchKeepsItsNeighbours();
    void transactionAbortedByFullDiskLosesNothingThatFits();
    void failedBatchCommitRunsEachCommandAlone();
    void failedCommitIsNotJournalled();
    void readSeesWritesQueuedBeforeIt();
    void stopWithFullQueueCommitsEverything();
    void writesReachTheStorageDatabase();
    void deletesCommandsAfterRunExceptReads();
    void stopDrainsQueueThenRefuses();
    void refusedReadReleasesItsWaiter();
    void nullCommandIsSkipped();
    void queuedTransactionCommitsWhenAllSucceed();
    void queuedTransactionTakesInOtherProducersWrites_data();
    void queuedTransactionTakesInOtherProducersWrites();
    void queuedTransactionRollsBackWhenAWriteFails();
    void queuedGroupRollsBackWhole();
    void unclaimedCommandIsDroppedUnrun_data();
    void unclaimedCommandIsDroppedUnrun();
    void groupInsideAnotherProducersTransactionKeepsBoth();
    void missingDatabaseEndsThreadAndRetriesOnNextOffer();
    void missingDatabaseReleasesQueuedReads();
    void stopWithoutDatabaseFreesQueuedCommands();
    void idleThreadUsesNoProcessorTime();
    void processWideThreadStopsAndRefuses();

private:
    void createStorageDb();
    // A reader that holds the file in a transaction, so that the worker's
    // commits cannot take it and fail at once.
    void holdFileAgainstCommits(SQLCommandThread& worker, SqlMgr& connections, QSqlDatabase** reader);
    QStringList storedValues();

    std::unique_ptr<TestProgramDir> m_dir;
};

void TestSqlCommandThread::init()
{
    m_dir.reset(new TestProgramDir);
}

void TestSqlCommandThread::cleanup()
{
    m_dir.reset();
}

void TestSqlCommandThread::createStorageDb()
{
    QVERIFY(QDir().mkpath("bases"));
    QVERIFY(SqlTestDb::create(kStorageDb, {SqlTestDb::tableDefinition()}));
}

void TestSqlCommandThread::holdFileAgainstCommits(SQLCommandThread& worker, SqlMgr& connections,
                                                  QSqlDatabase** reader)
{
    worker.enqueue(new SqlExecCommand("PRAGMA busy_timeout = 0"));
    QSqlDatabase* db = connections.openDb(kStorageDb, false);
    QVERIFY(db->transaction());
    QCOMPARE(SqlTestDb::count(db, "t"), 0);
    *reader = db;
}

QStringList TestSqlCommandThread::storedValues()
{
    SqlMgr connections;
    QSqlDatabase* db = connections.openDb(kStorageDb, false);
    return db ? SqlTestDb::column(db, "t", "a") : QStringList{"<no database>"};
}

void TestSqlCommandThread::commandsFromTwoThreadsRunInAcceptedOrderOneAtATime()
{
    createStorageDb();
    SQLCommandThread worker;
    worker.start();
    RunLog log;
    QMutex acceptMutex;
    QList<int> accepted;

    auto produce = [&](int first) {
        for (int i = first; i < first + 500; ++i) {
            // Holding this mutex across enqueue makes the order of the list
            // the order in which the worker accepted the commands.
            QMutexLocker locker(&acceptMutex);
            worker.enqueue(new OrderedCommand(&log, i));
            accepted.append(i);
        }
    };
    QVERIFY(produceFromTwoThreads(produce));
    worker.stop();

    QCOMPARE(log.ran.size(), 1000);
    QCOMPARE(log.ran, accepted);
    QCOMPARE(log.mostActive.loadAcquire(), 1);
}

void TestSqlCommandThread::insertsFromTwoThreadsAreStoredInAcceptedOrder()
{
    createStorageDb();
    SQLCommandThread worker;
    worker.setBatchLimits(150, SQLCommandThread::kMaxBatchMilliseconds);
    worker.start();
    QMutex acceptMutex;
    QStringList accepted;

    auto produce = [&](int first) {
        for (int i = first; i < first + 500; ++i) {
            QMutexLocker locker(&acceptMutex);
            worker.enqueue(insertValue(QString::number(i)));
            accepted.append(QString::number(i));
        }
    };
    QVERIFY(produceFromTwoThreads(produce));
    worker.stop();

    // Row ids follow the order the inserts ran in; each is stored once.
    QCOMPARE(storedValues(), accepted);
}

void TestSqlCommandThread::batchCommitsAtItsLimits_data()
{
    QTest::addColumn<int>("maxCommands");
    QTest::addColumn<int>("stepMs");
    QTest::addColumn<int>("committedBeforeProbe");

    // Queued: insert, clock step, insert, insert, probe.
    QTest::newRow("below both limits: one batch") << 100 << 0 << 0;
    QTest::newRow("command limit") << 3 << 0 << 2;
    QTest::newRow("time limit reached") << 100 << 50 << 1;
    QTest::newRow("time limit not reached") << 100 << 49 << 0;
}

void TestSqlCommandThread::batchCommitsAtItsLimits()
{
    QFETCH(int, maxCommands);
    QFETCH(int, stepMs);
    QFETCH(int, committedBeforeProbe);

    createStorageDb();
    std::atomic<qint64> now{1000};
    SQLCommandThread worker;
    worker.setBatchLimits(maxCommands, 50);
    worker.setClock([&now] { return now.load(); });
    int seen = -2;
    // Queued before the worker runs, so it finds them all at once.
    worker.enqueue(insertValue("a"));
    worker.enqueue(new ClockStep(&now, stepMs));
    worker.enqueue(insertValue("b"));
    worker.enqueue(insertValue("c"));
    worker.enqueue(new CommittedRowsProbe(&seen));
    worker.start();
    worker.stop();

    QCOMPARE(seen, committedBeforeProbe);
    QCOMPARE(storedValues(), (QStringList{"a", "b", "c"}));
}

void TestSqlCommandThread::completionComesOnceTheWriteIsCommitted()
{
    createStorageDb();
    SQLCommandThread worker;
    worker.start();
    Outcomes outcomes;
    // The queue runs dry after it: the thread commits without a stop.
    worker.enqueue(outcomes.watch(insertValue("x")));
    QVERIFY(outcomes.arrived.tryAcquire(1, 10000));
    QCOMPARE(outcomes.taken(), QList<bool>{true});
    QCOMPARE(storedValues(), QStringList{"x"});
    worker.stop();
}

void TestSqlCommandThread::failingInsertInBatchKeepsItsNeighbours()
{
    createStorageDb();
    {
        SqlMgr connections;
        QVERIFY(SqlTestDb::run(connections.openDb(kStorageDb, false),
                               "CREATE UNIQUE INDEX t_a ON t (a)"));
    }
    LogCapture capture;
    SQLCommandThread worker;
    Outcomes outcomes;
    int seen = -2;
    for (const QString& value : QStringList{"a", "b", "a", "c"})
        worker.enqueue(outcomes.watch(insertValue(value)));
    worker.enqueue(new CommittedRowsProbe(&seen));
    worker.start();
    worker.stop();

    QCOMPARE(seen, 0); // all four ran in one batch
    QCOMPARE(storedValues(), (QStringList{"a", "b", "c"}));
    QCOMPARE(outcomes.taken(), (QList<bool>{true, true, false, true}));
    QCOMPARE(capture.errorCount("UNIQUE constraint failed"), 1);
    QCOMPARE(capture.errors().size(), 1);
}

// A full disk makes SQLite roll back the whole transaction, taking the batch
// with it. What is stored must be what the same inserts store one by one.
void TestSqlCommandThread::transactionAbortedByFullDiskLosesNothingThatFits()
{
    createStorageDb();
    const QString reference = QStringLiteral("./bases/reference_db");
    QVERIFY(SqlTestDb::create(reference, {SqlTestDb::tableDefinition()}));
    int pages = 0;
    {
        SqlMgr connections;
        QSqlDatabase* db = connections.openDb(kStorageDb, false);
        QSqlQuery query(*db);
        QVERIFY(query.exec("PRAGMA page_count") && query.next());
        pages = query.value(0).toInt();
    }
    const QString limit = QStringLiteral("PRAGMA max_page_count = %1").arg(pages + 4);

    // Large rows fill the few pages; the small ones after them still fit.
    QStringList values;
    for (int i = 0; i < 12; ++i)
        values << QString(1500, QChar('a' + i));
    values << "s1" << QString(1500, 'z') << "s2" << "s3";

    QStringList expected;
    QList<bool> expectedResults;
    {
        SqlMgr connections;
        QSqlDatabase* db = connections.openDb(reference, false);
        QVERIFY(SqlTestDb::run(db, limit));
        LogCapture quiet;
        for (const QString& value : values) {
            std::unique_ptr<SqlInsertCommand> insert(insertValue(value));
            expectedResults << insert->execute(db);
        }
        expected = SqlTestDb::column(db, "t", "a");
    }
    const int failures = expectedResults.count(false);
    QVERIFY2(failures > 0 && expected.contains("s3"), "the data must both fail and fit after a failure");

    LogCapture capture;
    SQLCommandThread worker;
    Outcomes outcomes;
    worker.enqueue(new SqlExecCommand(limit));
    for (const QString& value : values)
        worker.enqueue(outcomes.watch(insertValue(value)));
    worker.start();
    worker.stop();

    QCOMPARE(storedValues(), expected);
    QCOMPARE(outcomes.taken(), expectedResults);
    // Each failure is logged once, by the insert that met it.
    QCOMPARE(capture.errorCount("database or disk is full"), failures);
    QCOMPARE(capture.errors().size(), failures);
}

// A reader holds the file, so the batch's commit cannot take it; each command
// then has the outcome it would have had alone, and the thread goes on.
void TestSqlCommandThread::failedBatchCommitRunsEachCommandAlone()
{
    createStorageDb();
    SQLCommandThread worker;
    SqlMgr connections;
    QSqlDatabase* reader = nullptr;
    holdFileAgainstCommits(worker, connections, &reader);
    QVERIFY(reader);

    LogCapture capture;
    Outcomes outcomes;
    for (const QString& value : QStringList{"a", "b"})
        worker.enqueue(outcomes.watch(insertValue(value)));
    // Started only now, the worker finds both inserts queued: one batch.
    worker.start();
    QVERIFY(outcomes.arrived.tryAcquire(2, 10000));
    QCOMPARE(outcomes.taken(), (QList<bool>{false, false}));
    QCOMPARE(capture.errorCount("commit of 2 queued SQL commands failed"), 1);
    QVERIFY(reader->commit());

    worker.enqueue(outcomes.watch(insertValue("c")));
    worker.stop();
    QCOMPARE(outcomes.taken(), (QList<bool>{false, false, true}));
    QCOMPARE(storedValues(), QStringList{"c"});
}

// Counts the lines the message handler hands to the journal.
class CountingSink : public IJournalSink
{
public:
    void logErrorLine(const QString& text) override
    {
        QMutexLocker locker(&m_mutex);
        m_lines << text;
    }
    void logLostConnection(const SessionUserInfo&) override {}
    QStringList lines() const
    {
        QMutexLocker locker(&m_mutex);
        return m_lines;
    }

private:
    mutable QMutex m_mutex;
    QStringList m_lines;
};

// The journal lives in the store whose commit failed: its row of that
// failure would be one more write to fail there, and so on as fast as the
// thread runs. The commands run again alone still journal their own failures.
void TestSqlCommandThread::failedCommitIsNotJournalled()
{
    createStorageDb();
    SQLCommandThread worker;
    SqlMgr connections;
    QSqlDatabase* reader = nullptr;
    holdFileAgainstCommits(worker, connections, &reader);
    QVERIFY(reader);

    CountingSink sink;
    Utils::setJournalSink(&sink);
    Outcomes outcomes;
    {
        LogCapture capture(Utils::messageHandler);
        for (const QString& value : QStringList{"a", "b"})
            worker.enqueue(outcomes.watch(insertValue(value)));
        worker.start();
        QVERIFY(outcomes.arrived.tryAcquire(2, 10000));
        QCOMPARE(capture.errorCount("commit of 2 queued SQL commands failed"), 1);
    }
    Utils::setJournalSink(nullptr);
    QVERIFY(reader->commit());
    worker.stop();

    QCOMPARE(sink.lines().filter("commit of").size(), 0);
    QVERIFY2(!sink.lines().isEmpty(), "the inserts run alone journal their own failures");
}

void TestSqlCommandThread::readSeesWritesQueuedBeforeIt()
{
    createStorageDb();
    SQLCommandThread worker;
    worker.enqueue(insertValue("x"));
    worker.enqueue(new SqlUpdateCommand("t", "b", 7, "a='x'"));
    worker.enqueue(insertValue("y"));
    SqlTableCommand read("SELECT a, b FROM t ORDER BY id");
    worker.enqueue(&read);
    worker.start();
    read.waitForResult();

    const QList<QSqlRecord> rows = read.getRecords();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).value("a").toString(), QString("x"));
    QCOMPARE(rows.at(0).value("b").toInt(), 7);
    QCOMPARE(rows.at(1).value("a").toString(), QString("y"));
    worker.stop();
}

void TestSqlCommandThread::stopWithFullQueueCommitsEverything()
{
    createStorageDb();
    SQLCommandThread worker;
    worker.setBatchLimits(700, SQLCommandThread::kMaxBatchMilliseconds);
    QStringList queued;
    for (int i = 0; i < 5000; ++i) {
        queued << QString::number(i);
        worker.enqueue(insertValue(queued.last()));
    }
    worker.start();
    worker.stop();
    QVERIFY(worker.isFinished());
    QCOMPARE(storedValues(), queued);
}

void TestSqlCommandThread::writesReachTheStorageDatabase()
{
    createStorageDb();
    SQLCommandThread worker;
    worker.start();
    worker.enqueue(insertValue("one"));
    worker.enqueue(new SqlUpdateCommand("t", "a", "two", "a='one'"));
    worker.enqueue(insertValue("three"));
    worker.stop();
    QCOMPARE(storedValues(), (QStringList{"two", "three"}));
}

void TestSqlCommandThread::deletesCommandsAfterRunExceptReads()
{
    createStorageDb();
    SQLCommandThread worker;
    worker.start();
    QPointer<SQLCommand> write = insertValue("w");
    auto* read = new SqlTableCommand("SELECT a FROM t");
    QPointer<SQLCommand> readGuard = read;
    worker.enqueue(write);
    worker.enqueue(read);
    read->waitForResult();
    QVERIFY(write.isNull());
    QVERIFY(!readGuard.isNull());
    QCOMPARE(read->getRecords().size(), 1);
    QCOMPARE(read->getRecords().first().value("a").toString(), QString("w"));
    delete read;
    worker.stop();
}

void TestSqlCommandThread::stopDrainsQueueThenRefuses()
{
    createStorageDb();
    SQLCommandThread worker;
    // Queued before the worker runs, so all ten are waiting when stop comes.
    for (int i = 0; i < 10; ++i)
        worker.enqueue(insertValue(QString::number(i)));
    worker.start();
    worker.stop();
    QVERIFY(worker.isFinished());
    QCOMPARE(storedValues().size(), 10);

    LogCapture capture;
    RunLog log;
    Outcomes outcomes;
    QPointer<SQLCommand> late = outcomes.watch(new OrderedCommand(&log, 1));
    worker.enqueue(late);
    QCOMPARE(capture.errorCount(kRefused), 1);
    QCOMPARE(outcomes.taken(), QList<bool>{false});
    QVERIFY(late.isNull());
    QVERIFY(log.ran.isEmpty());
    QCOMPARE(storedValues().size(), 10);
}

void TestSqlCommandThread::refusedReadReleasesItsWaiter()
{
    createStorageDb();
    SQLCommandThread worker;
    worker.start();
    worker.stop();

    LogCapture capture;
    SqlTableCommand read("SELECT a FROM t");
    worker.enqueue(&read);
    read.waitForResult();
    QVERIFY(read.getRecords().isEmpty());
    QCOMPARE(capture.errorCount(kRefused), 1);
}

void TestSqlCommandThread::nullCommandIsSkipped()
{
    createStorageDb();
    SQLCommandThread worker;
    worker.start();
    worker.enqueue(insertValue("before"));
    worker.enqueue(nullptr);
    worker.enqueue(insertValue("after"));
    worker.stop();
    QCOMPARE(storedValues(), (QStringList{"before", "after"}));
}

void TestSqlCommandThread::queuedTransactionCommitsWhenAllSucceed()
{
    createStorageDb();
    SQLCommandThread worker;
    worker.start();
    worker.enqueue(new SqlTransactionCommand);
    worker.enqueue(insertValue("a"));
    worker.enqueue(insertValue("b"));
    worker.enqueue(new SqlCommitCommand);
    worker.enqueue(insertValue("outside"));
    worker.stop();
    QCOMPARE(storedValues(), (QStringList{"a", "b", "outside"}));
}

void TestSqlCommandThread::queuedTransactionTakesInOtherProducersWrites_data()
{
    QTest::addColumn<bool>("commit");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("commit") << true << QStringList{"before", "mine", "theirs", "after"};
    QTest::newRow("rollback") << false << QStringList{"before", "after"};
}

// The write queued before the transaction is committed on its own (the batch
// never wraps a producer's transaction); another producer's write queued while
// the transaction is open belongs to it.
void TestSqlCommandThread::queuedTransactionTakesInOtherProducersWrites()
{
    QFETCH(bool, commit);
    QFETCH(QStringList, expected);

    createStorageDb();
    SQLCommandThread worker;
    worker.enqueue(insertValue("before"));
    worker.enqueue(new SqlTransactionCommand);
    worker.enqueue(insertValue("mine"));
    std::unique_ptr<QThread> other(QThread::create([&worker] { worker.enqueue(insertValue("theirs")); }));
    other->start();
    QVERIFY(other->wait(10000));
    if (commit)
        worker.enqueue(new SqlCommitCommand);
    else
        worker.enqueue(new SqlRollbackCommand);
    worker.enqueue(insertValue("after"));
    worker.start();
    worker.stop();
    QCOMPARE(storedValues(), expected);
}

void TestSqlCommandThread::queuedTransactionRollsBackWhenAWriteFails()
{
    createStorageDb();
    LogCapture capture;
    SQLCommandThread worker;
    worker.start();
    worker.enqueue(new SqlTransactionCommand);
    worker.enqueue(insertValue("a"));
    worker.enqueue(new SqlExecCommand(kBroken));
    worker.enqueue(insertValue("b"));
    worker.enqueue(new SqlCommitCommand);
    // The next unit is unaffected by the failed one.
    worker.enqueue(new SqlTransactionCommand);
    worker.enqueue(insertValue("c"));
    worker.enqueue(new SqlCommitCommand);
    worker.stop();
    QCOMPARE(storedValues(), QStringList{"c"});
    QCOMPARE(capture.errorCount("rolled back instead of committed"), 1);
}

void TestSqlCommandThread::unclaimedCommandIsDroppedUnrun_data()
{
    QTest::addColumn<bool>("inTransaction");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("alone") << false << QStringList{"kept", "after"};
    // The transaction misses one of its writes: it is not committed half.
    QTest::newRow("in a producer's transaction") << true << QStringList{"after"};
}

// A producer that answered "not stored" says no when the thread claims its
// write: the write never runs, its completion hears a failure, and the
// thread goes on.
void TestSqlCommandThread::unclaimedCommandIsDroppedUnrun()
{
    QFETCH(bool, inTransaction);
    QFETCH(QStringList, expected);
    createStorageDb();
    LogCapture capture;
    Outcomes outcomes;
    SQLCommandThread worker;
    if (inTransaction)
        worker.enqueue(new SqlTransactionCommand);
    worker.enqueue(insertValue("kept"));
    SQLCommand* dropped = outcomes.watch(insertValue("dropped"));
    int claims = 0;
    dropped->setStartClaim([&claims] {
        ++claims;
        return false;
    });
    worker.enqueue(dropped);
    if (inTransaction)
        worker.enqueue(new SqlCommitCommand);
    worker.enqueue(insertValue("after"));
    worker.start();
    worker.stop();
    QCOMPARE(storedValues(), expected);
    QCOMPARE(outcomes.taken(), QList<bool>{false});
    QCOMPARE(claims, 1);
}

void TestSqlCommandThread::queuedGroupRollsBackWhole()
{
    createStorageDb();
    LogCapture capture;
    SQLCommandThread worker;
    worker.start();
    // The batch holding "before" is committed before the group opens its own
    // transaction, so the group's rollback takes nothing else with it.
    worker.enqueue(insertValue("before"));
    auto* group = new SqlGroupCommand;
    group->addCommand(new SqlTransactionCommand);
    group->addCommand(insertValue("a"));
    group->addCommand(new SqlExecCommand(kBroken));
    group->addCommand(insertValue("b"));
    group->addCommand(new SqlCommitCommand);
    worker.enqueue(group);
    worker.enqueue(insertValue("next"));
    worker.stop();
    QCOMPARE(storedValues(), (QStringList{"before", "next"}));
}

void TestSqlCommandThread::groupInsideAnotherProducersTransactionKeepsBoth()
{
    createStorageDb();
    LogCapture capture;
    SQLCommandThread worker;
    worker.start();
    // One producer's lone transaction is open when another's group arrives.
    worker.enqueue(new SqlTransactionCommand);
    worker.enqueue(insertValue("a"));
    auto* group = new SqlGroupCommand;
    group->addCommand(new SqlTransactionCommand);
    group->addCommand(insertValue("b"));
    group->addCommand(new SqlCommitCommand);
    worker.enqueue(group);
    worker.enqueue(insertValue("c"));
    worker.enqueue(new SqlCommitCommand);
    worker.stop();
    QCOMPARE(storedValues(), (QStringList{"a", "b", "c"}));
    QVERIFY2(capture.errors().isEmpty(), qPrintable(capture.errors().join('\n')));
}

void TestSqlCommandThread::missingDatabaseEndsThreadAndRetriesOnNextOffer()
{
    LogCapture capture;
    SQLCommandThread worker;
    worker.start();
    QVERIFY(worker.wait(5000));
    QVERIFY(capture.errorCount("is null") >= 1);

    // Queued while the thread is down: they wait for the database.
    worker.enqueue(insertValue("1"));
    worker.enqueue(insertValue("2"));
    createStorageDb();
    worker.enqueue(insertValue("3"));
    worker.ensureRunning(); // what the next addCommand does through instance()
    worker.stop();
    QCOMPARE(storedValues(), (QStringList{"1", "2", "3"}));
}

void TestSqlCommandThread::missingDatabaseReleasesQueuedReads()
{
    LogCapture capture;
    SQLCommandThread worker;
    SqlTableCommand queuedBefore("SELECT 1");
    worker.enqueue(&queuedBefore);
    worker.start();
    queuedBefore.waitForResult();
    QVERIFY(queuedBefore.getRecords().isEmpty());
    QVERIFY(worker.wait(5000));

    // While the database stays missing a read is refused at once.
    SqlTableCommand offeredAfter("SELECT 1");
    worker.enqueue(&offeredAfter);
    offeredAfter.waitForResult();
    QVERIFY(offeredAfter.getRecords().isEmpty());

    // Once the database opens, reads are served again.
    createStorageDb();
    worker.ensureRunning();
    SqlTableCommand afterOpen("SELECT 1");
    worker.enqueue(&afterOpen);
    afterOpen.waitForResult();
    QCOMPARE(afterOpen.getRecords().size(), 1);
    worker.stop();
}

void TestSqlCommandThread::stopWithoutDatabaseFreesQueuedCommands()
{
    LogCapture capture;
    SQLCommandThread worker;
    worker.start();
    QVERIFY(worker.wait(5000));
    RunLog log;
    QPointer<SQLCommand> stranded = new OrderedCommand(&log, 1);
    worker.enqueue(stranded);
    worker.stop();
    QVERIFY(stranded.isNull());
    QVERIFY(log.ran.isEmpty());
    QCOMPARE(capture.errorCount("queued SQL commands dropped"), 1);
}

void TestSqlCommandThread::idleThreadUsesNoProcessorTime()
{
    createStorageDb();
    SQLCommandThread worker;
    worker.start();
    pthread_t workerThread;
    worker.enqueue(new ThreadProbe(&workerThread));
    drain(worker);

    const qint64 before = cpuNanoseconds(workerThread);
    QVERIFY(before >= 0);
    QThread::msleep(300);
    const qint64 spent = cpuNanoseconds(workerThread) - before;
    QVERIFY2(spent < 20 * 1000 * 1000, qPrintable(QString::number(spent)));
    worker.stop();
}

void TestSqlCommandThread::processWideThreadStopsAndRefuses()
{
    createStorageDb();
    SQLCommandThread* thread = SQLCommandThread::instance();
    QCOMPARE(SQLCommandThread::instance(), thread);
    SQLCommandThread::addCommand(insertValue("queued"));
    drain(*thread);
    QCOMPARE(storedValues(), QStringList{"queued"});

    thread->stop();
    QVERIFY(thread->isFinished());

    LogCapture capture;
    QPointer<SQLCommand> late = insertValue("late");
    SQLCommandThread::addCommand(late);
    QVERIFY(late.isNull());
    QCOMPARE(capture.errorCount(kRefused), 1);
    // The call restarted the stopped thread, which ends at once.
    QVERIFY(thread->wait(5000));
    QCOMPARE(storedValues(), QStringList{"queued"});
}

QTEST_GUILESS_MAIN(TestSqlCommandThread)
#include "tst_sqlcommandthread.moc"
