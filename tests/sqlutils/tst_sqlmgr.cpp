/*
 * Exercises the opening, naming, tracking and closing of SQLite connections, using real files in
 * one directory that the whole run shares. A recording hook is installed once before the tests and
 * its list is emptied before each test, so a test sees just the paths of its own opens.
 * Connections from the static open call are closed by the test itself, while a SqlMgr object
 * closes what it still holds when it goes out of scope. Several tests check that no connection
 * name is left registered, so a connection leaked by one test can make a later one fail.
 */
#include "Utils/Sql/filespreparer.h"
#include "Utils/Sql/sqlmgr.h"
#include "logcapture.h"
#include "testprogramdir.h"
#include "waitmargin.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <QtTest>
#include <QMutex>

#include <memory>

namespace {

// Records the paths the connection manager hands to the hook.
class RecordingPreparer : public FilesPreparer
{
public:
    bool prepare(const QString& path) override
    {
        // Connections are opened from several threads at once.
        QMutexLocker locker(&mutex);
        paths.append(path);
        return false; // the result is not used
    }
    // Guards paths while prepare() runs on worker threads. The tests and init() touch paths
    // without it, which works because the threaded test waits for its workers.
    QMutex mutex;
    QStringList paths;
};

} // namespace

class TestSqlMgr : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    // Qt Test runs the slots in declaration order, so this entry has to stay first in the list.
    void namesCountUpFromOne();
    void nameKeepsPathAsGiven();
    void memoryDatabaseSkipsHookAndFileTest();
    void refusedOpenRegistersNothing_data();
    void refusedOpenRegistersNothing();
    void createMakesTheFile();
    void destructorClosesFirstToLast();
    void closeDbOfForeignConnectionLeavesItOpen();
    void closeNull();
    void namesAreUniqueAcrossThreads();
    void filesPreparer();
    void writeAheadLogStaysWithTheFile();
    void readerPassesAWriterHoldingTheLock_data();
    void readerPassesAWriterHoldingTheLock();

private:
    QString dbPath(const QString& name) const { return m_dir->filePath(name); }
    void makeDatabase(const QString& path);

    // The tests share this directory, so each picks its own file name; a leftover file of the same
    // name could change a result.
    std::unique_ptr<TestProgramDir> m_dir;
    RecordingPreparer m_preparer;
};

void TestSqlMgr::initTestCase()
{
    m_dir = std::make_unique<TestProgramDir>();
    SqlMgr::setFilesPreparer(&m_preparer);
}

void TestSqlMgr::init()
{
    m_preparer.paths.clear();
}

// Leaves a closed file holding the empty table t, for tests that open it without create. A failed
// QVERIFY returns from this helper alone, so the calling test still goes on.
void TestSqlMgr::makeDatabase(const QString& path)
{
    QSqlDatabase* db = SqlMgr::openSqlite(path, true);
    QVERIFY(db);
    // The temporary query dies at the end of this statement, so it no longer uses the connection
    // when that is closed.
    QSqlQuery(*db).exec("CREATE TABLE t (id INTEGER)");
    SqlMgr::closeSqlite(db);
}

// Must run first: it checks the first connection names of the process.
void TestSqlMgr::namesCountUpFromOne()
{
    const QString path = dbPath("storage_db");
    QSqlDatabase* first = SqlMgr::openSqlite(path, true);
    QSqlDatabase* second = SqlMgr::openSqlite(path, false);
    QVERIFY(first && second);
    QCOMPARE(first->connectionName(), path + "_00000001");
    QCOMPARE(second->connectionName(), path + "_00000002");
    QVERIFY(first->isOpen() && second->isOpen());
    QCOMPARE(first->databaseName(), path);
    QCOMPARE(m_preparer.paths, (QStringList{path, path}));
    SqlMgr::closeSqlite(first);
    SqlMgr::closeSqlite(second);
    QVERIFY(QSqlDatabase::connectionNames().isEmpty());
}

void TestSqlMgr::nameKeepsPathAsGiven()
{
    // If the path were used as a QString::arg format, %1 and %2 would be replaced and the name
    // would no longer start with the path.
    const QString path = dbPath("odd%1%2 name_db");
    QSqlDatabase* db = SqlMgr::openSqlite(path, true);
    QVERIFY(db);
    QVERIFY(db->connectionName().startsWith(path + "_"));
    // The nine extra characters are the underscore and eight digits, as in _00000001.
    QCOMPARE(db->connectionName().size(), path.size() + 9);
    SqlMgr::closeSqlite(db);
}

void TestSqlMgr::memoryDatabaseSkipsHookAndFileTest()
{
    // An in-memory database has no file to find, so the open must succeed even with create set to
    // false.
    QSqlDatabase* db = SqlMgr::openSqlite(":memory:", false);
    QVERIFY(db);
    QVERIFY(db->isOpen());
    QVERIFY(m_preparer.paths.isEmpty());
    QVERIFY(!QFile::exists(":memory:"));
    SqlMgr::closeSqlite(db);
}

