/*
 * Tests the query layer, DatabaseSQLite above all, against a real in-memory SQLite table. init()
 * builds a fresh connection with an empty items table and a query object on top of it; cleanup()
 * takes them down in the opposite order. Statements run through m_conn bypass the object under
 * test, so they serve to prepare rows and to check results independently. The tests fix the values
 * that callers rely on after a failure: -1 from inserts, 0 from nextId and false from reads and
 * transactions.
 */
#include <QSignalSpy>
#include <QSqlField>
#include <QThread>
#include <QtTest>

#include "Utils/Sql/sqlutils.h"
#include "databaseApi/databasemysql.h"
#include "databaseApi/databasesqlite.h"
#include "logcapture.h"
#include "testconnection.h"

namespace {

const QString kItems = QStringLiteral("items");

// The insert variants of the query layer, by name, each writing one row with
// the name and amount given.
int insertBy(IDatabaseQuery& query, const QString& how, const QString& table,
             const QString& name, int amount)
{
    // The order of the names matters: the record, list and string variants match values to fields
    // by position, name first and amount second.
    const QStringList fields = {QStringLiteral("name"), QStringLiteral("amount")};
    if (how == QLatin1String("record")) {
        QSqlRecord record;
        record.append(QSqlField(fields[0], QVariant::String));
        record.append(QSqlField(fields[1], QVariant::Int));
        record.setValue(0, name);
        record.setValue(1, amount);
        return query.insertRecord(table, record);
    }
    if (how == QLatin1String("hash"))
        return query.insertHash(table, {{fields[0], name}, {fields[1], amount}});
    if (how == QLatin1String("map"))
        return query.insertMap(table, {{fields[0], name}, {fields[1], amount}});
    if (how == QLatin1String("list"))
        return query.insert(table, fields, {name, amount});
    // Any other name ends up here, "strings" included. The amount travels as text, and the INTEGER
    // column turns "2" back into a number.
    return query.insertStrings(table, fields, {name, QString::number(amount)});
}

void addInsertVariants()
{
    QTest::addColumn<QString>("how");
    // The name is both row tag and data, so a failing row tells which branch of insertBy ran.
    for (const char* how : {"record", "hash", "map", "list", "strings"})
        QTest::newRow(how) << QString::fromLatin1(how);
}

} // namespace

// Holds the connection and the query object that the tests share within one run. Neither survives
// into the next test function or data row.
class TestDatabaseQuery : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readsForwardToTheHelpers();
    void columnReadsConvert();
    void insertReturnsTheNewRowId_data() { addInsertVariants(); }
    void insertReturnsTheNewRowId();
    void failedInsertReturnsMinusOne_data() { addInsertVariants(); }
    void failedInsertReturnsMinusOne();
    void insertWithMoreValuesThanFieldsRunsNothing();
    void insertMapOnNullConnectionReturnsMinusOne();
    void nextIdUsesTheIdColumn();
    void writesForwardToTheHelpers();
    void lastInsertIdSeesEveryStatementOfTheConnection();
    void silentQueryLogsButEmitsNoMessage();
    void commitWithoutTransactionFailsQuietly();
    void rollbackUndoesTheWrites();
    void transactionsOnNullConnectionFail();
    void otherThreadIsRefused();
    void mysqlLastInsertIdFailsOnSqlite();

private:
    QScopedPointer<TestConnection> m_conn;
    // Works on the raw connection pointer owned by m_conn, so it must be released before m_conn.
    QScopedPointer<DatabaseSQLite> m_query;
};

void TestDatabaseQuery::init()
{
    m_conn.reset(new TestConnection);
    // An INTEGER PRIMARY KEY is SQLite's row id, so an insert that leaves id out gets the highest
    // id plus one. The tests of new ids depend on this.
    QVERIFY(m_conn->exec("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, amount INTEGER)"));
    m_query.reset(new DatabaseSQLite(m_conn->db()));
}

void TestDatabaseQuery::cleanup()
{
    m_query.reset();
    m_conn.reset();
}

