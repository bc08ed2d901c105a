/*
 * Runs the updater of the wealth database against real SQLite files and checks the schema, the
 * stored rows and the log afterwards. Each test gets a fresh program directory from init; makeFile
 * then fills a database at path() with hand-written SQL for the version wanted. The updater works
 * on that open connection, and verifyLastSchema compares the result with lastSchema.
 * updateDatabase returns the version it found, not the one it reached, and 0 when there was none.
 * Files that must not change are compared by digest, and LogCapture shows which packets ran or
 * failed.
 */
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QtTest>

#include <memory>

#include "logcapture.h"
#include "storageschematestdb.h"
#include "testprogramdir.h"
#include "warehouse/wealthdbupdater.h"
#include "zimpath.h"

namespace {


// The last schema as SQLite reports it, table by table.
const QMap<QString, QString>& lastSchema()
{
    // Types are compared as text, and SQLite keeps them as they were declared, hence the
    // lower-case varchar of plan_unit. The last three columns of wealth stand at the end because
    // ALTER TABLE appends them; a newly created file must have the same order. PK1 marks the
    // primary key.
    static const QMap<QString, QString> tables = {
        {"_info", "version INTEGER(8)"},
        {"storages",
         "id INTEGER NOT NULL PK1,name TEXT NOT NULL,active INTEGER(1) NOT NULL DEFAULT 1,"
         "is_empty INTEGER(1) NOT NULL DEFAULT 1,timestamp INTEGER NOT NULL"},
        {"wealth",
         "id INTEGER NOT NULL PK1,storage_id INTEGER NOT NULL,depend_id INTEGER,"
         "date VARCHAR(8) NOT NULL,operation_type INTEGER NOT NULL,resource_type INTEGER,"
         "group_name VARCHAR,user_id INTEGER NOT NULL,construction VARCHAR,plan_name VARCHAR,"
         "plan_id INTEGER,resource_code VARCHAR,resource_name VARCHAR,plan_unit varchar,"
         "plan_unit_price REAL,delivery_date VARCHAR(8),work VARCHAR,work_id INTEGER,"
         "plan_quantity REAL,request_date VARCHAR(8),fact_quantity REAL,"
         "producer_consumer VARCHAR,fact_resource_name VARCHAR,fact_unit VARCHAR,"
         "fact_unit_price REAL,timestamp INTEGER NOT NULL,depend_hash VARCHAR,"
         "plan_unit_price_valid INTEGER(1) NOT NULL DEFAULT 1,deliv_approved_date VARCHAR(8)"},
        {"wealth_groups", "id INTEGER NOT NULL PK1,group_id INTEGER NOT NULL,wealth_id INTEGER NOT NULL"},
        {"request_groups",
         "id INTEGER NOT NULL PK1,group_id INTEGER NOT NULL,wealth_group_id INTEGER NOT NULL"},
        {"materials",
         "id INTEGER NOT NULL PK1,code VARCHAR,name VARCHAR,producer VARCHAR,unit VARCHAR,"
         "price REAL,timestamp INTEGER NOT NULL"},
        {"wealth_states",
         "id INTEGER NOT NULL PK1,group_id INTEGER NOT NULL,storage_id INTEGER NOT NULL,"
         "hash VARCHAR NOT NULL,balance REAL NOT NULL DEFAULT 0,reserve REAL NOT NULL DEFAULT 0"},
    };
    return tables;
}

// The wealth table as version 2 had it. It lacks depend_hash, plan_unit_price_valid and
// deliv_approved_date, which statementsOfVersion adds one by one for versions 5, 6 and 7.
const char* const kWealthV2 =
    "CREATE TABLE wealth (id INTEGER NOT NULL PRIMARY KEY, storage_id INTEGER NOT NULL, "
    "depend_id INTEGER, date VARCHAR(8) NOT NULL, operation_type INTEGER NOT NULL, "
    "resource_type INTEGER, group_name VARCHAR, user_id INTEGER NOT NULL, construction VARCHAR, "
    "plan_name VARCHAR, plan_id INTEGER, resource_code VARCHAR, resource_name VARCHAR, "
    "plan_unit varchar, plan_unit_price REAL, delivery_date VARCHAR(8), work VARCHAR, "
    "work_id INTEGER, plan_quantity REAL, request_date VARCHAR(8), fact_quantity REAL, "
    "producer_consumer VARCHAR, fact_resource_name VARCHAR, fact_unit VARCHAR, "
    "fact_unit_price REAL, timestamp INTEGER NOT NULL)";

// The statements that make a file of each older version, written here
// independently of the updater.
QStringList statementsOfVersion(int version)
{
    // The steps add up: version 3 gets the storages, the version 2 tables and then materials. The
    // storage row has active and is_empty at 0 while their default is 1, so an upgrade that
    // rebuilt the row from defaults would be noticed.
    QStringList sql = {
        "CREATE TABLE _info (version INTEGER(8))",
        QStringLiteral("INSERT INTO _info (version) VALUES (%1)").arg(version),
        "CREATE TABLE storages (id INTEGER NOT NULL PRIMARY KEY, name TEXT NOT NULL, "
        "active INTEGER(1) NOT NULL DEFAULT 1, is_empty INTEGER(1) NOT NULL DEFAULT 1, "
        "timestamp INTEGER NOT NULL)",
        "INSERT INTO storages (id, name, active, is_empty, timestamp) VALUES (3, 'Склад', 0, 0, 42)",
    };
    // The wealth row is inserted before the later columns exist. In files below version 5 their
    // values after an upgrade therefore come from the updater alone.
    if (version >= 2) {
        sql << kWealthV2
            << "CREATE TABLE wealth_groups (id INTEGER NOT NULL PRIMARY KEY, group_id INTEGER NOT NULL, "
               "wealth_id INTEGER NOT NULL)"
            << "CREATE TABLE request_groups (id INTEGER NOT NULL PRIMARY KEY, group_id INTEGER NOT NULL, "
               "wealth_group_id INTEGER NOT NULL)"
            << "INSERT INTO wealth (id, storage_id, date, operation_type, user_id, plan_unit, timestamp) "
               "VALUES (5, 3, '20240301', 1, 7, 'шт', 99)";
    }
    if (version >= 3)
        sql << "CREATE TABLE materials (id INTEGER NOT NULL PRIMARY KEY, code VARCHAR, name VARCHAR, "
               "producer VARCHAR, unit VARCHAR, price REAL, timestamp INTEGER NOT NULL)";
    if (version >= 4)
        sql << "CREATE TABLE wealth_states (id INTEGER NOT NULL PRIMARY KEY, "
               "group_id INTEGER NOT NULL UNIQUE, storage_id INTEGER NOT NULL, hash VARCHAR NOT NULL, "
               "balance REAL NOT NULL DEFAULT 0, reserve REAL NOT NULL DEFAULT 0)";
    // The row gets a value of its own, "h5", so that the upgrade can be seen to keep the content
    // of this column.
    if (version >= 5)
        sql << "ALTER TABLE wealth ADD COLUMN depend_hash VARCHAR"
            << "UPDATE wealth SET depend_hash='h5'";
    // Set to 0 against the default of 1: if the packet of version 6 ran again and reset the
    // column, the row would show 1.
    if (version >= 6)
        sql << "ALTER TABLE wealth ADD COLUMN plan_unit_price_valid INTEGER(1) NOT NULL DEFAULT 1"
            << "UPDATE wealth SET plan_unit_price_valid=0";
    if (version >= 7)
        sql << "ALTER TABLE wealth ADD COLUMN deliv_approved_date VARCHAR(8)";
    return sql;
}

// Covers the main database file only. In WAL mode a commit may still sit in the file beside it, so
// the tests also ask through the connection. A file that cannot be opened gives an empty array.
QByteArray fileDigest(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1);
}

} // namespace

