/*
 * Tests Database as a registry that hands out one ISmetaDb and one IStorageDb set per connection.
 * A repeated request must return the same objects, and the end of a connection must make the
 * registry drop its sets. Apart from the test of instance() itself, the tests build a local
 * registry, so entries of one test can't reach the next. Strong pointers are compared for
 * identity, while weak pointers show when a set has been let go. Failing statements are watched in
 * two places: the log and the SqlUtils::message signal.
 */
#include <QSignalSpy>
#include <QThread>
#include <QWeakPointer>
#include <QtTest>

#include <vector>

#include "Utils/Sql/sqlmgr.h"
#include "Utils/Sql/sqlutils.h"
#include "databaseApi/api/ismetadb.h"
#include "databaseApi/api/storageDb/istoragedb.h"
#include "databaseApi/api/storageDb/iusersandadmins.h"
#include "databaseApi/database.h"
#include "logcapture.h"
#include "testconnection.h"

class TestDatabase : public QObject
{
    Q_OBJECT

private slots:
    void instanceIsProcessWide();
    void sameConnectionGetsTheSameObjects();
    void otherConnectionGetsOtherObjects();
    void nullConnectionYieldsASetThatFails();
    void generalAndStorageSetsHaveSeparateSilentFlags();
    void entriesGoWhenTheirConnectionEnds();
    void entriesGoWhenTheConnectionManagerClosesTheConnection();
    void closingOneConnectionKeepsTheOthers();
    void newConnectionAtAnOldAddressGetsAFreshSet();
    void threadsAskingForOneConnectionShareOneSet();
    void storageTransactionCoversTheConnection();
};

void TestDatabase::instanceIsProcessWide()
{
    const QSharedPointer<IDatabase> first = Database::instance();
    QVERIFY(first);
    QCOMPARE(Database::instance(), first);
}

void TestDatabase::sameConnectionGetsTheSameObjects()
{
    TestConnection conn;
    Database registry;
    const QSharedPointer<ISmetaDb> smeta = registry.getSmetaDb(conn.db());
    const QSharedPointer<IStorageDb> storage = registry.getStorageDb(conn.db());
    QVERIFY(smeta);
    QVERIFY(storage);
    QCOMPARE(registry.getSmetaDb(conn.db()), smeta);
    QCOMPARE(registry.getStorageDb(conn.db()), storage);
}

void TestDatabase::otherConnectionGetsOtherObjects()
{
    TestConnection first;
    TestConnection second;
    Database registry;
    QVERIFY(registry.getSmetaDb(first.db()) != registry.getSmetaDb(second.db()));
    QVERIFY(registry.getStorageDb(first.db()) != registry.getStorageDb(second.db()));
}

void TestDatabase::nullConnectionYieldsASetThatFails()
{
    Database registry;
    const QSharedPointer<ISmetaDb> smeta = registry.getSmetaDb(nullptr);
    QVERIFY(smeta);
    // Null works as a key like any connection: asking again returns the same set.
    QCOMPARE(registry.getSmetaDb(nullptr), smeta);
    QVERIFY(registry.getStorageDb(nullptr));

    LogCapture catcher;
    int value = 7;
    QVERIFY(!smeta->selectInt("SELECT 1", &value));
    QVERIFY(!smeta->insert("items", {"name"}, {"a"}));
    // One line comes from selectInt and one from insert. begin() is tried after this count, so
    // whether it logs is left open.
    QCOMPARE(catcher.count(QStringLiteral("db is null")), 2);
    QVERIFY(!smeta->begin());
}

void TestDatabase::generalAndStorageSetsHaveSeparateSilentFlags()
{
    // No tables: every statement of either set fails.
    TestConnection conn;
    Database registry;
    const QSharedPointer<ISmetaDb> smeta = registry.getSmetaDb(conn.db());
    const QSharedPointer<IStorageDb> storage = registry.getStorageDb(conn.db());
    smeta->setSilent(true);

    LogCapture catcher;
    // instance(false) emits for sets that are not silent, so the spy sees just the reported
    // failures.
    QSignalSpy shown(SqlUtils::instance(false), &SqlUtils::message);
    QVERIFY(!smeta->exec("SELECT * FROM users"));
    QCOMPARE(shown.count(), 0);
    QVERIFY(!storage->getUsersAndAdmins()->userExists(1));
    // The flag set on smeta must not reach storage, although both use one connection: the count
    // goes from 0 to 1.
    QCOMPARE(shown.count(), 1);
    // Silence affects the signal alone; both failures are still logged.
    QCOMPARE(catcher.count(QStringLiteral(":DB_Err:")), 2);
}

void TestDatabase::entriesGoWhenTheirConnectionEnds()
{
    TestConnection conn;
    Database registry;
    // The strong pointer returned here dies with the statement, so the test itself does not keep
    // the set alive.
    QWeakPointer<ISmetaDb> smeta = registry.getSmetaDb(conn.db()).toWeakRef();
    QWeakPointer<IStorageDb> storage = registry.getStorageDb(conn.db()).toWeakRef();
    QVERIFY(!smeta.isNull());
    QVERIFY(!storage.isNull());

    // The registry is still alive at this point, so the sets must go because of the close and not
    // because the registry was destroyed.
    conn.close();
    QVERIFY(smeta.isNull());
    QVERIFY(storage.isNull());
}

