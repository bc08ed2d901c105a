/*
 * These tests drive the schema updater against a real SQLite file: packets of patches are
 * registered under version numbers, run by upgrade(), and judged by what is left in the database
 * and in the log. Each packet inserts its number into the table "applied", so the rows show which
 * packets ran and in what order, while "_info" holds the version the updater has recorded.
 * Failures are provoked with a statement that cannot run, or with small patch classes that report
 * a chosen result or commit early. Every test starts on a fresh database made by init(), so no
 * test depends on another. The last tests call the single patches directly, without an updater
 * around them.
 */
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

#include <memory>

#include "logcapture.h"
#include "Utils/DbUpdater/abstractdatabaseupdater.h"
#include "Utils/DbUpdater/columncreator.h"
#include "Utils/DbUpdater/tablecreator.h"
#include "Utils/DbUpdater/tableremover.h"
#include "Utils/Sql/sqlmgr.h"
#include "testprogramdir.h"

namespace {

// No packet or test here creates missing_table, so SQLite rejects the statement and the patch that
// carries it fails.
const QString kBroken = QStringLiteral("INSERT INTO missing_table VALUES (1)");

// Records that it ran and reports the result it was given.
class RecordingPatch : public NonBreakerPatch
{
public:
    // Both log and destroyed are borrowed and must outlive the patch, since the destructor still
    // writes through destroyed. The tests therefore declare them before the packet or updater that
    // holds the patch.
    RecordingPatch(QStringList* log, const QString& name, bool result = true,
                   bool* destroyed = nullptr)
        : m_log(log)
        , m_name(name)
        , m_result(result)
        , m_destroyed(destroyed)
    {
    }
    ~RecordingPatch() override
    {
        if (m_destroyed)
            *m_destroyed = true;
    }
    // The connection is ignored, so a false result stands for a failed patch without any SQL error
    // behind it.
    bool apply(QSqlDatabase*) override
    {
        m_log->append(m_name);
        return m_result;
    }

private:
    QStringList* m_log;
    QString m_name;
    bool m_result;
    bool* m_destroyed;
};

// Ends the running transaction, as a careless patch might.
class CommittingPatch : public NonBreakerPatch
{
public:
    // Inside a packet's open transaction the commit succeeds, so this patch itself counts as
    // successful; a failure has to come from another patch.
    bool apply(QSqlDatabase* db) override { return db->commit(); }
};

// Packet 1 of every schema here: the version table with its row, and a
// table in which each packet leaves its number.
PatchPacket firstPacket()
{
    // Patches run in the order they are added, so each table has to be created before the row that
    // goes into it.
    PatchPacket packet;
    AbstractDatabaseUpdater::addTableCreator(packet, "_info", "version INTEGER(8)");
    AbstractDatabaseUpdater::addSimpleUpdater(packet, "INSERT INTO _info (version) VALUES (1)");
    AbstractDatabaseUpdater::addTableCreator(packet, "applied", "version INTEGER");
    AbstractDatabaseUpdater::addSimpleUpdater(packet, "INSERT INTO applied (version) VALUES (1)");
    return packet;
}

// Leaves _info alone: when the stored version moves past 1, upgrade() itself has written it.
PatchPacket markingPacket(int version)
{
    PatchPacket packet;
    AbstractDatabaseUpdater::addSimpleUpdater(
        packet, QStringLiteral("INSERT INTO applied (version) VALUES (%1)").arg(version));
    return packet;
}

// An updater whose packets only leave their numbers; 1 must be among them.
std::unique_ptr<AbstractDatabaseUpdater> markingUpdater(const QList<int>& versions)
{
    std::unique_ptr<AbstractDatabaseUpdater> updater(new AbstractDatabaseUpdater);
    // Packets are registered in the order of the list, so a caller can pass versions unsorted to
    // show that the updater does its own ordering.
    for (int version : versions)
        updater->addPacket(version, version == 1 ? firstPacket() : markingPacket(version));
    return updater;
}

} // namespace

