#include <QAtomicInt>
#include <QDir>
#include <QPointer>
#include <QSqlDatabase>
#include <QThread>
#include <QtTest>

#include <memory>
#include <pthread.h>
#include <time.h>

#include "SQL/sqlcommand.h"
#include "SQL/sqlcommandthread.h"
#include "Utils/Sql/sqlmgr.h"
#include "logcapture.h"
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

qint64 cpuNanoseconds(pthread_t thread)
{
    clockid_t clock;
    timespec spent{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &spent) != 0)
        return -1;
    return qint64(spent.tv_sec) * 1000000000 + spent.tv_nsec;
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
    void writesReachTheStorageDatabase();
    void deletesCommandsAfterRunExceptReads();
    void stopDrainsQueueThenRefuses();
    void refusedReadReleasesItsWaiter();
    void nullCommandIsSkipped();
    void queuedTransactionCommitsWhenAllSucceed();
    void queuedTransactionRollsBackWhenAWriteFails();
    void queuedGroupRollsBackWhole();
    void groupInsideAnotherProducersTransactionKeepsBoth();
    void missingDatabaseEndsThreadAndRetriesOnNextOffer();
    void missingDatabaseReleasesQueuedReads();
    void stopWithoutDatabaseFreesQueuedCommands();
    void idleThreadUsesNoProcessorTime();
    void processWideThreadStopsAndRefuses();

private:
    void createStorageDb();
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
    std::unique_ptr<QThread> a(QThread::create(produce, 0));
    std::unique_ptr<QThread> b(QThread::create(produce, 1000));
    a->start();
    b->start();
    QVERIFY(a->wait(10000));
    QVERIFY(b->wait(10000));
    worker.stop();

    QCOMPARE(log.ran.size(), 1000);
    QCOMPARE(log.ran, accepted);
    QCOMPARE(log.mostActive.loadAcquire(), 1);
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
    QPointer<SQLCommand> late = new OrderedCommand(&log, 1);
    worker.enqueue(late);
    QCOMPARE(capture.errorCount(kRefused), 1);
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

void TestSqlCommandThread::queuedGroupRollsBackWhole()
{
    createStorageDb();
    LogCapture capture;
    SQLCommandThread worker;
    worker.start();
    auto* group = new SqlGroupCommand;
    group->addCommand(new SqlTransactionCommand);
    group->addCommand(insertValue("a"));
    group->addCommand(new SqlExecCommand(kBroken));
    group->addCommand(insertValue("b"));
    group->addCommand(new SqlCommitCommand);
    worker.enqueue(group);
    worker.enqueue(insertValue("next"));
    worker.stop();
    QCOMPARE(storedValues(), QStringList{"next"});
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