void TestDatabaseQuery::readsForwardToTheHelpers()
{
    QVERIFY(m_conn->exec("INSERT INTO items VALUES (3, 'bolt', 10), (7, 'nut', 25)"));
    const QString all = QStringLiteral("SELECT id, name, amount FROM items ORDER BY id");

    QList<QSqlRecord> records;
    QVERIFY(m_query->selectRecords(all, &records));
    QCOMPARE(records.size(), 2);
    QCOMPARE(records[1].value("name").toString(), QStringLiteral("nut"));

    QList<QVariantList> rows;
    QVERIFY(m_query->selectRows(all, &rows));
    QCOMPARE(rows[0].value(2).toInt(), 10);

    QList<QStringList> texts;
    QVERIFY(m_query->selectRowsAsStrings(all, &texts));
    // Numbers come back as text, in the column order of the SELECT.
    QCOMPARE(texts[1], QStringList({"7", "nut", "25"}));

    QHash<qint64, QSqlRecord> byKey;
    QVERIFY(m_query->selectRecordsByKey(all, "id", &byKey));
    QCOMPARE(byKey.value(7).value("amount").toInt(), 25);

    QHash<qint64, QSqlRecord> byIndex;
    // An entry placed beforehand shows that the read adds to the hash and does not clear it.
    byIndex.insert(100, QSqlRecord());
    // Index 2 is the amount column, so the keys are 10 and 25. With the earlier key 100 the hash
    // holds 3 entries.
    QVERIFY(m_query->selectRecordsByKeyIndex(all, 2, &byIndex));
    QCOMPARE(byIndex.size(), 3);
    QCOMPARE(byIndex.value(10).value("name").toString(), QStringLiteral("bolt"));

    qint64 big = 0;
    int small = 0;
    double real = 0;
    QString text;
    QVariant value;
    QVERIFY(m_query->selectLongLong("SELECT max(amount) FROM items", &big));
    QVERIFY(m_query->selectInt("SELECT min(amount) FROM items", &small));
    QVERIFY(m_query->selectDouble("SELECT avg(amount) FROM items", &real));
    QVERIFY(m_query->selectString("SELECT name FROM items WHERE id = 3", &text));
    QVERIFY(m_query->selectValue("SELECT count(*) FROM items", &value));
    QCOMPARE(big, qint64(25));
    QCOMPARE(small, 10);
    // The average of 10 and 25 is not whole, so a detour through int would show here.
    QCOMPARE(real, 17.5);
    QCOMPARE(text, QStringLiteral("bolt"));
    QCOMPARE(value.toInt(), 2);

    QVariantList first;
    QStringList firstTexts;
    QSqlRecord firstRecord;
    QVERIFY(m_query->selectFirstRow(all, &first));
    QVERIFY(m_query->selectFirstRowAsStrings(all, &firstTexts));
    QVERIFY(m_query->selectFirstRecord(all, &firstRecord));
    QCOMPARE(first.value(1).toString(), QStringLiteral("bolt"));
    QCOMPARE(firstTexts, QStringList({"3", "bolt", "10"}));
    QCOMPARE(firstRecord.value("id").toInt(), 3);

    // No row matches: the read reports false and also overwrites the target, which held 10 from
    // the read above, with 0.
    QVERIFY(!m_query->selectInt("SELECT amount FROM items WHERE id = 99", &small));
    QCOMPARE(small, 0);
}

void TestDatabaseQuery::columnReadsConvert()
{
    // The name column holds one text that is a number and one that is not, for the reading as
    // doubles below.
    QVERIFY(m_conn->exec("INSERT INTO items VALUES (1, '2.5', 4), (2, 'x', 5)"));
    const QString sql = QStringLiteral("SELECT * FROM items ORDER BY id");

    QStringList names;
    QList<int> amounts;
    QList<double> reals;
    QList<qint64> ids;
    QVERIFY(m_query->selectColumnStrings(sql, "name", &names));
    QVERIFY(m_query->selectColumnInts(sql, "amount", &amounts));
    QVERIFY(m_query->selectColumnDoubles(sql, "name", &reals));
    QVERIFY(m_query->selectColumnLongLongs(sql, "id", &ids));
    QCOMPARE(names, QStringList({"2.5", "x"}));
    QCOMPARE(amounts, QList<int>({4, 5}));
    // Text that is no number becomes 0.0 and the read still succeeds, so a caller can't tell 'x'
    // from a stored zero.
    QCOMPARE(reals, QList<double>({2.5, 0.0}));
    QCOMPARE(ids, QList<qint64>({1, 2}));
}

void TestDatabaseQuery::insertReturnsTheNewRowId()
{
    QFETCH(QString, how);
    QVERIFY(m_conn->exec("INSERT INTO items VALUES (41, 'old', 1)"));

    // The row in place has id 41, so the new one must get 42. A row count or a plain success value
    // would give 2 or 1 instead.
    QCOMPARE(insertBy(*m_query, how, kItems, "new", 2), 42);
    QCOMPARE(m_conn->count(kItems), 2);
}

