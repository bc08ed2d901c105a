/*
 * Runs the SqlUtils helpers against a fresh in-memory SQLite database for each test and data row,
 * with table t created by init() and the connection closed by cleanup(). Most checks go through
 * the reporting instance, which logs a failed query and also emits the message signal; the silent
 * instance just logs. Tests therefore watch three channels: the return value and output argument,
 * the signal count, and the captured log lines. The two instances are shared by the whole process,
 * so a test that silences the reporting one has to restore it, or later signal counts would be
 * wrong.
 */
#include "Utils/Sql/sqlmgr.h"
#include "Utils/Sql/sqlutils.h"
#include "logcapture.h"
#include "logging.h"

#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <algorithm>

class TestSqlUtils : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void nextId_data();
    void nextId();
    void nextIdOnMissingTableReports();
    void silentInstanceLogsButEmitsNothing();
    void reportErrorText();

    void typedSelectOnNoRowAndNull();
    void selectHelpersReadRows();
    void selectColumnByName();
    void selectColumnByPosition();
    void selectColumnInListTakesNumbersOnly();
    void recordsByKeyKeepRepeatedKeys();
    void recordsByKeyIndexAddsToHash();

    void nullConnection();
    void mismatchedCountsRunNothing_data();
    void mismatchedCountsRunNothing();
    void valuesAreBoundNotWritten();
    void insertVariants();
    void insertMap();
    void replaceOverwrites();
    void updateVariants_data();
    void updateVariants();
    void execList_data();
    void execList();
    void exists_data();
    void exists();
    void existsWithEveryFieldExcluded();

    void loadOrderedTree();
    void loadOrderedTreeStopsOnCycle_data();
    void loadOrderedTreeStopsOnCycle();
    void loadOrderedTreeKeepsRowsBeforeFailure();

    void silentGuard();
    void debugWriter();

private:
    void run(const QString& sql);
    // The condition is pasted into the SQL as it stands; the default 1 is true for each row, so it
    // counts the whole table.
    int count(const QString& table, const QString& where = QStringLiteral("1"));
    // Hands out the shared non-silent instance, the same object on each call, so a spy connected
    // to it also sees signals from later calls.
    SqlUtils* reporting() { return SqlUtils::instance(false); }

    // Valid between init() and cleanup(), which Qt Test runs around each test function and around
    // each row of a data-driven one.
    QSqlDatabase* m_db = nullptr;
};

void TestSqlUtils::init()
{
    // Each open of :memory: gives a new, empty database, so ids start again at 1 and no rows carry
    // over from another test.
    m_db = SqlMgr::openSqlite(QStringLiteral(":memory:"), false);
    QVERIFY(m_db);
    run("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, num INTEGER, val REAL)");
}

void TestSqlUtils::cleanup()
{
    SqlMgr::closeSqlite(m_db);
    m_db = nullptr;
}

// A failing statement marks the test as failed and leaves this helper, but the calling test runs
// on with its setup incomplete.
void TestSqlUtils::run(const QString& sql)
{
    QSqlQuery query(*m_db);
    QVERIFY2(query.exec(sql), qPrintable(sql));
}

// Returns -1 when the query fails, for instance because the table is gone, so a failure cannot
// pass for an expected count of 0.
int TestSqlUtils::count(const QString& table, const QString& where)
{
    QSqlQuery query(*m_db);
    if (!query.exec(QStringLiteral("SELECT count(*) FROM %1 WHERE %2").arg(table, where)) || !query.next())
        return -1;
    return query.value(0).toInt();
}

void TestSqlUtils::nextId_data()
{
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("where");
    QTest::addColumn<qint64>("expectedId");
    QTest::addColumn<qint64>("expectedValue");

    // With no rows to take a maximum from, the next number is 1, which keeps it apart from the 0
    // that stands for failure.
    QTest::newRow("empty table") << QStringList() << "num=1" << qint64(1) << qint64(1);
    // nextId looks at the whole table and gives 7 + 1 = 8. nextValue sees just the row with num=1,
    // whose id is 3, and gives 4.
    QTest::newRow("largest plus one") << QStringList{"(3,'a',1)", "(7,'b',2)"} << "num=1" << qint64(8) << qint64(4);
    // The condition matches nothing, so nextValue starts at 1 although id 3 is taken; nextId
    // ignores the condition and gives 4.
    QTest::newRow("no matching row") << QStringList{"(3,'a',1)"} << "num=9" << qint64(4) << qint64(1);
    QTest::newRow("empty condition is all") << QStringList{"(3,'a',1)", "(5,'b',2)"} << "" << qint64(6) << qint64(6);
}

