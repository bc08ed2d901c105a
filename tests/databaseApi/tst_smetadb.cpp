/*
 * Tests SmetaDb together with the classes around it: DbApiBase, the static helpers of DatabaseBase
 * and SqlRecordReader. SmetaDb is built from one query object and three table sets that share it,
 * and its calls are checked by their effect on an in-memory items table. Its inserts report
 * success as a bool where the query layer returns a row id. Other tests cover the order in which
 * shared parts are released and the way the reader converts values and remembers failures.
 */
#include <QSignalSpy>
#include <QSqlField>
#include <QSqlQuery>
#include <QtTest>

#include "Utils/Sql/sqlutils.h"
#include "databaseApi/api/datadbtables.h"
#include "databaseApi/api/dbapibase.h"
#include "databaseApi/api/smetadb.h"
#include "databaseApi/api/smetatables.h"
#include "databaseApi/api/smetdbtables.h"
#include "databaseApi/api/sqlrecordreader.h"
#include "databaseApi/databasesqlite.h"
#include "logcapture.h"
#include "testconnection.h"

namespace {

const QString kItems = QStringLiteral("items");

// Set members that write their name into a shared list when they go.
struct Farewells
{
    QStringList order;
};

// A working query object that also records its destruction. The log is a plain pointer, so the
// list has to outlive the object.
class RecordedQuery : public DatabaseSQLite
{
public:
    RecordedQuery(QSqlDatabase* db, Farewells* log) : DatabaseSQLite(db), m_log(log) {}
    ~RecordedQuery() override { m_log->order.append("query"); }

private:
    Farewells* m_log;
};

// Wraps a table set class so that its destruction is recorded under the given name.
template <typename Base>
class Recorded : public Base
{
public:
    Recorded(const QSharedPointer<IDatabaseQuery>& query, Farewells* log, const QString& name)
        : Base(query), m_log(log), m_name(name)
    {
    }
    // The name is added before the Base destructor runs, thus before the table set gives up its
    // share of the query. That makes the recorded order match the order of release.
    ~Recorded() override { m_log->order.append(m_name); }

private:
    Farewells* m_log;
    QString m_name;
};

// The four objects share one query, so a transaction or silent flag set through the API applies to
// its table sets as well. The connection is not owned and must outlive the result.
QSharedPointer<ISmetaDb> makeSmetaDb(QSqlDatabase* db)
{
    const QSharedPointer<IDatabaseQuery> query(new DatabaseSQLite(db));
    return QSharedPointer<ISmetaDb>(new SmetaDb(query,
                                                QSharedPointer<ISmetDbTables>(new SmetDbTables(query)),
                                                QSharedPointer<ISmetaTables>(new SmetaTables(query)),
                                                QSharedPointer<IDataDbTables>(new DataDbTables(query))));
}

bool insertBy(ISmetaDb& api, const QString& how, const QString& table)
{
    const QStringList fields = {QStringLiteral("name")};
    if (how == QLatin1String("record")) {
        QSqlRecord record;
        record.append(QSqlField(fields[0], QVariant::String));
        record.setValue(0, "a");
        return api.insertRecord(table, record);
    }
    if (how == QLatin1String("hash"))
        return api.insertHash(table, {{fields[0], "a"}});
    if (how == QLatin1String("map"))
        return api.insertMap(table, {{fields[0], "a"}});
    if (how == QLatin1String("list"))
        return api.insert(table, fields, {"a"});
    // Every name not handled above, "strings" among them, takes this branch.
    return api.insertStrings(table, fields, {"a"});
}

} // namespace

// Keeps a connection and a complete SmetaDb for each test run. Some tests build their own parts on
// the same connection when they need to see inside.
class TestSmetaDb : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void insertsReportWhetherTheStatementRan_data();
    void insertsReportWhetherTheStatementRan();
    void readsAndWritesForward();
    void nextIdAndLastInsertId();
    void failedInsertRolledBackLeavesTableUnchanged();
    void setSilentSilencesTheQueryObject();
    void tableSetGettersAndIntValue();
    void releasingEveryHolderReleasesTablesBeforeQuery();
    void dbApiBaseSharesTheQueryForTransactions();

    void incrementSqlKeepsValuesOutOfTheText();
    void hashToRecordAppendsFields();
    void selectRecordsUnderKeyKeepsEarlierEntries();

    void recordReader_data();
    void recordReader();
    void recordReaderWithoutRecord();