// Qt Test calls init before and cleanup after each test and each data row, so no database is
// carried over from one to the next.
class TestWealthDbUpdater : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void instanceIsOneUpdaterWithSevenVersions();
    void createDatabaseBuildsLastSchema();
    void updateDatabaseBringsOlderFileToLastVersion_data();
    void updateDatabaseBringsOlderFileToLastVersion();
    void fileAtLastVersionIsLeftUntouched();
    void fileWithoutStoredVersionIsLeftUntouched_data();
    void fileWithoutStoredVersionIsLeftUntouched();
    void failingPacketKeepsLastGoodVersion();
    void nullConnectionFails();

private:
    QString path() const { return zimPath::getPath(zimPath::WealthDb); }
    // Returns null when the file cannot be opened or a statement fails. Callers must check this
    // before they use the file.
    std::unique_ptr<StorageSchemaTestDb> makeFile(const QStringList& statements);
    void verifyLastSchema(const StorageSchemaTestDb& file);

    std::unique_ptr<TestProgramDir> m_dir;
};

void TestWealthDbUpdater::init()
{
    m_dir.reset(new TestProgramDir);
    // SQLite creates a missing file but not a missing directory, so the directory has to exist
    // before a test opens path().
    QVERIFY(QDir().mkpath(zimPath::getPath(zimPath::BasesDir)));
}