void TestSqlUtils::nextId()
{
    QFETCH(QStringList, rows);
    QFETCH(QString, where);
    QFETCH(qint64, expectedId);
    QFETCH(qint64, expectedValue);
    for (const QString& row : qAsConst(rows))
        run("INSERT INTO t (id, name, num) VALUES " + row);

    QCOMPARE(reporting()->nextId(m_db, "t", "id"), expectedId);
    QCOMPARE(reporting()->nextValue(m_db, "t", "id", where), expectedValue);
}

void TestSqlUtils::nextIdOnMissingTableReports()
{
    LogCapture log;
    QSignalSpy spy(reporting(), &SqlUtils::message);
    // A failed query returns 0, and each of the two calls must produce one signal and one log
    // line. Argument 0 of the signal is the title; argument 1, checked in reportErrorText, is the
    // detailed text.
    QCOMPARE(reporting()->nextId(m_db, "missing", "id"), qint64(0));
    QCOMPARE(reporting()->nextValue(m_db, "missing", "id", ""), qint64(0));
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(0).at(0).toString(), QString::fromUtf8("Ошибка запроса к БД"));
    QCOMPARE(log.matching(DB_ERR).size(), 2);
}

void TestSqlUtils::silentInstanceLogsButEmitsNothing()
{
    SqlUtils* silent = SqlUtils::instance(true);
    QVERIFY(silent != reporting());
    QVERIFY(silent->isSilent());
    QVERIFY(!reporting()->isSilent());

    LogCapture log;
    // Each instance gets its own spy, because the same failing query has to be counted separately
    // for the silent and the reporting object.
    QSignalSpy silentSpy(silent, &SqlUtils::message);
    QSignalSpy reportingSpy(reporting(), &SqlUtils::message);
    QVERIFY(!silent->exec(m_db, "SELECT * FROM missing"));
    const QStringList silentLines = log.matching(DB_ERR);
    log.clear();
    QVERIFY(!reporting()->exec(m_db, "SELECT * FROM missing"));
    const QStringList reportingLines = log.matching(DB_ERR);

    QCOMPARE(silentSpy.count(), 0);
    QCOMPARE(reportingSpy.count(), 1);
    QCOMPARE(silentLines.size(), 1);
    QCOMPARE(reportingLines.size(), 1);
    // Same text apart from the time and line of the header.
    QCOMPARE(silentLines.first().mid(silentLines.first().indexOf(DB_ERR)),
             reportingLines.first().mid(reportingLines.first().indexOf(DB_ERR)));
}

void TestSqlUtils::reportErrorText()
{
    LogCapture log;
    QSignalSpy spy(reporting(), &SqlUtils::message);
    QVERIFY(!reporting()->exec(m_db, "SELECT * FROM nope"));
    QCOMPARE(spy.count(), 1);
    // The text is compared in full, so a change of wording or line order in the report has to be
    // made here too. The double colon in the last line is the label's own colon followed by the
    // database name :memory:.
    QCOMPARE(spy.at(0).at(1).toString(),
             QString::fromUtf8("Описание: Не удалось выполнить запрос\n"
                               "Текст запроса: SELECT * FROM nope\n"
                               "Ошибка (#1, тип 2): no such table: nope (Unable to execute statement)\n"
                               "База::memory:"));
    const QStringList lines = log.errors();
    QCOMPARE(lines.size(), 1);
    // The log header has to name the source file of the helper that reports, not this test.
    QVERIFY(lines.first().contains("sqlutils.cpp"));
    QVERIFY(lines.first().contains(DB_ERR));
}

void TestSqlUtils::typedSelectOnNoRowAndNull()
{
    run("INSERT INTO t (id, name, num, val) VALUES (1, NULL, NULL, NULL)");
    // Starting from 5 shows that the helper writes the output. A missing row gives false and 0,
    // while a row holding NULL gives true and 0, so the return value alone tells the two apart.
    int number = 5;
    QVERIFY(!reporting()->selectInt(m_db, "SELECT num FROM t WHERE id=2", &number));
    QCOMPARE(number, 0);
    number = 5;
    QVERIFY(reporting()->selectInt(m_db, "SELECT num FROM t WHERE id=1", &number));
    QCOMPARE(number, 0);

    qint64 big = 5;
    double real = 5;
    QString text = "x";
    // The output is also reset when the query itself fails, here on a table that does not exist.
    QVERIFY(!reporting()->selectLongLong(m_db, "SELECT num FROM missing", &big));
    QVERIFY(!reporting()->selectDouble(m_db, "SELECT val FROM t WHERE id=2", &real));
    QVERIFY(reporting()->selectString(m_db, "SELECT name FROM t WHERE id=1", &text));
    QCOMPARE(big, qint64(0));
    QCOMPARE(real, 0.0);
    QCOMPARE(text, QString());

    QVariant value = 3;
    QVERIFY(!reporting()->selectValue(m_db, "SELECT num FROM t WHERE id=2", &value));
    // Without a row the variant becomes invalid, so the old 3 cannot be mistaken for a result.
    QVERIFY(!value.isValid());
}