void TestDatabaseQuery::failedInsertReturnsMinusOne()
{
    QFETCH(QString, how);
    // A successful insert first, so a wrongly read last id would show as 41.
    QVERIFY(m_conn->exec("INSERT INTO items VALUES (41, 'old', 1)"));

    LogCapture catcher;
    QCOMPARE(insertBy(*m_query, how, "missing_table", "new", 2), -1);
    // One failure must give one log line, whichever variant was used.
    QCOMPARE(catcher.count(QStringLiteral(":DB_Err: ")), 1);
}

void TestDatabaseQuery::insertWithMoreValuesThanFieldsRunsNothing()
{
    LogCapture catcher;
    // Three values for two fields: the call is refused with -1 before a row is written, and the
    // reason is logged as a warning.
    QCOMPARE(m_query->insert(kItems, {"name", "amount"}, {"a", 1, 2}), -1);
    QCOMPARE(m_conn->count(kItems), 0);
    QCOMPARE(catcher.count(QStringLiteral("WRN: values:")), 1);
}

void TestDatabaseQuery::insertMapOnNullConnectionReturnsMinusOne()
{
    // A query object can be built without a connection; the failure appears only when a statement
    // is tried.
    DatabaseSQLite nullQuery(nullptr);
    LogCapture catcher;
    QCOMPARE(nullQuery.insertMap(kItems, {{"name", "a"}}), -1);
    QCOMPARE(catcher.count(QStringLiteral("db is null")), 1);
}

void TestDatabaseQuery::nextIdUsesTheIdColumn()
{
    // With no rows the first id is 1; once row 7 exists the next is 8.
    QCOMPARE(m_query->nextId(kItems), 1);
    QVERIFY(m_conn->exec("INSERT INTO items VALUES (7, 'a', 70)"));
    QCOMPARE(m_query->nextId(kItems), 8);
    // The condition limits the rows whose maximum is taken: row 7 has amount 70, which gives 71.
    // No row has id 8, so the count starts at 1.
    QCOMPARE(m_query->nextValue(kItems, "amount", "id = 7"), qint64(71));
    QCOMPARE(m_query->nextValue(kItems, "amount", "id = 8"), qint64(1));

    LogCapture catcher;
    // A failed lookup gives 0, which can't be confused with the 1 of an empty table.
    QCOMPARE(m_query->nextId("missing_table"), 0);
    QCOMPARE(catcher.count(QStringLiteral(":DB_Err: ")), 1);
}

void TestDatabaseQuery::writesForwardToTheHelpers()
{
    QVERIFY(m_query->exec("INSERT INTO items VALUES (1, 'a', 1)"));
    QVERIFY(m_query->execList({"INSERT INTO items VALUES (2, 'b', 2)",
                               "INSERT INTO items VALUES (3, 'c', 3)"},
                              true));
    // Row 1 gets amount 10 here, but the replace below overwrites the whole row with 'aa' and 11,
    // so the final list shows only the replace.
    QVERIFY(m_query->updateField(kItems, "amount", 10, "id = 1"));
    QVERIFY(m_query->updateHash(kItems, {{"name", "bb"}}, "id = 2"));
    QVERIFY(m_query->update(kItems, {"name", "amount"}, {"cc", 30}, "id = 3"));
    QVERIFY(m_query->replace(kItems, {"id", "name", "amount"}, {1, "aa", 11}));
    QVERIFY(m_query->replaceHash(kItems, {{"id", 4}, {"name", "d"}, {"amount", 4}}));

    // The record has no amount field. Replacing with it leaves that column NULL, which shows as an
    // empty string in row 5 of the list below.
    QSqlRecord record;
    record.append(QSqlField("id", QVariant::Int));
    record.append(QSqlField("name", QVariant::String));
    record.setValue(0, 5);
    record.setValue(1, "e");
    QVERIFY(m_query->replaceRecord(kItems, record));
    record.setValue(1, "ee");
    QVERIFY(m_query->updateRecord(kItems, record, "id = 5"));

    QList<QStringList> rows;
    QVERIFY(m_query->selectRowsAsStrings("SELECT id, name, amount FROM items ORDER BY id", &rows));
    // Row 2 keeps its amount of 2 because updateHash named only the name column; row 3 took both
    // new values.
    QCOMPARE(rows, QList<QStringList>({{"1", "aa", "11"},
                                       {"2", "bb", "2"},
                                       {"3", "cc", "30"},
                                       {"4", "d", "4"},
                                       {"5", "ee", ""}}));

    QSqlRecord probe;
    probe.append(QSqlField("name", QVariant::String));
    probe.append(QSqlField("amount", QVariant::Int));
    probe.setValue(0, "cc");
    probe.setValue(1, 30);
    QVERIFY(m_query->exists(kItems, probe, {}));
    probe.setValue(1, 31);
    QVERIFY(!m_query->exists(kItems, probe, {}));
    // The last argument names fields to leave out of the comparison. With amount 31 row 3 no
    // longer matches, but by name alone 'cc' is found again.
    QVERIFY(m_query->exists(kItems, probe, {"amount"}));
}