void TestWealthDbUpdater::cleanup()
{
    // Runs after the test function has returned, when its local file object is already gone, so
    // the directory is removed last.
    m_dir.reset();
}

std::unique_ptr<StorageSchemaTestDb> TestWealthDbUpdater::makeFile(const QStringList& statements)
{
    std::unique_ptr<StorageSchemaTestDb> file(new StorageSchemaTestDb(path()));
    // No statement is tried on a file that did not open.
    if (!file->isOpen() || !file->execAll(statements))
        return nullptr;
    return file;
}

// A failed comparison leaves this helper only. The test is marked as failed, but the calling
// function goes on with its own checks.
void TestWealthDbUpdater::verifyLastSchema(const StorageSchemaTestDb& file)
{
    QStringList expected = lastSchema().keys();
    expected.sort();
    // The whole lists are compared, so a table too many, such as a leftover of an upgrade, fails
    // as well as a missing one.
    QCOMPARE(file.tables(), expected);
    for (auto it = lastSchema().cbegin(); it != lastSchema().cend(); ++it)
        QCOMPARE(file.columns(it.key()).join(QLatin1Char(',')), it.value());
    // Expects exactly one row: an upgrade must replace the stored version and not add a second row
    // beside it.
    QCOMPARE(file.rows("SELECT version FROM _info"), QStringList{"7"});
    QCOMPARE(file.indexes(), QStringList());
}

void TestWealthDbUpdater::instanceIsOneUpdaterWithSevenVersions()
{
    QVERIFY(WealthDbUpdater::instance());
    QCOMPARE(WealthDbUpdater::instance(), WealthDbUpdater::instance());
    // A new version needs more than this number: lastSchema, the version checked in
    // verifyLastSchema, the statements for the older file and a data row for it have to follow.
    QCOMPARE(WealthDbUpdater::instance()->lastVersion(), 7);
}

void TestWealthDbUpdater::createDatabaseBuildsLastSchema()
{
    // Makes sure that createDatabase starts from nothing and not from a file left in the
    // directory.
    QVERIFY(!QFile::exists(path()));
    StorageSchemaTestDb file(path(), true);
    QVERIFY(file.isOpen());

    QVERIFY(WealthDbUpdater::instance()->createDatabase(file.db()));

    verifyLastSchema(file);
    QCOMPARE(file.value("PRAGMA journal_mode").toString(), QString("wal"));
    // A new file has no free pages, so nothing was dropped on the way without the space being
    // given back.
    QCOMPARE(file.value("PRAGMA freelist_count").toInt(), 0);
    // The one UNIQUE constraint is the only index of the file.
    QCOMPARE(file.value("SELECT count(*) FROM sqlite_master WHERE type='index'").toInt(), 1);
}