void TestSqlUtils::selectHelpersReadRows()
{
    run("INSERT INTO t VALUES (1, 'a', 10, 1.5), (2, 'b', 20, NULL)");
    const QString sql = "SELECT id, name, num FROM t ORDER BY id";

    QList<QSqlRecord> records;
    QVERIFY(reporting()->selectRecords(m_db, sql, &records));
    QCOMPARE(records.size(), 2);
    QCOMPARE(records.at(1).value("name").toString(), QString("b"));

    // The stale row {99} must disappear: the helper replaces the list instead of adding to it.
    QList<QVariantList> rows{QVariantList{99}};
    QVERIFY(reporting()->selectRows(m_db, sql, &rows));
    // QVariant comparison converts between number types, so the int literals match 64-bit values
    // read from SQLite.
    QCOMPARE(rows, (QList<QVariantList>{{1, "a", 10}, {2, "b", 20}}));

    QList<QStringList> texts;
    QVERIFY(reporting()->selectRowsAsStrings(m_db, sql, &texts));
    QCOMPARE(texts, (QList<QStringList>{{"1", "a", "10"}, {"2", "b", "20"}}));

    QSqlRecord first;
    QVERIFY(reporting()->selectFirstRecord(m_db, sql, &first));
    QCOMPARE(first.value("num").toInt(), 10);
    // A query without rows returns false and empties the record filled by the call above, so old
    // fields do not survive. The row variant below behaves the same way.
    QVERIFY(!reporting()->selectFirstRecord(m_db, "SELECT * FROM t WHERE id=9", &first));
    QVERIFY(first.isEmpty());

    QVariantList firstRow;
    QVERIFY(reporting()->selectFirstRow(m_db, sql, &firstRow));
    QCOMPARE(firstRow, (QVariantList{1, "a", 10}));
    QVERIFY(!reporting()->selectFirstRow(m_db, "SELECT * FROM t WHERE id=9", &firstRow));
    QVERIFY(firstRow.isEmpty());

    QStringList firstTexts;
    QVERIFY(reporting()->selectFirstRowAsStrings(m_db, sql, &firstTexts));
    QCOMPARE(firstTexts, (QStringList{"1", "a", "10"}));

    // Both rows came from one INSERT on this connection, and the last of them has id 2; the
    // selects in between do not change that value.
    QCOMPARE(reporting()->lastInsertRowId(m_db), qint64(2));
}

void TestSqlUtils::selectColumnByName()
{
    run("INSERT INTO t VALUES (1, 'a', 10, 1.5), (2, 'b', 20, 2.5)");
    QStringList names{"old"};
    // The column is found by name in each record and passed through the given converter, which
    // sets the element type of the list. Old contents such as "old" are replaced.
    QVERIFY(reporting()->selectColumn(m_db, "SELECT * FROM t ORDER BY id", "name", &SqlUtils::asString, &names));
    QCOMPARE(names, (QStringList{"a", "b"}));
    QList<int> nums;
    QVERIFY(reporting()->selectColumn(m_db, "SELECT * FROM t ORDER BY id", "num", &SqlUtils::asInt, &nums));
    QCOMPARE(nums, (QList<int>{10, 20}));
    QList<double> vals;
    QVERIFY(reporting()->selectColumn(m_db, "SELECT * FROM t ORDER BY id", "val", &SqlUtils::asDouble, &vals));
    QCOMPARE(vals, (QList<double>{1.5, 2.5}));
    QList<qint64> ids{7};
    // On a failed query the list ends up empty, so the 7 put in beforehand is not left as a false
    // result.
    QVERIFY(!reporting()->selectColumn(m_db, "SELECT * FROM missing", "id", &SqlUtils::asLongLong, &ids));
    QVERIFY(ids.isEmpty());
}

void TestSqlUtils::selectColumnByPosition()
{
    run("INSERT INTO t VALUES (1, 'a', 10, 1.5), (2, 'b', 20, 2.5)");
    const QString sql = "SELECT id, name, num, val FROM t ORDER BY id";
    QStringList names;
    // Positions count from 0 in the order of the SELECT list: 0 is id, 1 is name, 2 is num and 3
    // is val.
    QVERIFY(reporting()->selectColumnStringsAt(m_db, sql, 1, &names));
    QCOMPARE(names, (QStringList{"a", "b"}));
    QList<int> ints;
    QVERIFY(reporting()->selectColumnIntsAt(m_db, sql, 2, &ints));
    QCOMPARE(ints, (QList<int>{10, 20}));
    QList<qint64> longs;
    QVERIFY(reporting()->selectColumnLongLongsAt(m_db, sql, 0, &longs));
    QCOMPARE(longs, (QList<qint64>{1, 2}));
    QList<double> doubles;
    QVERIFY(reporting()->selectColumnDoublesAt(m_db, sql, 3, &doubles));
    QCOMPARE(doubles, (QList<double>{1.5, 2.5}));
    // A position past the row gives empty values.
    QVERIFY(reporting()->selectColumnStringsAt(m_db, sql, 9, &names));
    QCOMPARE(names, (QStringList{"", ""}));
}