class TestAbstractDatabaseUpdater : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void lastVersionIsTheLargestVersion_data();
    void lastVersionIsTheLargestVersion();
    void upgradeAppliesPacketsAboveFromVersionInOrder_data();
    void upgradeAppliesPacketsAboveFromVersionInOrder();
    void upgradeFromLastVersionOnlyCompacts();
    void failingPacketRollsBackWholeAndStops();
    void nextStartResumesFromLastGoodPacket();
    void patchThatEndsTheTransactionIsLogged();
    void packetWithoutVersionRowFails();
    void nullConnectionFails();
    void secondPacketUnderOneVersionReplacesFirst();
    void packetsOwnTheirPatches();

    void applyPacketRunsEveryPatchAndReportsFailure();
    void columnCreatorSkipsExistingColumnInAnyCase_data();
    void columnCreatorSkipsExistingColumnInAnyCase();
    void columnCreatorAddsMissingColumnWithDefault();
    void tableCreatorLeavesExistingTable();
    void tableRemoverDropsTable();

private:
    // The two version readers and freePages() return -1, as a number or as the only list element,
    // when their query fails, so a missing table can't pass for a real version or an empty result.
    int storedVersion();
    QList<int> appliedVersions();
    int freePages();
    void makeFreePages();
    bool run(const QString& sql);

    std::unique_ptr<TestProgramDir> m_dir;
    std::unique_ptr<SqlMgr> m_connections;
    // Borrowed from m_connections and valid only as long as that object; never deleted here.
    QSqlDatabase* m_db = nullptr;
};

void TestAbstractDatabaseUpdater::init()
{
    m_dir.reset(new TestProgramDir);
    m_connections.reset(new SqlMgr);
    m_db = m_connections->openDb(m_dir->filePath("upgrade.db"), true);
    QVERIFY(m_db);
}

void TestAbstractDatabaseUpdater::cleanup()
{
    // The connections go before the directory, so that the database file is no longer in use when
    // its directory object is destroyed. The pointer into them is cleared at the same time.
    m_connections.reset();
    m_db = nullptr;
    m_dir.reset();
}

bool TestAbstractDatabaseUpdater::run(const QString& sql)
{
    QSqlQuery query(*m_db);
    return query.exec(sql);
}

int TestAbstractDatabaseUpdater::storedVersion()
{
    QSqlQuery query(*m_db);
    if (!query.exec("SELECT version FROM _info") || !query.next())
        return -1;
    return query.value(0).toInt();
}

QList<int> TestAbstractDatabaseUpdater::appliedVersions()
{
    QList<int> versions;
    QSqlQuery query(*m_db);
    // Rows are only ever inserted, so rowid order is the order in which the packets ran. Sorting
    // by version instead would hide packets run out of order.
    if (!query.exec("SELECT version FROM applied ORDER BY rowid"))
        return {-1};
    while (query.next())
        versions.append(query.value(0).toInt());
    return versions;
}

int TestAbstractDatabaseUpdater::freePages()
{
    QSqlQuery query(*m_db);
    if (!query.exec("PRAGMA freelist_count") || !query.next())
        return -1;
    return query.value(0).toInt();
}

// Leaves unused pages in the file, which only a VACUUM gives back.
void TestAbstractDatabaseUpdater::makeFreePages()
{
    QVERIFY(run("CREATE TABLE junk (x BLOB)"));
    // The recursion counts from 1 to 200, giving 200 blobs of 2000 bytes, about 400 KB. That is
    // far more than one page, so dropping the table is sure to leave whole pages unused.
    QVERIFY(run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
                "INSERT INTO junk SELECT randomblob(2000) FROM n"));
    QVERIFY(run("DROP TABLE junk"));
    QVERIFY(freePages() > 0);
}

void TestAbstractDatabaseUpdater::lastVersionIsTheLargestVersion_data()
{
    QTest::addColumn<QList<int>>("versions");
    QTest::addColumn<int>("expected");

    QTest::newRow("no packets") << QList<int>{} << 0;
    QTest::newRow("consecutive") << QList<int>{1, 2, 3} << 3;
    // The largest version is neither the last one added (4) nor the number of packets (3), so
    // neither can be mistaken for the right answer.
    QTest::newRow("gaps, added out of order") << QList<int>{1, 10, 4} << 10;
}