void TestWealthDbUpdater::updateDatabaseBringsOlderFileToLastVersion_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("wealthRow"); // depend_hash|plan_unit_price_valid|deliv_approved_date

    // Version 1 has no wealth table yet, so there is no row to compare; the empty text makes the
    // test skip that part.
    QTest::newRow("1") << 1 << QString();
    QTest::newRow("2") << 2 << "NULL|1|NULL";
    QTest::newRow("3") << 3 << "NULL|1|NULL";
    QTest::newRow("4") << 4 << "NULL|1|NULL";
    // From version 5 on the file brings its own depend_hash, and from version 6 its own flag 0.
    // Both must survive, while columns added by the upgrade show NULL or the default 1.
    QTest::newRow("5") << 5 << "h5|1|NULL";
    QTest::newRow("6") << 6 << "h5|0|NULL";
}

void TestWealthDbUpdater::updateDatabaseBringsOlderFileToLastVersion()
{
    QFETCH(int, version);
    QFETCH(QString, wealthRow);
    std::unique_ptr<StorageSchemaTestDb> file = makeFile(statementsOfVersion(version));
    QVERIFY(file);
    // Created after the file is built, so that only messages from the upgrade itself are counted.
    LogCapture log;

    // The result is the version found at the start: a file of version 2 returns 2, although it is
    // at 7 afterwards.
    QCOMPARE(WealthDbUpdater::instance()->updateDatabase(file->db()), version);

    verifyLastSchema(*file);
    // Readers of the running service must never wait for its writer.
    QCOMPARE(file->value("PRAGMA journal_mode").toString(), QString("wal"));
    QCOMPARE(file->rows("SELECT id, name, active, is_empty, timestamp FROM storages"),
             QStringList{"3|Склад|0|0|42"});
    if (!wealthRow.isEmpty()) {
        QCOMPARE(file->rows("SELECT id, storage_id, date, plan_unit, timestamp FROM wealth"),
                 QStringList{"5|3|20240301|шт|99"});
        QCOMPARE(file->rows("SELECT depend_hash, plan_unit_price_valid, deliv_approved_date FROM wealth"),
                 QStringList{wealthRow});
    }
    // Packets at or below the stored version are not run again.
    QCOMPARE(log.errorCount("Column already exists"), 0);
    QCOMPARE(log.errorCount("has failed"), 0);
}

void TestWealthDbUpdater::fileAtLastVersionIsLeftUntouched()
{
    std::unique_ptr<StorageSchemaTestDb> file = makeFile(statementsOfVersion(7));
    QVERIFY(file);
    // In the journal mode every start leaves it in; free pages that a VACUUM would remove.
    QVERIFY(file->execAll({"PRAGMA journal_mode = WAL", "CREATE TABLE filler (x TEXT)",
                           "INSERT INTO filler VALUES (zeroblob(100000))", "DROP TABLE filler"}));
    // The dropped table held 100000 bytes, about 25 pages at SQLite's usual page size of 4096, and
    // these stay in the file as free pages.
    const int freePages = file->value("PRAGMA freelist_count").toInt();
    // Without free pages an unchanged count would prove nothing about a VACUUM.
    QVERIFY(freePages > 0);
    const QByteArray before = fileDigest(path());

    QCOMPARE(WealthDbUpdater::instance()->updateDatabase(file->db()), 7);

    QCOMPARE(fileDigest(path()), before);
    QCOMPARE(file->value("PRAGMA freelist_count").toInt(), freePages);
}