void TestSqlUtils::selectColumnInListTakesNumbersOnly()
{
    run("INSERT INTO t VALUES (1, 'a', 10, 1.5), (2, '0) OR (1=1', 20, 2.5)");
    QString list = "stale";
    QVERIFY(reporting()->selectColumnInList(m_db, "SELECT id FROM t ORDER BY id", 0, &list));
    // The result is a bracketed list ready to follow IN in a query. With no rows it is "()", which
    // SQLite accepts as an empty list.
    QCOMPARE(list, QString("(1,2)"));
    QVERIFY(reporting()->selectColumnInList(m_db, "SELECT id FROM t WHERE id > 5", 0, &list));
    QCOMPARE(list, QString("()"));

    LogCapture log;
    // Neither name is a number, and the second would close the bracket early and change the
    // condition if it were pasted into a query. The call fails, logs once and empties the list
    // instead of returning part of it.
    QVERIFY(!reporting()->selectColumnInList(m_db, "SELECT name FROM t ORDER BY id", 0, &list));
    QCOMPARE(list, QString());
    QCOMPARE(log.matching(DB_ERR).size(), 1);
}

void TestSqlUtils::recordsByKeyKeepRepeatedKeys()
{
    run("INSERT INTO t VALUES (1, 'first', 5, 0), (2, 'second', 5, 0), (3, 'other', 6, 0)");
    QHash<qint64, QSqlRecord> byKey;
    // This entry shows that the hash is cleared first: three rows give a size of 3, without key
    // 99.
    byKey.insert(99, QSqlRecord());
    QVERIFY(reporting()->selectRecordsByKey(m_db, "SELECT * FROM t ORDER BY id", "num", &byKey));
    QCOMPARE(byKey.size(), 3);
    QVERIFY(!byKey.contains(99));
    QCOMPARE(std::count_if(byKey.cbegin(), byKey.cend(), [](const QSqlRecord& r) { return r.value("num") == 5; }),
             2L);
    // Both rows with num 5 are kept under one key, and value() returns the one inserted last, so
    // the ORDER BY decides that it is "second".
    QCOMPARE(byKey.value(5).value("name").toString(), QString("second"));
}

void TestSqlUtils::recordsByKeyIndexAddsToHash()
{
    run("INSERT INTO t VALUES (1, 'first', 5, 0), (2, 'second', 5, 0)");
    QSqlRecord held;
    held.append(QSqlField("name", QVariant::String));
    held.setValue(0, "held");
    QHash<qint64, QSqlRecord> byKey;
    byKey.insert(99, held);
    // Column 1 of this query is num, the key. Unlike selectRecordsByKey, this helper keeps what
    // the hash already holds: one held entry plus two rows make 3.
    QVERIFY(reporting()->selectRecordsByKeyIndex(m_db, "SELECT name, num FROM t ORDER BY id", 1, &byKey));
    QCOMPARE(byKey.size(), 3);
    QCOMPARE(byKey.value(99).value("name").toString(), QString("held"));
    QCOMPARE(byKey.value(5).value("name").toString(), QString("second"));
    // A failed query leaves the hash as it was, including the entries from the successful call
    // before it.
    QVERIFY(!reporting()->selectRecordsByKeyIndex(m_db, "SELECT * FROM missing", 0, &byKey));
    QCOMPARE(byKey.size(), 3);
}

