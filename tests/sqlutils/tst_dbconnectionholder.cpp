/*
 * Checks how long database connections live and who shares them. Before a main thread is recorded,
 * and in other threads, a getDb() call gives a connection of its own, which ends on release or
 * with its holder. In the recorded main thread, holders share one open connection per path until
 * closeSharedConnections(). The evidence is QSqlDatabase::connectionNames(), a list for the whole
 * process, so a test must leave it empty for the next one. The recorded thread id also outlives a
 * test, which makes the order of the slots matter.
 */
#include "Utils/Sql/dbconnectionholder.h"
#include "Utils/Sql/sqlmgr.h"
#include "logcapture.h"
#include "testprogramdir.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <QtTest>

#include <memory>

class TestDbConnectionHolder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void ownConnectionsBeforeMainThreadIsSet();
    void mainThreadSharesOneConnectionPerPath();
    void failedMainThreadOpenIsTriedAgain();
    void otherThreadsGetOwnConnections();
    void closeSharedConnectionsThenOpenAnew();

private:
    QString makeDatabase(const QString& name);

    std::unique_ptr<TestProgramDir> m_dir;
};

void TestDbConnectionHolder::initTestCase()
{
    m_dir = std::make_unique<TestProgramDir>();
}

void TestDbConnectionHolder::cleanup()
{
    // Shared connections outlive their holders, so they are closed here; the check below then
    // catches one that a test left open.
    DbConnectionHolder::closeSharedConnections();
    QVERIFY(QSqlDatabase::connectionNames().isEmpty());
}

QString TestDbConnectionHolder::makeDatabase(const QString& name)
{
    const QString path = m_dir->filePath(name);
    QSqlDatabase* db = SqlMgr::openSqlite(path, true);
    if (db) {
        // The temporary query ends with this statement, so it no longer uses the connection when
        // closeSqlite() runs.
        QSqlQuery(*db).exec("CREATE TABLE t (id INTEGER)");
        SqlMgr::closeSqlite(db);
    }
    return path;
}

// Runs first, while no main thread is recorded.
void TestDbConnectionHolder::ownConnectionsBeforeMainThreadIsSet()
{
    const QString path = makeDatabase("own_db");
    {
        DbConnectionHolder holder;
        QSqlDatabase* a = holder.getDb(path, false);
        QSqlDatabase* b = holder.getDb(path, false);
        QVERIFY(a && b);
        QVERIFY(a != b);
        holder.releaseDb(a);
        // Releasing a closes it at once, so only b is left; the end of the holder then closes b.
        QCOMPARE(QSqlDatabase::connectionNames().size(), 1);
    }
    QVERIFY(QSqlDatabase::connectionNames().isEmpty());
}

void TestDbConnectionHolder::mainThreadSharesOneConnectionPerPath()
{
    DbConnectionHolder::setMainThreadId(QThread::currentThreadId());
    const QString path = makeDatabase("shared_db");
    const QString otherPath = makeDatabase("other_db");
    QSqlDatabase* shared = nullptr;
    LogCapture log;
    {
        DbConnectionHolder first;
        DbConnectionHolder second;
        shared = first.getDb(path, false);
        QVERIFY(shared);
        QCOMPARE(second.getDb(path, false), shared);
        QSqlDatabase* other = second.getDb(otherPath, false);
        QVERIFY(other && other != shared);
        first.releaseDb(shared);
        second.releaseDb(shared);
        QVERIFY(shared->isOpen());
    }
    QVERIFY(shared->isOpen());
    // One connection for each of the two paths, although getDb() was called three times and both
    // holders are gone.
    QCOMPARE(QSqlDatabase::connectionNames().size(), 2);
    QVERIFY(log.errors().isEmpty());
}

void TestDbConnectionHolder::failedMainThreadOpenIsTriedAgain()
{
    DbConnectionHolder::setMainThreadId(QThread::currentThreadId());
    const QString path = m_dir->filePath("late_db");
    DbConnectionHolder holder;
    LogCapture log;
    // No file has been made at this path yet, so the result is null, with no error line and no
    // connection name left behind. Releasing that null pointer must pass quietly too.
    QSqlDatabase* missing = holder.getDb(path, false);
    QVERIFY(!missing);
    holder.releaseDb(missing);
    QVERIFY(log.errors().isEmpty());
    QVERIFY(QSqlDatabase::connectionNames().isEmpty());

    makeDatabase("late_db");
    // The earlier failure is not remembered: the same holder and path give a connection once the
    // file exists, and it is shared from then on.
    QSqlDatabase* db = holder.getDb(path, false);
    QVERIFY(db);
    QCOMPARE(holder.getDb(path, false), db);
}

void TestDbConnectionHolder::otherThreadsGetOwnConnections()
{
    DbConnectionHolder::setMainThreadId(QThread::currentThreadId());
    const QString path = makeDatabase("thread_db");
    DbConnectionHolder mainHolder;
    QSqlDatabase* shared = mainHolder.getDb(path, false);
    QVERIFY(shared);

    QSqlDatabase* first = nullptr;
    QSqlDatabase* second = nullptr;
    int openInThread = 0;
    int openAfterRelease = 0;
    int openAfterHolder = 0;
    // The thread only gathers values and the checks follow outside, because a failed QVERIFY in
    // here would return from the lambda alone.
    std::unique_ptr<QThread> thread(QThread::create([&] {
        {
            DbConnectionHolder holder;
            first = holder.getDb(path, false);
            second = holder.getDb(path, false);
            openInThread = QSqlDatabase::connectionNames().size();
            holder.releaseDb(first);
            openAfterRelease = QSqlDatabase::connectionNames().size();
        }
        openAfterHolder = QSqlDatabase::connectionNames().size();
    }));
    thread->start();
    QVERIFY(thread->wait(30000));

    // Both connections are closed by now, so these pointers are compared but not dereferenced.
    QVERIFY(first && second);
    QVERIFY(first != second);
    QVERIFY(first != shared && second != shared);
    // Three are the shared connection plus first and second. Releasing first leaves two, and the
    // end of the thread's holder leaves the shared one.
    QCOMPARE(openInThread, 3);
    QCOMPARE(openAfterRelease, 2);
    QCOMPARE(openAfterHolder, 1);
    QVERIFY(shared->isOpen());
}

void TestDbConnectionHolder::closeSharedConnectionsThenOpenAnew()
{
    DbConnectionHolder::setMainThreadId(QThread::currentThreadId());
    const QString path = makeDatabase("stop_db");
    DbConnectionHolder holder;
    QVERIFY(holder.getDb(path, false));
    // Only one connection is open, so value(0) is its name. The text is kept because the
    // connection is gone when the names are compared.
    const QString firstName = QSqlDatabase::connectionNames().value(0);

    DbConnectionHolder::closeSharedConnections();
    QVERIFY(QSqlDatabase::connectionNames().isEmpty());

    QSqlDatabase* again = holder.getDb(path, false);
    QVERIFY(again);
    QVERIFY(again->isOpen());
    QVERIFY(again->connectionName() != firstName);
}

QTEST_GUILESS_MAIN(TestDbConnectionHolder)
#include "tst_dbconnectionholder.moc"