private:
    QScopedPointer<TestConnection> m_conn;
    QSharedPointer<ISmetaDb> m_api;
};

void TestSmetaDb::init()
{
    m_conn.reset(new TestConnection);
    // NOT NULL on name gives the tests a way to make an insert fail on a table that exists.
    QVERIFY(m_conn->exec("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL, amount INTEGER)"));
    m_api = makeSmetaDb(m_conn->db());
}

void TestSmetaDb::cleanup()
{
    // The API goes first because its query object uses the connection that m_conn deletes.
    m_api.reset();
    m_conn.reset();
}

void TestSmetaDb::insertsReportWhetherTheStatementRan_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("table");
    QTest::addColumn<bool>("ran");
    // Five variants with a good and a bad table each give ten rows.
    for (const char* how : {"record", "hash", "map", "list", "strings"}) {
        QTest::addRow("%s ok", how) << QString::fromLatin1(how) << kItems << true;
        QTest::addRow("%s missing table", how) << QString::fromLatin1(how) << "missing" << false;
    }
}

void TestSmetaDb::insertsReportWhetherTheStatementRan()
{
    QFETCH(QString, how);
    QFETCH(QString, table);
    QFETCH(bool, ran);
    m_api->setSilent(true);
    LogCapture catcher;
    QCOMPARE(insertBy(*m_api, how, table), ran);
    // The count is taken from items in both cases: a failed insert into "missing" must leave it at
    // 0.
    QCOMPARE(m_conn->count(kItems), ran ? 1 : 0);
}

void TestSmetaDb::readsAndWritesForward()
{
    // With the update calls and the replace below, the table ends up as (1, a, 50), (2, b, 60),
    // (3, c, 7); the reads that follow rest on these rows.
    QVERIFY(m_api->execList({"INSERT INTO items VALUES (1, 'a', 5)",
                             "INSERT INTO items VALUES (2, 'b', 6)"},
                            true));
    QVERIFY(m_api->update(kItems, {"amount"}, {50}, "id = 1"));
    QVERIFY(m_api->updateField(kItems, "amount", 60, "id = 2"));
    QVERIFY(m_api->replace(kItems, {"id", "name", "amount"}, {3, "c", 7}));

    const QString all = QStringLiteral("SELECT * FROM items ORDER BY id");
    QHash<qint64, QSqlRecord> byKey;
    // The key is taken from the amount column here, so row 2 is found under 60 and not under its
    // id.
    QVERIFY(m_api->selectRecordsByKey(all, "amount", &byKey));
    QCOMPARE(byKey.value(60).value("name").toString(), QStringLiteral("b"));

    QList<qint64> ids;
    QStringList names;
    QVERIFY(m_api->selectColumnLongLongs(all, "id", &ids));
    QVERIFY(m_api->selectColumnStrings(all, "name", &names));
    QCOMPARE(ids, QList<qint64>({1, 2, 3}));
    QCOMPARE(names, QStringList({"a", "b", "c"}));

    QStringList first;
    QVERIFY(m_api->selectFirstRowAsStrings(all, &first));
    QCOMPARE(first, QStringList({"1", "a", "50"}));

    int amount = 0;
    QVERIFY(m_api->selectInt("SELECT amount FROM items WHERE id = 3", &amount));
    QCOMPARE(amount, 7);

    QSqlRecord probe;
    probe.append(QSqlField("name", QVariant::String));
    probe.setValue(0, "c");
    QVERIFY(m_api->exists(kItems, probe, {}));
}

void TestSmetaDb::nextIdAndLastInsertId()
{
    QCOMPARE(m_api->nextId(kItems), qint64(1));
    // An explicit id leaves a gap: the next one is 13, the highest id plus one, and not 2, the
    // number of rows plus one.
    QVERIFY(m_api->insert(kItems, {"id", "name"}, {12, "a"}));
    QCOMPARE(m_api->lastInsertId(), qint64(12));
    QCOMPARE(m_api->nextId(kItems), qint64(13));
    // With no condition nextValue looks at the whole table and agrees with nextId.
    QCOMPARE(m_api->nextValue(kItems, "id", QString()), qint64(13));

    LogCapture catcher;
    // As in the query layer, 0 means that the lookup failed, since an empty table gives 1.
    QCOMPARE(m_api->nextId("missing"), qint64(0));
    QCOMPARE(catcher.count(QStringLiteral(":DB_Err: ")), 1);
}