void TestSqlUtils::nullConnection()
{
    LogCapture log;
    QSignalSpy spy(reporting(), &SqlUtils::message);
    QList<QSqlRecord> records{QSqlRecord()};
    QList<QVariantList> rows{QVariantList{1}};
    QVariant value = 7;
    QSqlRecord record;
    record.append(QSqlField("id", QVariant::Int));
    qint64 number = 7;

    QVERIFY(!reporting()->selectRecords(nullptr, "SELECT 1", &records));
    QVERIFY(!reporting()->selectRows(nullptr, "SELECT 1", &rows));
    QVERIFY(!reporting()->selectValue(nullptr, "SELECT 1", &value));
    QVERIFY(!reporting()->selectFirstRecord(nullptr, "SELECT 1", &record));
    QVERIFY(!reporting()->selectLongLong(nullptr, "SELECT 1", &number));
    // With a null connection these four helpers return before touching their output, so the
    // starting values stay. selectLongLong is the exception and still sets its number to 0.
    QCOMPARE(records.size(), 1);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(value.toInt(), 7);
    QCOMPARE(record.count(), 1);
    QCOMPARE(number, qint64(0));

    QCOMPARE(reporting()->nextId(nullptr, "t", "id"), qint64(0));
    QCOMPARE(reporting()->lastInsertRowId(nullptr), qint64(0));
    QVERIFY(!reporting()->exec(nullptr, "SELECT 1"));
    QVERIFY(!reporting()->insert(nullptr, "t", {"id"}, {1}));
    QVERIFY(!reporting()->update(nullptr, "t", {"id"}, {1}, ""));
    // A null connection gives a valid variant holding false, while a failed statement gives an
    // invalid one (see insertMap), so isValid() alone does not tell success from failure.
    QCOMPARE(reporting()->insertMap(nullptr, "t", {{"id", 1}}), QVariant(false));

    QCOMPARE(spy.count(), 0);
    const QStringList lines = log.matching("db is null");
    // One line for each of the eleven calls above: five selects, nextId, lastInsertRowId, exec,
    // insert, update and insertMap. They carry no DB_ERR mark and emit no signal.
    QCOMPARE(lines.size(), 11);
    QVERIFY(log.matching(DB_ERR).isEmpty());
}

void TestSqlUtils::mismatchedCountsRunNothing_data()
{
    QTest::addColumn<QString>("helper");
    QTest::addColumn<QString>("expectedLine");
    QTest::newRow("insert") << "insert" << "WRN: values: 3 , but fields: 2";
    QTest::newRow("replace") << "replace" << "WRN: values: 3 , but fields: 2";
    QTest::newRow("update") << "update" << "fields != values!";
}

void TestSqlUtils::mismatchedCountsRunNothing()
{
    QFETCH(QString, helper);
    QFETCH(QString, expectedLine);
    run("INSERT INTO t VALUES (1, 'keep', 1, 1)");
    const QStringList fields{"id", "name"};
    // Three values for two fields. The helpers must refuse before running SQL, since binding just
    // the first two would store a row that looks valid.
    const QVariantList values{2, "new", 3};

    LogCapture log;
    QSignalSpy spy(reporting(), &SqlUtils::message);
    // Starts as true, so the check below passes only if the chosen helper really returned false.
    bool ok = true;
    if (helper == "insert")
        ok = reporting()->insert(m_db, "t", fields, values);
    else if (helper == "replace")
        ok = reporting()->replace(m_db, "t", fields, values);
    else
        ok = reporting()->update(m_db, "t", fields, values, "");
    QVERIFY(!ok);
    QCOMPARE(spy.count(), 0);
    const QStringList lines = log.matching(expectedLine);
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines.first().contains(DB_ERR));
    // The update call has an empty condition and would have changed every row, so the untouched
    // "keep" row shows that nothing ran.
    QCOMPARE(count("t"), 1);
    QCOMPARE(count("t", "name='keep' AND id=1"), 1);
}

void TestSqlUtils::valuesAreBoundNotWritten()
{
    const QString hostile = "x'); DROP TABLE t; --";
    QVERIFY(reporting()->insert(m_db, "t", {"id", "name"}, {1, hostile}));
    // The new value is bound like the inserted one, but the condition id=1 is plain SQL text, so
    // callers must not put raw data into it.
    QVERIFY(reporting()->updateField(m_db, "t", "name", hostile + "2", "id=1"));
    QString stored;
    QVERIFY(reporting()->selectString(m_db, "SELECT name FROM t WHERE id=1", &stored));
    QCOMPARE(stored, hostile + "2");
    // If the quote in the text had ended the SQL string, the insert would have failed or t would
    // be gone, and count() would give -1.
    QCOMPARE(count("t"), 1);
}

void TestSqlUtils::insertVariants()
{
    // The id is passed as text; the INTEGER PRIMARY KEY column turns "1" into the number 1, so the
    // second insert of "1" below collides with it.
    QVERIFY(reporting()->insertStrings(m_db, "t", {"id", "name"}, {"1", "one"}));

    QSqlRecord record;
    record.append(QSqlField("id", QVariant::Int));
    record.append(QSqlField("name", QVariant::String));
    record.append(QSqlField("num", QVariant::Int));
    record.setValue("id", 2);
    record.setValue("name", "two");
    // num left null binds NULL
    QVERIFY(reporting()->insertRecord(m_db, "t", record));

    // A hash has no fixed key order, so each value must be paired with its own field name. The
    // count for id=3 would be 0 if they were mixed up.
    QHash<QString, QVariant> hash{{"id", 3}, {"name", "three"}, {"num", 33}};
    QVERIFY(reporting()->insertHash(m_db, "t", hash));

    QSqlField id("id", QVariant::Int);
    id.setValue(4);
    QSqlField name("name", QVariant::String);
    name.setValue("four");
    QVERIFY(reporting()->insertFields(m_db, "t", {id, name}));

    QCOMPARE(count("t"), 4);
    QCOMPARE(count("t", "id=2 AND name='two' AND num IS NULL"), 1);
    QCOMPARE(count("t", "id=3 AND name='three' AND num=33"), 1);
    QCOMPARE(count("t", "id=4 AND name='four'"), 1);

    // A duplicate key fails and reports.
    QSignalSpy spy(reporting(), &SqlUtils::message);
    LogCapture log;
    QVERIFY(!reporting()->insertStrings(m_db, "t", {"id", "name"}, {"1", "again"}));
    QCOMPARE(spy.count(), 1);
}