void TestSqlMgr::refusedOpenRegistersNothing_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("create");
    QTest::addColumn<bool>("hookCalled");
    QTest::newRow("missing file without create") << dbPath("missing_db") << false << true;
    // An empty path is turned down before the hook is asked; the other two rows reach the hook and
    // fail after it.
    QTest::newRow("empty path") << QString() << true << false;
    QTest::newRow("file SQLite cannot open") << dbPath("no/such/dir/db") << true << true;
}

void TestSqlMgr::refusedOpenRegistersNothing()
{
    QFETCH(QString, path);
    QFETCH(bool, create);
    QFETCH(bool, hookCalled);
    LogCapture log;
    QVERIFY(!SqlMgr::openSqlite(path, create));
    QVERIFY(QSqlDatabase::connectionNames().isEmpty());
    QCOMPARE(m_preparer.paths, hookCalled ? QStringList{path} : QStringList());
    QVERIFY(!QFile::exists(path) || path.isEmpty());
    QVERIFY(log.errors().isEmpty());
}

void TestSqlMgr::createMakesTheFile()
{
    const QString path = dbPath("created_db");
    QVERIFY(!QFile::exists(path));
    SqlMgr mgr;
    QVERIFY(!mgr.openDb(path, false));
    QSqlDatabase* db = mgr.openDb(path, true);
    QVERIFY(db);
    QVERIFY(QFile::exists(path));
}

void TestSqlMgr::destructorClosesFirstToLast()
{
    const QString path = dbPath("list_db");
    makeDatabase(path);
    LogCapture log;
    QStringList names;
    {
        SqlMgr mgr;
        QSqlDatabase* a = mgr.openDb(path, false);
        QSqlDatabase* b = mgr.openDb(path, false);
        QSqlDatabase* c = mgr.openDb(path, false);
        QVERIFY(a && b && c);
        names = QStringList{a->connectionName(), b->connectionName(), c->connectionName()};
        mgr.closeDb(b);
        QCOMPARE(QSqlDatabase::connectionNames().size(), 2);
        // Drops the line for b, so the lines read below come from the destructor alone: a first,
        // then c.
        log.clear();
    }
    const QStringList closes = log.matching("close db");
    QCOMPARE(closes.size(), 2);
    QVERIFY(closes.at(0).contains(names.at(0)));
    QVERIFY(closes.at(1).contains(names.at(2)));
    QVERIFY(log.errors().isEmpty());
    QVERIFY(QSqlDatabase::connectionNames().isEmpty());
}

void TestSqlMgr::closeDbOfForeignConnectionLeavesItOpen()
{
    const QString path = dbPath("foreign_db");
    makeDatabase(path);
    SqlMgr owner;
    SqlMgr other;
    QSqlDatabase* db = owner.openDb(path, false);
    QSqlDatabase* own = other.openDb(path, false);
    QVERIFY(db && own);

    LogCapture log;
    // The manager refuses a connection it did not open and logs two errors: the failed membership
    // check, then a line with the address of the connection it does hold.
    other.closeDb(db);
    const QStringList errors = log.errors();
    QCOMPARE(errors.size(), 2);
    QVERIFY(errors.at(0).contains("!db_list.contains(m_db)"));
    QVERIFY(errors.at(1).contains(QStringLiteral("(0x%1)").arg(quintptr(own), 0, 16)));
    QVERIFY(db->isOpen());
    QVERIFY(QSqlDatabase::contains(db->connectionName()));
}

void TestSqlMgr::closeNull()
{
    LogCapture log;
    SqlMgr::closeSqlite(nullptr);
    SqlMgr mgr;
    mgr.closeDb(nullptr);
    QCOMPARE(log.matching("close db: m_db == 0").size(), 2);
}

void TestSqlMgr::namesAreUniqueAcrossThreads()
{
    const QString path = dbPath("threads_db");
    makeDatabase(path);
    QMutex mutex;
    QSet<QString> names;
    int opened = 0;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back(QThread::create([&] {
            for (int i = 0; i < 25; ++i) {
                SqlMgr mgr;
                QSqlDatabase* db = mgr.openDb(path, false);
                // Declared after mgr, so the lock is released before mgr closes the connection.
                // Opens and closes thus overlap between threads, while names and opened stay
                // guarded.
                QMutexLocker locker(&mutex);
                if (db) {
                    names.insert(db->connectionName());
                    ++opened;
                }
            }
        }));
        threads.back()->start();
    }
    for (auto& thread : threads)
        QVERIFY(thread->wait(30000));
    // Four threads with 25 opens each give 100. As many distinct names means that a name is not
    // reused after its connection has closed.
    QCOMPARE(opened, 100);
    QCOMPARE(names.size(), 100);
    QVERIFY(QSqlDatabase::connectionNames().isEmpty());
}