void TestAbstractDatabaseUpdater::lastVersionIsTheLargestVersion()
{
    QFETCH(QList<int>, versions);
    QFETCH(int, expected);
    QCOMPARE(markingUpdater(versions)->lastVersion(), expected);
}

void TestAbstractDatabaseUpdater::upgradeAppliesPacketsAboveFromVersionInOrder_data()
{
    QTest::addColumn<QList<int>>("versions");
    QTest::addColumn<int>("storedBefore");
    QTest::addColumn<QList<int>>("expectedApplied");

    QTest::newRow("new file") << QList<int>{1, 2, 3} << 0 << QList<int>{1, 2, 3};
    QTest::newRow("from 3 of 5") << QList<int>{1, 2, 3, 4, 5} << 3 << QList<int>{1, 2, 3, 4, 5};
    // Starting at 7, the older updater gets 7 and 1 and applies them as 1, 7; the full one then
    // adds 12 and 30.
    QTest::newRow("gaps") << QList<int>{7, 1, 30, 12} << 7 << QList<int>{1, 7, 12, 30};
}

void TestAbstractDatabaseUpdater::upgradeAppliesPacketsAboveFromVersionInOrder()
{
    QFETCH(QList<int>, versions);
    QFETCH(int, storedBefore);
    QFETCH(QList<int>, expectedApplied);

    // An older updater, holding just the packets up to storedBefore, brings the file to that
    // version first. A new file skips this, as it has no tables yet.
    if (storedBefore > 0) {
        QList<int> older;
        for (int version : versions) {
            if (version <= storedBefore)
                older.append(version);
        }
        QVERIFY(markingUpdater(older)->upgrade(m_db, 0));
        QCOMPARE(storedVersion(), storedBefore);
    }
    auto updater = markingUpdater(versions);
    QVERIFY(updater->upgrade(m_db, storedBefore));
    // A packet at or below storedBefore that ran again would leave its number twice, so this list
    // also proves that old packets are skipped.
    QCOMPARE(appliedVersions(), expectedApplied);
    QCOMPARE(storedVersion(), updater->lastVersion());
}

void TestAbstractDatabaseUpdater::upgradeFromLastVersionOnlyCompacts()
{
    auto updater = markingUpdater({1, 2, 3});
    QVERIFY(updater->upgrade(m_db, 0));
    makeFreePages();

    // No packet lies above 3, yet the file is still compacted: the free pages made above are gone
    // afterwards, and the rows and the version stay as they were.
    QVERIFY(updater->upgrade(m_db, 3));
    QCOMPARE(appliedVersions(), (QList<int>{1, 2, 3}));
    QCOMPARE(storedVersion(), 3);
    QCOMPARE(freePages(), 0);
}

void TestAbstractDatabaseUpdater::failingPacketRollsBackWholeAndStops()
{
    QVERIFY(markingUpdater({1, 2})->upgrade(m_db, 0));
    makeFreePages();

    QStringList ran;
    // Packet 3 is added after 4 but runs before it, so its failure must also keep 4 from running.
    auto updater = markingUpdater({1, 2, 4});
    PatchPacket third = markingPacket(3);
    AbstractDatabaseUpdater::addTableCreator(third, "made_by_three", "x INTEGER");
    AbstractDatabaseUpdater::addColumnCreator(third, "applied", "extra", "INTEGER");
    AbstractDatabaseUpdater::addSimpleUpdater(third, kBroken);
    // Placed behind the broken statement to show that the rest of a packet still runs after one of
    // its patches fails, although all of it is rolled back.
    AbstractDatabaseUpdater::addPatch(third, new RecordingPatch(&ran, "after the failure"));
    updater->addPacket(3, third);

    LogCapture log;
    QVERIFY(!updater->upgrade(m_db, 2));
    QCOMPARE(ran, QStringList{"after the failure"});
    QCOMPARE(storedVersion(), 2);
    // The missing 3 shows the rollback, the missing 4 that the upgrade stopped there.
    QCOMPARE(appliedVersions(), (QList<int>{1, 2}));
    QVERIFY(!m_db->tables().contains("made_by_three"));
    QVERIFY(!m_db->record("applied").contains("extra"));
    // The free pages are still there: a failed upgrade does not compact the file.
    QVERIFY(freePages() > 0);
    // One message is for the packet and one for the single patch that failed; the recording patch
    // returned true and adds none.
    QCOMPARE(log.errorCount("has failed"), 1);
    QCOMPARE(log.errorCount("result false:"), 1);
    // No transaction is left open on the connection.
    QVERIFY(m_db->transaction());
    QVERIFY(m_db->rollback());
}