void TestSqlUtils::insertMap()
{
    QMap<QString, QVariant> row{{"name", "n"}, {"num", 4}};
    const QVariant id = reporting()->insertMap(m_db, "t", row);
    // The map has no id, so SQLite assigns the first free one, 1, and the helper returns it.
    QCOMPARE(id.toLongLong(), qint64(1));
    QCOMPARE(count("t", "name='n' AND num=4"), 1);

    LogCapture log;
    const QVariant failed = reporting()->insertMap(m_db, "missing", row);
    QVERIFY(!failed.isValid());
    QCOMPARE(log.matching(DB_ERR).size(), 1);
}

void TestSqlUtils::replaceOverwrites()
{
    run("INSERT INTO t VALUES (1, 'old', 1, 1)");
    QVERIFY(reporting()->replace(m_db, "t", {"id", "name"}, {1, "new"}));
    // REPLACE deletes the old row and inserts a new one, so num, which is not in the field list,
    // becomes NULL instead of keeping its 1.
    QCOMPARE(count("t", "id=1 AND name='new' AND num IS NULL"), 1);
    QVERIFY(reporting()->replaceHash(m_db, "t", {{"id", 1}, {"name", "hash"}}));
    QCOMPARE(count("t", "id=1 AND name='hash'"), 1);
    QSqlRecord record;
    record.append(QSqlField("id", QVariant::Int));
    record.append(QSqlField("name", QVariant::String));
    record.setValue(0, 2);
    record.setValue(1, "rec");
    QVERIFY(reporting()->replaceRecord(m_db, "t", record));
    // Ids 1 and 2: the two earlier calls replaced row 1, and the record with id 2 added a row.
    QCOMPARE(count("t"), 2);

    LogCapture log;
    QVERIFY(!reporting()->replace(m_db, "missing", {"id"}, {1}));
    const QStringList lines = log.matching(DB_ERR);
    QCOMPARE(lines.size(), 1);
    // A missing table is already noticed when the statement with placeholders is prepared, so the
    // text differs from the one exec() reports for a failed run.
    QVERIFY(lines.first().contains(QString::fromUtf8("Не удалось подготовить запрос")));
}

void TestSqlUtils::updateVariants_data()
{
    QTest::addColumn<QString>("helper");
    QTest::addColumn<QString>("where");
    QTest::addColumn<int>("updatedRows");
    QTest::newRow("update, empty where is every row") << "update" << "" << 3;
    // Rows 2 and 3 have num above 1, so two of the three rows change.
    QTest::newRow("update with condition") << "update" << "num>1" << 2;
    QTest::newRow("updateField") << "updateField" << "id=1" << 1;
    QTest::newRow("updateHash") << "updateHash" << "" << 3;
    QTest::newRow("updateRecord") << "updateRecord" << "id<>2" << 2;
}

void TestSqlUtils::updateVariants()
{
    QFETCH(QString, helper);
    QFETCH(QString, where);
    QFETCH(int, updatedRows);
    run("INSERT INTO t VALUES (1, 'a', 1, 0), (2, 'b', 2, 0), (3, 'c', 3, 0)");

    bool ok = false;
    if (helper == "update") {
        ok = reporting()->update(m_db, "t", {"name", "val"}, {"z", 9.5}, where);
    } else if (helper == "updateField") {
        // Sets one column per call, so two calls are needed to reach the state the other helpers
        // produce with one.
        ok = reporting()->updateField(m_db, "t", "name", "z", where) &&
             reporting()->updateField(m_db, "t", "val", 9.5, where);
    } else if (helper == "updateHash") {
        ok = reporting()->updateHash(m_db, "t", {{"name", "z"}, {"val", 9.5}}, where);
    } else {
        QSqlRecord record;
        record.append(QSqlField("name", QVariant::String));
        record.append(QSqlField("val", QVariant::Double));
        // The name field appears twice on purpose: the later value "z" has to win over "ignored",
        // or the final count would be 0.
        record.append(QSqlField("name", QVariant::String));
        record.setValue(0, "ignored");
        record.setValue(1, 9.5);
        record.setValue(2, "z");
        ok = reporting()->updateRecord(m_db, "t", record, where);
    }
    QVERIFY(ok);
    // Counts rows where both columns changed. The value 9.5 is exact in binary, so comparing it
    // with = is reliable.
    QCOMPARE(count("t", "name='z' AND val=9.5"), updatedRows);
}