void TestSqlMgr::filesPreparer()
{
    FilesPreparer preparer;
    const QString path = dbPath("prep_file");
    QVERIFY(preparer.prepare(path));
    QVERIFY(!preparer.exists(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    QVERIFY(preparer.exists(path));
    QVERIFY(preparer.copy(path, path + "_copy"));
    QVERIFY(preparer.exists(path + "_copy"));
    QVERIFY(preparer.remove(path));
    QVERIFY(!preparer.exists(path));
    QVERIFY(!preparer.remove(path));
    QCOMPARE(preparer.preparedPath(path), QString());
    QCOMPARE(preparer.originalPath(path), QString());
    QVERIFY(preparer.release(path));
}

namespace {

// Gives an empty string when the query fails, which matches neither expected mode. The query ends
// with the function, so no statement stays open on the connection.
QString journalMode(QSqlDatabase* db)
{
    QSqlQuery query(*db);
    return query.exec("PRAGMA journal_mode") && query.next() ? query.value(0).toString() : QString();
}

} // namespace

void TestSqlMgr::writeAheadLogStaysWithTheFile()
{
    const QString path = dbPath("wal_mode");
    makeDatabase(path);
    QSqlDatabase* first = SqlMgr::openSqlite(path, false);
    QVERIFY(first);
    QCOMPARE(journalMode(first), QString("delete"));
    QVERIFY(SqlMgr::useWriteAheadLog(first));
    SqlMgr::closeSqlite(first);

    // SQLite stores WAL mode in the database file, so a connection that never asked for it still
    // finds it.
    QSqlDatabase* later = SqlMgr::openSqlite(path, false);
    QVERIFY(later);
    QCOMPARE(journalMode(later), QString("wal"));
    SqlMgr::closeSqlite(later);

    QSqlDatabase* memory = SqlMgr::openSqlite(":memory:", true);
    QVERIFY(!SqlMgr::useWriteAheadLog(memory));
    SqlMgr::closeSqlite(memory);
    QVERIFY(!SqlMgr::useWriteAheadLog(nullptr));
}

void TestSqlMgr::readerPassesAWriterHoldingTheLock_data()
{
    QTest::addColumn<QString>("begin");
    QTest::newRow("immediate") << "BEGIN IMMEDIATE";
    // What a commit holds while it writes the pages: in the rollback journal
    // it shuts every reader out for the busy time-out.
    QTest::newRow("exclusive") << "BEGIN EXCLUSIVE";
}

void TestSqlMgr::readerPassesAWriterHoldingTheLock()
{
    QFETCH(QString, begin);
    const QString path = dbPath("wal_reader_" + QString::number(qHash(begin)));
    makeDatabase(path);
    QSqlDatabase* writer = SqlMgr::openSqlite(path, false);
    QSqlDatabase* reader = SqlMgr::openSqlite(path, false);
    QVERIFY(writer && reader);
    // SQLite needs the file to itself for this switch. The reader is already open but has read
    // nothing, so it holds no lock that would block it.
    QVERIFY(SqlMgr::useWriteAheadLog(writer));
    QSqlQuery write(*writer);
    QVERIFY(write.exec("INSERT INTO t (id) VALUES (1)"));
    QSqlQuery read(*reader);
    const auto counted = [&read] {
        return WaitMargin::timed([&read] {
            const bool one = read.exec("SELECT COUNT(*) FROM t") && read.next() && read.value(0).toInt() == 1;
            // Ends the read transaction. Left open, it would keep the reader on its old snapshot,
            // and the count after the commit could stay at 1.
            read.finish();
            return one;
        });
    };
    // Times the read before the writer takes its lock, as the baseline for the timing below.
    const qint64 alone = WaitMargin::alone(counted);
    QVERIFY(write.exec(begin));
    // This row is not committed yet, so the reader must still count 1; it counts 2 after the
    // COMMIT.
    QVERIFY(write.exec("INSERT INTO t (id) VALUES (2)"));

    // Far below the driver's busy time-out of 5 s that a blocked read would wait.
    QVERIFY_WAIT(alone, counted(), 2500);

    QVERIFY(write.exec("COMMIT"));
    QVERIFY(read.exec("SELECT COUNT(*) FROM t") && read.next());
    QCOMPARE(read.value(0).toInt(), 2);
    read.finish();
    SqlMgr::closeSqlite(reader);
    SqlMgr::closeSqlite(writer);
}

QTEST_GUILESS_MAIN(TestSqlMgr)
#include "tst_sqlmgr.moc"