void TestAbstractDatabaseUpdater::nextStartResumesFromLastGoodPacket()
{
    auto broken = markingUpdater({1, 2, 4});
    PatchPacket third = markingPacket(3);
    AbstractDatabaseUpdater::addSimpleUpdater(third, kBroken);
    broken->addPacket(3, third);
    QVERIFY(!broken->upgrade(m_db, 0));
    // Packets 1 and 2 survive the failure of 3, so each packet is committed on its own before the
    // next begins.
    QCOMPARE(storedVersion(), 2);

    QVERIFY(markingUpdater({1, 2, 3, 4})->upgrade(m_db, storedVersion()));
    QCOMPARE(appliedVersions(), (QList<int>{1, 2, 3, 4}));
    QCOMPARE(storedVersion(), 4);
}

void TestAbstractDatabaseUpdater::patchThatEndsTheTransactionIsLogged()
{
    QVERIFY(markingUpdater({1})->upgrade(m_db, 0));
    auto updater = markingUpdater({1});
    PatchPacket second = markingPacket(2);
    // The place in the packet matters: the marker 2 is inserted before the commit and can no
    // longer be rolled back, while 22 comes after it and disappears with the failure. That leaves
    // 1 and 2 in the table, with the stored version still 1.
    AbstractDatabaseUpdater::addPatch(second, new CommittingPatch);
    AbstractDatabaseUpdater::addSimpleUpdater(second, "INSERT INTO applied (version) VALUES (22)");
    AbstractDatabaseUpdater::addSimpleUpdater(second, kBroken);
    updater->addPacket(2, second);

    LogCapture log;
    QVERIFY(!updater->upgrade(m_db, 1));
    QCOMPARE(log.errorCount("ended its packet's transaction"), 1);
    // What ran after the early commit still belongs to the packet.
    QCOMPARE(appliedVersions(), (QList<int>{1, 2}));
    QCOMPARE(storedVersion(), 1);
}

void TestAbstractDatabaseUpdater::packetWithoutVersionRowFails()
{
    // Both patches succeed here; the packet fails because _info has no row in which to record the
    // version. The rollback takes the new tables with it, as SQLite covers CREATE TABLE by the
    // transaction.
    AbstractDatabaseUpdater updater;
    PatchPacket first;
    AbstractDatabaseUpdater::addTableCreator(first, "_info", "version INTEGER(8)");
    AbstractDatabaseUpdater::addTableCreator(first, "data", "x INTEGER");
    updater.addPacket(1, first);

    LogCapture log;
    QVERIFY(!updater.upgrade(m_db, 0));
    QVERIFY(!m_db->tables().contains("data"));
    QCOMPARE(log.errorCount("has failed"), 1);
}

void TestAbstractDatabaseUpdater::nullConnectionFails()
{
    LogCapture log;
    QVERIFY(!markingUpdater({1})->upgrade(nullptr, 0));
    QCOMPARE(log.errorCount("is null"), 1);
}

void TestAbstractDatabaseUpdater::secondPacketUnderOneVersionReplacesFirst()
{
    auto updater = markingUpdater({1, 2});
    // The replacement leaves 20 in place of 2, but the stored version is 2: it comes from the
    // number the packet was registered under, not from what its patches do.
    updater->addPacket(2, markingPacket(20));
    QVERIFY(updater->upgrade(m_db, 0));
    QCOMPARE(appliedVersions(), (QList<int>{1, 20}));
    QCOMPARE(storedVersion(), 2);
}