void TestDatabaseQuery::lastInsertIdSeesEveryStatementOfTheConnection()
{
    // The row is written past m_query, yet m_query must report its id: the last id belongs to the
    // connection and not to the object that ran the insert.
    QVERIFY(m_conn->exec("INSERT INTO items VALUES (77, 'direct', 1)"));
    QCOMPARE(m_query->lastInsertId(), qint64(77));
}

void TestDatabaseQuery::silentQueryLogsButEmitsNoMessage()
{
    // Both SqlUtils objects are spied on, so a message sent through the silent one would be
    // noticed as well.
    QSignalSpy reporting(SqlUtils::instance(false), &SqlUtils::message);
    QSignalSpy silent(SqlUtils::instance(true), &SqlUtils::message);
    LogCapture catcher;

    m_query->setSilent(true);
    QVERIFY(!m_query->exec("SELECT * FROM missing_table"));
    QCOMPARE(catcher.count(QStringLiteral(":DB_Err: ")), 1);
    QCOMPARE(reporting.count(), 0);
    QCOMPARE(silent.count(), 0);

    m_query->setSilent(false);
    QVERIFY(!m_query->exec("SELECT * FROM missing_table"));
    // The log count rises with both failures, from 1 to 2, while the signal comes only from the
    // one that was not silent.
    QCOMPARE(catcher.count(QStringLiteral(":DB_Err: ")), 2);
    QCOMPARE(reporting.count(), 1);
    // The first signal argument is compared word for word, so a change of the message text has to
    // be made here too.
    QCOMPARE(reporting.at(0).at(0).toString(), QStringLiteral("Ошибка запроса к БД"));
}

void TestDatabaseQuery::commitWithoutTransactionFailsQuietly()
{
    LogCapture catcher;
    QVERIFY(!m_query->commit());
    // Committing with no open transaction is reported by the return value alone; nothing may reach
    // the log.
    QVERIFY(catcher.lines().isEmpty());
}

void TestDatabaseQuery::rollbackUndoesTheWrites()
{
    QVERIFY(m_query->transaction());
    QVERIFY(m_query->insert(kItems, {"name"}, {"a"}) > 0);
    QVERIFY(m_query->rollback());
    QCOMPARE(m_conn->count(kItems), 0);

    // The second round uses the same object, which shows that a rollback leaves it ready for a new
    // transaction and that a commit keeps the row.
    QVERIFY(m_query->transaction());
    QVERIFY(m_query->insert(kItems, {"name"}, {"a"}) > 0);
    QVERIFY(m_query->commit());
    QCOMPARE(m_conn->count(kItems), 1);
}

void TestDatabaseQuery::transactionsOnNullConnectionFail()
{
    DatabaseSQLite nullQuery(nullptr);
    QVERIFY(!nullQuery.transaction());
    QVERIFY(!nullQuery.commit());
    QVERIFY(!nullQuery.rollback());
}

void TestDatabaseQuery::otherThreadIsRefused()
{
    LogCapture catcher;
    // Both start with values that a refused call must change: wrote turns false and read goes from
    // -1 to 0.
    bool wrote = true;
    int read = -1;
    QScopedPointer<QThread> thread(QThread::create([&] {
        wrote = m_query->exec("INSERT INTO items VALUES (1, 'a', 1)");
        m_query->selectInt("SELECT 5", &read);
    }));
    thread->start();
    // The thread writes to locals of this function, so they are read only after it has ended.
    QVERIFY(thread->wait(10000));

    QVERIFY(!wrote);
    QCOMPARE(read, 0);
    QCOMPARE(m_conn->count(kItems), 0);
    // One line for the exec and one for the selectInt.
    QCOMPARE(catcher.count(QStringLiteral("used outside the thread that owns it")), 2);

    // The owning thread still works with it.
    QVERIFY(m_query->selectInt("SELECT 5", &read));
    QCOMPARE(read, 5);
}

void TestDatabaseQuery::mysqlLastInsertIdFailsOnSqlite()
{
    // The connection is SQLite while the class is the MySQL one, so its way of asking for the last
    // id has to fail and give -1.
    DatabaseMysql mysql(m_conn->db());
    mysql.setSilent(true);
    LogCapture catcher;
    QCOMPARE(mysql.lastInsertId(), qint64(-1));
}

QTEST_GUILESS_MAIN(TestDatabaseQuery)
#include "tst_databasequery.moc"