void TestSqlUtils::execList_data()
{
    QTest::addColumn<bool>("stopOnError");
    QTest::addColumn<int>("rowsAfter");
    // The second of three statements fails. Stopping there leaves the row from the first one in
    // place, as it is not rolled back; going on adds the third as well, giving 2.
    QTest::newRow("stop on error") << true << 1;
    QTest::newRow("go on after error") << false << 2;
}

void TestSqlUtils::execList()
{
    QFETCH(bool, stopOnError);
    QFETCH(int, rowsAfter);
    const QStringList statements{"INSERT INTO t (id) VALUES (1)", "INSERT INTO missing VALUES (1)",
                                 "INSERT INTO t (id) VALUES (2)"};
    LogCapture log;
    // The result is false in both modes, since going on after an error does not hide it. An empty
    // list counts as success.
    QVERIFY(!reporting()->execList(m_db, statements, stopOnError));
    QCOMPARE(count("t"), rowsAfter);
    QVERIFY(reporting()->execList(m_db, QStringList(), stopOnError));
}

void TestSqlUtils::exists_data()
{
    QTest::addColumn<QVariant>("name");
    QTest::addColumn<QVariant>("num");
    QTest::addColumn<QStringList>("excluded");
    QTest::addColumn<bool>("expected");

    QTest::newRow("equal row") << QVariant("a") << QVariant(1) << QStringList{"id"} << true;
    QTest::newRow("different value") << QVariant("a") << QVariant(2) << QStringList{"id"} << false;
    // A typed null variant has to become IS NULL in the query, because "num = NULL" is never true
    // in SQL and row 'b' would not be found.
    QTest::newRow("null matches IS NULL only") << QVariant("b") << QVariant(QVariant::Int) << QStringList{"id"} << true;
    QTest::newRow("null does not match a value") << QVariant("a") << QVariant(QVariant::Int) << QStringList{"id"}
                                                 << false;
    // With num excluded, the value 2 no longer counts, and the row matches on name alone.
    QTest::newRow("excluded differing field") << QVariant("a") << QVariant(2) << QStringList{"id", "num"} << true;
    // "ID" does not exclude the field id, so id=5 takes part in the comparison and no row matches.
    QTest::newRow("exclusion is case-sensitive") << QVariant("a") << QVariant(1) << QStringList{"ID"} << false;
}

void TestSqlUtils::exists()
{
    QFETCH(QVariant, name);
    QFETCH(QVariant, num);
    QFETCH(QStringList, excluded);
    QFETCH(bool, expected);
    run("INSERT INTO t (id, name, num) VALUES (1, 'a', 1), (2, 'b', NULL)");

    QSqlRecord record;
    record.append(QSqlField("id", QVariant::Int));
    record.append(QSqlField("name", QVariant::String));
    record.append(QSqlField("num", QVariant::Int));
    // Neither stored row has id 5, so a match is possible only when id is excluded.
    record.setValue(0, 5);
    record.setValue(1, name);
    record.setValue(2, num);
    QCOMPARE(reporting()->exists(m_db, "t", record, excluded), expected);
}

void TestSqlUtils::existsWithEveryFieldExcluded()
{
    run("INSERT INTO t (id) VALUES (1)");
    QSqlRecord record;
    record.append(QSqlField("id", QVariant::Int));
    record.setValue(0, 1);
    LogCapture log;
    QSignalSpy spy(reporting(), &SqlUtils::message);
    // The stored row has the same id, yet the call returns false: with no field left to compare,
    // it reports an error once instead of treating each row as a match.
    QVERIFY(!reporting()->exists(m_db, "t", record, {"id"}));
    QCOMPARE(spy.count(), 1);
}

void TestSqlUtils::loadOrderedTree()
{
    run("CREATE TABLE tree (id INTEGER, parent INTEGER, name TEXT)");
    run("INSERT INTO tree VALUES (1, 0, 'root'), (2, 1, 'child'), (3, 2, 'grandchild'), (4, 1, 'child2'),"
        " (9, 0, 'other root')");
    QMap<qint64, QSqlRecord> tree;
    // The condition picks the start row, and the walk then follows parent down through the levels:
    // 1, its children 2 and 4, then 3 below 2. Row 9 is another root and stays out.
    QVERIFY(reporting()->loadOrderedTree(m_db, "tree", {"id", "parent"}, "id=1", &tree));
    // QMap returns its keys sorted, so this checks which rows were loaded, not the order in which
    // they were visited.
    QCOMPARE(tree.keys(), (QList<qint64>{1, 2, 3, 4}));
    QCOMPARE(tree.value(3).value("name").toString(), QString("grandchild"));
}