void TestSmetaDb::failedInsertRolledBackLeavesTableUnchanged()
{
    QVERIFY(m_conn->exec("INSERT INTO items VALUES (1, 'kept', 1)"));
    m_api->setSilent(true);
    LogCapture catcher;

    QVERIFY(m_api->begin());
    // This insert succeeds inside the transaction. The rollback has to remove it too, not just the
    // statement that failed after it.
    QVERIFY(m_api->insert(kItems, {"name"}, {"first"}));
    QVERIFY(!m_api->insert(kItems, {"amount"}, {2})); // name may not be NULL
    QVERIFY(m_api->rollback());

    QStringList names;
    QVERIFY(m_api->selectColumnStrings("SELECT name FROM items", "name", &names));
    // Only the row written before begin() remains.
    QCOMPARE(names, QStringList({"kept"}));
}

void TestSmetaDb::setSilentSilencesTheQueryObject()
{
    QSignalSpy reporting(SqlUtils::instance(false), &SqlUtils::message);
    LogCapture catcher;
    // The flag is set on the API, but the statement runs in the query object below it, so the call
    // has to be passed on.
    m_api->setSilent(true);
    QVERIFY(!m_api->exec("bad statement"));
    QCOMPARE(reporting.count(), 0);
    m_api->setSilent(false);
    QVERIFY(!m_api->exec("bad statement"));
    QCOMPARE(reporting.count(), 1);
}

void TestSmetaDb::tableSetGettersAndIntValue()
{
    // Built by hand and not by makeSmetaDb, because the test needs its own pointers to compare
    // with what the getters return.
    const QSharedPointer<IDatabaseQuery> query(new DatabaseSQLite(m_conn->db()));
    const QSharedPointer<ISmetDbTables> smetDb(new SmetDbTables(query));
    const QSharedPointer<ISmetaTables> smeta(new SmetaTables(query));
    const QSharedPointer<IDataDbTables> data(new DataDbTables(query));
    SmetaDb api(query, smetDb, smeta, data);

    QCOMPARE(api.getSmetDbTables(), smetDb);
    QCOMPARE(api.getSmetaTables(), smeta);
    QCOMPARE(api.getDataDbTables(), data);
    // A newly built object gives -1.
    QCOMPARE(api.intValue(), -1);
}

void TestSmetaDb::releasingEveryHolderReleasesTablesBeforeQuery()
{
    // Declared outside the block because the destructors at its end still write to it.
    Farewells log;
    {
        const QSharedPointer<IDatabaseQuery> query(new RecordedQuery(m_conn->db(), &log));
        QSharedPointer<ISmetDbTables> smetDb(new Recorded<SmetDbTables>(query, &log, "smetDbTables"));
        QSharedPointer<ISmetaTables> smeta(new Recorded<SmetaTables>(query, &log, "smetaTables"));
        QSharedPointer<IDataDbTables> data(new Recorded<DataDbTables>(query, &log, "dataDbTables"));
        QSharedPointer<ISmetaDb> api(new SmetaDb(query, smetDb, smeta, data));
        // After these resets only the SmetaDb holds the table sets, so their destruction depends
        // on it alone.
        smetDb.reset();
        smeta.reset();
        data.reset();
        // Copying the pointer and dropping the first one must destroy nothing: one holder is
        // enough to keep the whole set.
        QSharedPointer<ISmetaDb> secondHolder = api;
        api.reset();
        QVERIFY(log.order.isEmpty());
    }
    // At the end of the block secondHolder goes first and takes the SmetaDb with its table sets
    // along; the local query pointer follows. The table sets go in the reverse of the order in
    // which they were passed.
    QCOMPARE(log.order, QStringList({"dataDbTables", "smetaTables", "smetDbTables", "query"}));
    // Destroying the query object must not close the connection, which belongs to m_conn.
    QVERIFY(m_conn->db()->isOpen());
}