void TestDatabase::entriesGoWhenTheConnectionManagerClosesTheConnection()
{
    Database registry;
    QWeakPointer<ISmetaDb> smeta;
    QWeakPointer<IStorageDb> storage;
    {
        // Leaving this block destroys the manager and ends its connection. The weak pointers live
        // outside the block so that they can be checked afterwards, while db must not be used
        // again.
        SqlMgr connections;
        QSqlDatabase* db = connections.openDb(QStringLiteral(":memory:"), true);
        QVERIFY(db);
        smeta = registry.getSmetaDb(db).toWeakRef();
        storage = registry.getStorageDb(db).toWeakRef();
        QVERIFY(!smeta.isNull());
    }
    QVERIFY(smeta.isNull());
    QVERIFY(storage.isNull());
}

void TestDatabase::closingOneConnectionKeepsTheOthers()
{
    TestConnection kept;
    Database registry;
    const QSharedPointer<ISmetaDb> keptSet = registry.getSmetaDb(kept.db());
    QWeakPointer<ISmetaDb> keptWeak = keptSet.toWeakRef();
    {
        // This connection gets both sets and then ends with the block, which makes the registry
        // remove entries while those of kept are present.
        TestConnection closed;
        registry.getSmetaDb(closed.db());
        registry.getStorageDb(closed.db());
    }
    QCOMPARE(registry.getSmetaDb(kept.db()), keptSet);
    QVERIFY(!keptWeak.isNull());
}

void TestDatabase::newConnectionAtAnOldAddressGetsAFreshSet()
{
    TestConnection first;
    TestConnection second;
    Database registry;

    // One connection object that first stands for one connection, then for
    // another: the registry sees the same address both times.
    QSqlDatabase holder = *first.db();
    const QSharedPointer<ISmetaDb> old = registry.getSmetaDb(&holder);
    old->setSilent(true);

    // Assignment changes which connection holder refers to but not the address &holder, so a
    // lookup by address alone would return old.
    holder = *second.db();
    const QSharedPointer<ISmetaDb> fresh = registry.getSmetaDb(&holder);
    // old is still held, so its memory can't be reused and different pointers do mean different
    // objects.
    QVERIFY(fresh != old);

    QSignalSpy reporting(SqlUtils::instance(false), &SqlUtils::message);
    LogCapture catcher;
    QVERIFY(!fresh->exec("SELECT * FROM missing"));
    // The silent flag of old must not carry over: fresh has to emit its one message.
    QCOMPARE(reporting.count(), 1);
    QCOMPARE(registry.getSmetaDb(&holder), fresh);
}

void TestDatabase::threadsAskingForOneConnectionShareOneSet()
{
    TestConnection conn;
    Database registry;
    const int threadCount = 8;
    // Sized up front: thread i writes only slot i and neither result vector grows, so the slots
    // need no lock.
    std::vector<QSharedPointer<ISmetaDb>> smetas(threadCount);
    std::vector<QSharedPointer<IStorageDb>> storages(threadCount);
    std::vector<std::unique_ptr<QThread>> threads;
    // i is captured by value because the loop changes it. The rest is captured by reference and
    // has to outlive the threads.
    for (int i = 0; i < threadCount; ++i) {
        // Only the registry is called from these threads; the connection
        // itself is not used there.
        threads.emplace_back(QThread::create([&, i] {
            smetas[i] = registry.getSmetaDb(conn.db());
            storages[i] = registry.getStorageDb(conn.db());
        }));
    }
    for (auto& thread : threads)
        thread->start();
    // Each wait gives up after 10 seconds. The results are read only after the threads have
    // finished.
    for (auto& thread : threads)
        QVERIFY(thread->wait(10000));

    for (int i = 0; i < threadCount; ++i) {
        QVERIFY(smetas[i]);
        QCOMPARE(smetas[i], smetas[0]);
        QCOMPARE(storages[i], storages[0]);
    }
    QCOMPARE(registry.getSmetaDb(conn.db()), smetas[0]);
}

void TestDatabase::storageTransactionCoversTheConnection()
{
    TestConnection conn;
    QVERIFY(conn.exec("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT)"));
    Database registry;
    const QSharedPointer<IStorageDb> storage = registry.getStorageDb(conn.db());
    const QSharedPointer<ISmetaDb> smeta = registry.getSmetaDb(conn.db());

    // The transaction is opened and undone through storage while the row is written through smeta.
    // Zero rows at the end shows that both sets act on one transaction of the connection.
    QVERIFY(storage->begin());
    QVERIFY(smeta->insert("items", {"name"}, {"a"}));
    QVERIFY(storage->rollback());
    QCOMPARE(conn.count("items"), 0);
}

QTEST_GUILESS_MAIN(TestDatabase)
#include "tst_database.moc"