void TestSqlUtils::loadOrderedTreeStopsOnCycle_data()
{
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("where");
    QTest::addColumn<QList<qint64>>("expected");
    // Row 5 is its own child. The walk has to notice that it is already there and stop after one
    // entry.
    QTest::newRow("self parent") << "(5, 5)" << "id=5" << QList<qint64>{5};
    // The children run 1 to 2 to 3 and back to 1, so a walk that did not remember visited ids
    // would never end.
    QTest::newRow("three-row loop") << "(1, 3), (2, 1), (3, 2)" << "id=1" << QList<qint64>{1, 2, 3};
    // No loop here: row 2 is both a start row and a child of row 1, and must not make the call
    // fail.
    QTest::newRow("start rows overlap") << "(1, 0), (2, 1), (3, 2)" << "id IN (1, 2)" << QList<qint64>{1, 2, 3};
}

void TestSqlUtils::loadOrderedTreeStopsOnCycle()
{
    QFETCH(QString, rows);
    QFETCH(QString, where);
    QFETCH(QList<qint64>, expected);
    run("CREATE TABLE tree (id INTEGER, parent INTEGER)");
    run("INSERT INTO tree VALUES " + rows);
    QMap<qint64, QSqlRecord> tree;
    QVERIFY(reporting()->loadOrderedTree(m_db, "tree", {"id", "parent"}, where, &tree));
    QCOMPARE(tree.keys(), expected);
}

void TestSqlUtils::loadOrderedTreeKeepsRowsBeforeFailure()
{
    // Reading a row whose parent is 2 fails at run time (integer overflow), so
    // the child query of row 2 fails: the root stays stored, row 2 is not.
    run("CREATE TABLE raw (id INTEGER, parent INTEGER)");
    run("INSERT INTO raw VALUES (1, 0), (2, 1), (3, 2)");
    // The lowest 64-bit integer has no positive counterpart, so abs() raises an error, but only
    // when a row with parent 2 is read. The queries for rows 1 and 2 themselves still work.
    run("CREATE VIEW tree AS SELECT id, parent,"
        " CASE WHEN parent=2 THEN abs(-9223372036854775807 - 1) ELSE 0 END AS boom FROM raw");
    QMap<qint64, QSqlRecord> tree;
    QSqlRecord held;
    // An entry from before the call; finding key 100 afterwards shows that the map is added to and
    // not cleared, even on failure.
    tree.insert(100, held);

    LogCapture log;
    QSignalSpy spy(reporting(), &SqlUtils::message);
    // The silent instance still reports: the walk always runs on the reporting one.
    QVERIFY(!SqlUtils::instance(true)->loadOrderedTree(m_db, "tree", {"id", "parent"}, "id=1", &tree));
    QCOMPARE(tree.keys(), (QList<qint64>{1, 100}));
    QCOMPARE(spy.count(), 1);
}

void TestSqlUtils::silentGuard()
{
    QSignalSpy spy(reporting(), &SqlUtils::message);
    LogCapture log;
    {
        SqlUtils::SilentGuard outer(reporting());
        QVERIFY(reporting()->isSilent());
        {
            // Already held: this guard changes nothing, also when it ends.
            SqlUtils::SilentGuard inner(reporting());
        }
        QVERIFY(reporting()->isSilent());
        QVERIFY(!reporting()->exec(m_db, "SELECT * FROM missing"));
        QCOMPARE(spy.count(), 0);

        // release() ends the silence early and rearm() starts it again, so the guard is active
        // when the scope closes and its destructor has to restore reporting.
        outer.release();
        QVERIFY(!reporting()->isSilent());
        outer.rearm();
        QVERIFY(reporting()->isSilent());
    }
    QVERIFY(!reporting()->isSilent());
    QVERIFY(!reporting()->exec(m_db, "SELECT * FROM missing"));
    // The spy was connected before the guard, so the single signal comes from the query after the
    // scope; the one run in silence added none.
    QCOMPARE(spy.count(), 1);
}

void TestSqlUtils::debugWriter()
{
    QSqlQuery query(*m_db);
    query.prepare("SELECT * FROM t WHERE id=:id");
    query.bindValue(":id", 5);
    query.exec();
    QString text;
    // The temporary QDebug writes into text and is destroyed at the end of this statement, so text
    // is complete on the next line. noquote() keeps quotation marks out of the output.
    QDebug(&text).noquote() << query;
    // The SQL is shown with its placeholder, and the bound value is listed apart as name and
    // value. trimmed() removes the space QDebug may leave at the end.
    QCOMPARE(text.trimmed(), QString("QSqlQuery: sql is (SELECT * FROM t WHERE id=:id), error is (), bind is ([:id] -> [5])"));
}

QTEST_GUILESS_MAIN(TestSqlUtils)
#include "tst_sqlutils.moc"