void TestAbstractDatabaseUpdater::packetsOwnTheirPatches()
{
    QStringList ran;
    bool destroyed = false;
    {
        AbstractDatabaseUpdater updater;
        PatchPacket packet;
        AbstractDatabaseUpdater::addPatch(packet, new RecordingPatch(&ran, "p", true, &destroyed));
        updater.addPacket(1, packet);
        // Clearing the local packet drops only this copy's hold on the patch; the updater's copy
        // keeps it alive until the updater leaves the scope.
        packet.clear();
        QVERIFY(!destroyed);
    }
    QVERIFY(destroyed);
}

void TestAbstractDatabaseUpdater::applyPacketRunsEveryPatchAndReportsFailure()
{
    QStringList ran;
    PatchPacket packet;
    AbstractDatabaseUpdater::addPatch(packet, new RecordingPatch(&ran, "1"));
    AbstractDatabaseUpdater::addPatch(packet, new RecordingPatch(&ran, "2", false));
    AbstractDatabaseUpdater::addPatch(packet, new RecordingPatch(&ran, "3"));

    LogCapture log;
    // Called without upgrade(), applyPacket leaves the transaction to its caller, who opens it
    // here and rolls it back after the failure.
    QVERIFY(m_db->transaction());
    QVERIFY(!DatabasePatch::applyPacket(packet, m_db));
    QVERIFY(m_db->rollback());
    QCOMPARE(ran, (QStringList{"1", "2", "3"}));
    QCOMPARE(log.errorCount("result false:"), 1);
    QCOMPARE(log.errorCount("ended its packet's transaction"), 0);
}

void TestAbstractDatabaseUpdater::columnCreatorSkipsExistingColumnInAnyCase_data()
{
    QTest::addColumn<QString>("column");
    QTest::newRow("same case") << "Name";
    QTest::newRow("other case") << "NAME";
}

void TestAbstractDatabaseUpdater::columnCreatorSkipsExistingColumnInAnyCase()
{
    QFETCH(QString, column);
    QVERIFY(run("CREATE TABLE people (id INTEGER, Name TEXT)"));

    LogCapture log;
    ColumnCreator creator("people", column, "TEXT");
    // An existing column counts as success, though it is logged as an error. SQLite compares
    // column names without regard to case, so adding NAME beside Name would be refused.
    QVERIFY(creator.apply(m_db));
    QCOMPARE(m_db->record("people").count(), 2);
    QCOMPARE(log.errorCount("Column already exists:"), 1);
    QVERIFY(creator.isBreaker());
}

void TestAbstractDatabaseUpdater::columnCreatorAddsMissingColumnWithDefault()
{
    QVERIFY(run("CREATE TABLE people (id INTEGER)"));
    QVERIFY(run("INSERT INTO people (id) VALUES (1)"));
    ColumnCreator creator("people", "mask", "INTEGER(8) DEFAULT 5");
    // The row was there before the column, so reading 5 from it shows that the default also
    // reaches old rows.
    QVERIFY(creator.apply(m_db));
    QSqlQuery query(*m_db);
    QVERIFY(query.exec("SELECT mask FROM people") && query.next());
    QCOMPARE(query.value(0).toInt(), 5);
}

void TestAbstractDatabaseUpdater::tableCreatorLeavesExistingTable()
{
    QVERIFY(run("CREATE TABLE kept (x INTEGER)"));
    QVERIFY(run("INSERT INTO kept VALUES (1)"));
    TableCreator creator("kept", "y TEXT, z TEXT");
    QVERIFY(creator.apply(m_db));
    // Still the one column x, not y and z: a table of that name is accepted whatever its columns
    // are.
    QCOMPARE(m_db->record("kept").count(), 1);
    QVERIFY(creator.isBreaker());
}

void TestAbstractDatabaseUpdater::tableRemoverDropsTable()
{
    QVERIFY(run("CREATE TABLE gone (x INTEGER)"));
    TableRemover remover("gone");
    QVERIFY(remover.apply(m_db));
    QVERIFY(!m_db->tables().contains("gone"));
    LogCapture log;
    // The table is already gone, and removing it again is a failure, whereas TableCreator accepts
    // a table that already exists.
    QVERIFY(!remover.apply(m_db));
}

QTEST_GUILESS_MAIN(TestAbstractDatabaseUpdater)
#include "tst_abstractdatabaseupdater.moc"