void TestSmetaDb::dbApiBaseSharesTheQueryForTransactions()
{
    const QSharedPointer<IDatabaseQuery> query(new DatabaseSQLite(m_conn->db()));
    // Transactions need only the query object, so a null query API is enough here.
    DbApiBase table(query, QSharedPointer<IQueryApi>());
    QVERIFY(table.begin());
    // The row is written through query while table holds the transaction, so an empty table after
    // the rollback proves that both use the same connection.
    QVERIFY(query->insert(kItems, {"name"}, {"a"}) > 0);
    QVERIFY(table.rollback());
    QCOMPARE(m_conn->count(kItems), 0);
    // The rollback has ended the transaction, so nothing is left to commit.
    QVERIFY(!table.commit());
}

void TestSmetaDb::incrementSqlKeepsValuesOutOfTheText()
{
    // With no increments the result is a bare prefix that SQLite can't run, so callers need at
    // least one column.
    QCOMPARE(DatabaseBase::incrementSql(kItems, {}), QStringLiteral("update items set "));
    QCOMPARE(DatabaseBase::incrementSql(kItems, {{"amount", 5}}),
             QStringLiteral("update items set amount=amount+:amount"));

    // The second value would end the statement and start another if it were pasted into the text.
    // It must be represented only by its placeholder.
    const QHash<QString, QVariant> increments = {{"amount", 5}, {"id", "1'; DROP TABLE items; --"}};
    const QString sql = DatabaseBase::incrementSql(kItems, increments);
    QVERIFY(!sql.contains("DROP"));
    // A QHash has no fixed order, so the test counts separators instead of comparing text: two
    // columns make one comma.
    QCOMPARE(sql.count(", "), 1);

    QVERIFY(m_conn->exec("INSERT INTO items VALUES (1, 'a', 10)"));
    QSqlQuery run(*m_conn->db());
    // The caller adds the condition and binds the values. A placeholder is named after its column,
    // so :amount takes 5 and 10 becomes 15.
    QVERIFY(run.prepare(DatabaseBase::incrementSql(kItems, {{"amount", 5}}) + " WHERE id = 1"));
    run.bindValue(":amount", 5);
    QVERIFY(run.exec());
    int amount = 0;
    QVERIFY(m_api->selectInt("SELECT amount FROM items", &amount));
    QCOMPARE(amount, 15);
}

void TestSmetaDb::hashToRecordAppendsFields()
{
    QSqlRecord record;
    // A field that exists beforehand shows that the helper appends: 1 + 2 gives 3 fields.
    record.append(QSqlField("kept", QVariant::Int));
    DatabaseBase::hashToRecord({{"a", 1}, {"b", "two"}}, &record);
    QCOMPARE(record.count(), 3);
    // The new fields are read by name because the hash decides their order.
    QCOMPARE(record.value("a").toInt(), 1);
    QCOMPARE(record.value("b").toString(), QStringLiteral("two"));
}

void TestSmetaDb::selectRecordsUnderKeyKeepsEarlierEntries()
{
    QVERIFY(m_conn->exec("INSERT INTO items VALUES (1, 'a', 1), (2, 'b', 2)"));
    DatabaseBase base(QSharedPointer<IDatabaseQuery>(new DatabaseSQLite(m_conn->db())));
    // A multimap is needed because both rows are stored under the same key.
    QMultiMap<QString, QSqlRecord> out;
    out.insert("earlier", QSqlRecord());
    QVERIFY(base.selectRecordsUnderKey("SELECT * FROM items", "rows", &out));
    QCOMPARE(out.count("rows"), 2);
    QCOMPARE(out.count("earlier"), 1);
}