void TestWealthDbUpdater::fileWithoutStoredVersionIsLeftUntouched_data()
{
    QTest::addColumn<QStringList>("statements");
    QTest::addColumn<QStringList>("tables");
    QTest::addColumn<bool>("queryFails");

    // Reading the version from a missing table is an SQL error and is logged; an empty _info table
    // gives no error. The result is 0 in both cases.
    QTest::newRow("no version table")
        << QStringList{"CREATE TABLE other (x INTEGER)"} << QStringList{"other"} << true;
    // The query runs but finds no row: still nothing to start from.
    QTest::newRow("version table without a row")
        << QStringList{"CREATE TABLE _info (version INTEGER(8))"} << QStringList{"_info"} << false;
}

void TestWealthDbUpdater::fileWithoutStoredVersionIsLeftUntouched()
{
    QFETCH(QStringList, statements);
    QFETCH(QStringList, tables);
    QFETCH(bool, queryFails);

    std::unique_ptr<StorageSchemaTestDb> file = makeFile(statements);
    QVERIFY(file);
    const QByteArray before = fileDigest(path());
    LogCapture log;

    QCOMPARE(WealthDbUpdater::instance()->updateDatabase(file->db()), 0);

    QCOMPARE(fileDigest(path()), before);
    QCOMPARE(file->tables(), tables);
    // The _info table must be neither created nor removed: the count stays 0 where it was missing
    // and 1 where it was there.
    QCOMPARE(file->rows("SELECT count(*) FROM sqlite_master WHERE name='_info'"),
             QStringList{queryFails ? "0" : "1"});
    // Checks both directions: a failed query must leave an error in the log, and a query that
    // merely finds no row must not.
    QCOMPARE(log.errorCount(":DB_Err: ") >= 1, queryFails);
    QCOMPARE(log.count("Upgrading"), 0);
}

void TestWealthDbUpdater::failingPacketKeepsLastGoodVersion()
{
    // A view in place of the table: the column of version 6 cannot be added,
    // nor would the one of version 7.
    QStringList statements = statementsOfVersion(5);
    // SQLite refuses ALTER TABLE ADD COLUMN on a view, so the packet of version 6 fails while the
    // data stays readable in wealth_data.
    statements << "ALTER TABLE wealth RENAME TO wealth_data"
               << "CREATE VIEW wealth AS SELECT * FROM wealth_data";
    std::unique_ptr<StorageSchemaTestDb> file = makeFile(statements);
    QVERIFY(file);
    LogCapture log;

    // A successful upgrade from version 5 returns 5 as well, so the result does not reveal the
    // failure. The stored version and the log do.
    QCOMPARE(WealthDbUpdater::instance()->updateDatabase(file->db()), 5);

    // The stored version stays at 5, so it never claims a packet that did not go through.
    QCOMPARE(file->rows("SELECT version FROM _info"), QStringList{"5"});
    QCOMPARE(log.errorCount("has failed"), 1);
    QCOMPARE(log.errorCount("Upgrade packet # 6 "), 1);
    // The run stops at the first failing packet; version 7 is not even tried, which the single
    // "has failed" message confirms.
    QCOMPARE(log.errorCount("Upgrade packet # 7 "), 0);
    QVERIFY(!file->columns("wealth_data").join(',').contains("plan_unit_price_valid"));
    QVERIFY(!file->columns("wealth_data").join(',').contains("deliv_approved_date"));
}

void TestWealthDbUpdater::nullConnectionFails()
{
    LogCapture log;
    QVERIFY(!WealthDbUpdater::instance()->createDatabase(nullptr));
    // A missing connection gives the same 0 as a file without a stored version, so callers cannot
    // tell the two apart by the result.
    QCOMPARE(WealthDbUpdater::instance()->updateDatabase(nullptr), 0);
}

// No GUI application is needed here. The moc output included below belongs to the test class
// defined in this source file.
QTEST_GUILESS_MAIN(TestWealthDbUpdater)
#include "tst_wealthdbupdater.moc"