void TestSmetaDb::recordReader_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("int from int") << QVariant(42) << "int" << true << QVariant(42);
    QTest::newRow("int from text") << QVariant("17") << "int" << true << QVariant(17);
    // A failed conversion is expected to give -1, the value the target starts with in the test,
    // together with a cleared flag.
    QTest::newRow("int from word") << QVariant("abc") << "int" << false << QVariant(-1);
    // 5000000000 does not fit in 32 bits, so a conversion by way of int would be noticed.
    QTest::newRow("qint64") << QVariant(Q_INT64_C(5000000000)) << "qint64" << true
                            << QVariant(Q_INT64_C(5000000000));
    QTest::newRow("uint") << QVariant(7) << "uint" << true << QVariant(7u);
    QTest::newRow("double from text") << QVariant("2.5") << "double" << true << QVariant(2.5);
    QTest::newRow("double from word") << QVariant("x") << "double" << false << QVariant(-1.0);
    // 1.5 is exact in both float and double, so the comparison needs no tolerance.
    QTest::newRow("float") << QVariant(1.5) << "float" << true << QVariant(1.5f);
    QTest::newRow("bool") << QVariant(1) << "bool" << true << QVariant(true);
    QTest::newRow("string from int") << QVariant(12) << "QString" << true << QVariant("12");
    QTest::newRow("date") << QVariant("2024-03-01") << "QDate" << true << QVariant(QDate(2024, 3, 1));
    QTest::newRow("datetime") << QVariant("2024-03-01T10:20:30") << "QDateTime" << true
                              << QVariant(QDateTime(QDate(2024, 3, 1), QTime(10, 20, 30)));
    // A number is taken as a character code: 65 is 'A'.
    QTest::newRow("char from int") << QVariant(65) << "QChar" << true << QVariant(QChar('A'));
    // NULL counts as a failure for int and is not silently read as 0.
    QTest::newRow("null value") << QVariant() << "int" << false << QVariant(-1);
}

void TestSmetaDb::recordReader()
{
    QFETCH(QVariant, value);
    QFETCH(QString, type);
    QFETCH(bool, ok);
    QFETCH(QVariant, expected);

    QSqlRecord record;
    record.append(QSqlField("first", QVariant::Int));
    // The value under test sits at index 1 in a field without a declared type. If the index were
    // ignored, the first row would give 1 instead of 42.
    record.append(QSqlField("second"));
    record.setValue(0, 1);
    record.setValue(1, value);
    SqlRecordReader reader(&record);

    // Each branch reads into a variable of the exact type, which selects the overload of read(),
    // and wraps the result for one common comparison below.
    QVariant got;
    if (type == "int") {
        // Starts at -1 so that a read that fails can be told from one that yields 0.
        int out = -1;
        reader.read(1, &out);
        got = out;
    } else if (type == "qint64") {
        qint64 out = -1;
        reader.read(1, &out);
        got = out;
    } else if (type == "uint") {
        uint out = 0;
        reader.read(1, &out);
        got = out;
    } else if (type == "double") {
        double out = -1;
        reader.read(1, &out);
        got = out;
    } else if (type == "float") {
        float out = -1;
        reader.read(1, &out);
        got = out;
    } else if (type == "bool") {
        bool out = false;
        reader.read(1, &out);
        got = out;
    } else if (type == "QString") {
        QString out;
        reader.read(1, &out);
        got = out;
    } else if (type == "QDate") {
        QDate out;
        reader.read(1, &out);
        got = out;
    } else if (type == "QDateTime") {
        QDateTime out;
        reader.read(1, &out);
        got = out;
    } else if (type == "QChar") {
        QChar out;
        reader.read(1, &out);
        got = out;
    }
    QCOMPARE(reader.isOk(), ok);
    QCOMPARE(got, expected);
}

void TestSmetaDb::recordReaderWithoutRecord()
{
    SqlRecordReader reader;
    int out = 3;
    // Reading without a record clears the flag and leaves the target at 3; it must not crash.
    reader.read(0, &out);
    QVERIFY(!reader.isOk());
    QCOMPARE(out, 3);

    QSqlRecord record;
    record.append(QSqlField("only", QVariant::Int));
    record.setValue(0, 9);
    SqlRecordReader second;
    second.setRecord(&record);
    // The record has one field, so index 5 is out of range and counts as a failed read.
    second.read(5, &out);
    QVERIFY(!second.isOk());
    // Setting a record again does not reset the flag, so one check of isOk() after a series of
    // reads covers them all. Starting over takes a new reader, as third shows.
    second.setRecord(&record);
    QVERIFY(!second.isOk()); // the flag stays cleared
    SqlRecordReader third(&record);
    third.read(0, &out);
    QVERIFY(third.isOk());
    QCOMPARE(out, 9);
}

QTEST_GUILESS_MAIN(TestSmetaDb)
#include "tst_smetadb.moc"
