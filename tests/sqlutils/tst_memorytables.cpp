/*
 * Checks an object that collects rows from a database under their table names and later writes
 * them to another one. Each test gets two fresh in-memory databases with the same tables: load()
 * reads from the source, flush() writes to the target, and nameOf() looks at what arrived. Rows
 * under one table name are kept most recent first, and flush() follows that order, which decides
 * whose values win when two copies have the same id. flush() leaves the collected rows in place
 * and ends the transaction it opens.
 */
#include "Utils/Sql/memorytables.h"
#include "Utils/Sql/sqlmgr.h"
#include "logcapture.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

class TestMemoryTables : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void loadKeepsRowsByTable();
    void loadWithoutRowsLeavesObjectUnchanged_data();
    void loadWithoutRowsLeavesObjectUnchanged();
    void flushWritesEveryCopyMostRecentFirst();
    void flushOfEmptyObjectRunsEmptyTransaction();
    void flushWithoutConnection();
    void mergeKeepsBothAndLeavesOtherUnchanged();

private:
    void run(QSqlDatabase* db, const QString& sql);
    QString nameOf(QSqlDatabase* db, int id);

    QSqlDatabase* m_source = nullptr;
    QSqlDatabase* m_target = nullptr;
};

void TestMemoryTables::init()
{
    // Each ":memory:" connection is a database of its own, so rows reach the target only through
    // flush().
    m_source = SqlMgr::openSqlite(":memory:", false);
    m_target = SqlMgr::openSqlite(":memory:", false);
    QVERIFY(m_source && m_target);
    for (QSqlDatabase* db : {m_source, m_target}) {
        run(db, "CREATE TABLE a (id INTEGER PRIMARY KEY, name TEXT)");
        run(db, "CREATE TABLE b (id INTEGER PRIMARY KEY, name TEXT)");
    }
    run(m_source, "INSERT INTO a VALUES (1, 'a1'), (2, 'a2')");
    run(m_source, "INSERT INTO b VALUES (1, 'b1')");
}

void TestMemoryTables::cleanup()
{
    SqlMgr::closeSqlite(m_source);
    SqlMgr::closeSqlite(m_target);
}

void TestMemoryTables::run(QSqlDatabase* db, const QString& sql)
{
    QSqlQuery query(*db);
    // A failure here marks the test as failed but returns from run() alone; the caller goes on.
    QVERIFY2(query.exec(sql), qPrintable(sql));
}

QString TestMemoryTables::nameOf(QSqlDatabase* db, int id)
{
    QSqlQuery query(*db);
    query.exec(QStringLiteral("SELECT name FROM a WHERE id=%1").arg(id));
    // A missing row and a failed query both give a null string, as next() is false in either case.
    return query.next() ? query.value(0).toString() : QString();
}

void TestMemoryTables::loadKeepsRowsByTable()
{
    MemoryTables tables;
    // The condition "1" holds for every row, so both rows of a are read; with b1 that makes three.
    QVERIFY(tables.load(m_source, "a", "1"));
    QVERIFY(tables.load(m_source, "b", "id=1"));
    QCOMPARE(tables.rows().size(), 3);
    QCOMPARE(tables.rows().values("a").size(), 2);
    QCOMPARE(tables.rows().value("b").value("name").toString(), QString("b1"));
    QCOMPARE(tables.rows().firstKey(), QString("a"));
}

void TestMemoryTables::loadWithoutRowsLeavesObjectUnchanged_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("where");
    // A condition without a match and a read that fails must look the same to the caller: load()
    // returns false, and the one row loaded before stays.
    QTest::newRow("no matching row") << "a" << "id=99";
    QTest::newRow("failed read") << "missing" << "1";
}

void TestMemoryTables::loadWithoutRowsLeavesObjectUnchanged()
{
    QFETCH(QString, table);
    QFETCH(QString, where);
    MemoryTables tables;
    QVERIFY(tables.load(m_source, "b", "1"));
    // Keeps the message of the failed read out of the test output; the captured lines are not
    // checked.
    LogCapture log;
    QVERIFY(!tables.load(m_source, table, where));
    QCOMPARE(tables.rows().size(), 1);
}

void TestMemoryTables::flushWritesEveryCopyMostRecentFirst()
{
    MemoryTables tables;
    QVERIFY(tables.load(m_source, "a", "id=1"));
    // Makes two copies with id 1, first "a1" and then "changed". flush() writes "changed" first
    // and then "a1" over it.
    run(m_source, "UPDATE a SET name='changed' WHERE id=1");
    QVERIFY(tables.load(m_source, "a", "id=1"));
    QVERIFY(tables.load(m_source, "b", "1"));
    QCOMPARE(tables.rows().values("a").first().value("name").toString(), QString("changed"));

    tables.flush(m_target);
    // The copy loaded first is written last, so its values remain.
    QCOMPARE(nameOf(m_target, 1), QString("a1"));
    QSqlQuery query(*m_target);
    QVERIFY(query.exec("SELECT count(*) FROM b") && query.next());
    QCOMPARE(query.value(0).toInt(), 1);
    // Writing does not empty the object: two copies from a and one row from b are still held.
    QCOMPARE(tables.rows().size(), 3);
    // SQLite refuses to begin a transaction inside another, so success here shows that flush() has
    // closed its own.
    QVERIFY(m_target->transaction());
    QVERIFY(m_target->rollback());
}

void TestMemoryTables::flushOfEmptyObjectRunsEmptyTransaction()
{
    MemoryTables tables;
    LogCapture log;
    tables.flush(m_target);
    QVERIFY(log.errors().isEmpty());
    // The transaction was closed again: a new one can begin.
    QVERIFY(m_target->transaction());
    QVERIFY(m_target->rollback());
}

void TestMemoryTables::flushWithoutConnection()
{
    MemoryTables tables;
    QVERIFY(tables.load(m_source, "a", "1"));
    LogCapture log;
    tables.flush(nullptr);
    // A null connection is reported by exactly one message.
    QCOMPARE(log.matching("db is null").size(), 1);
}

void TestMemoryTables::mergeKeepsBothAndLeavesOtherUnchanged()
{
    MemoryTables mine;
    MemoryTables other;
    QVERIFY(mine.load(m_source, "a", "id=1"));
    QVERIFY(other.load(m_source, "a", "id=2"));
    QVERIFY(other.load(m_source, "b", "1"));
    mine.merge(other);
    // One row of its own plus two from other; other keeps its two, even after mine is cleared
    // below.
    QCOMPARE(mine.rows().size(), 3);
    QCOMPARE(other.rows().size(), 2);

    mine.flush(m_target);
    QCOMPARE(nameOf(m_target, 1), QString("a1"));
    QCOMPARE(nameOf(m_target, 2), QString("a2"));

    mine.clear();
    QVERIFY(mine.rows().isEmpty());
    QCOMPARE(other.rows().size(), 2);
}

QTEST_GUILESS_MAIN(TestMemoryTables)
#include "tst_memorytables.moc"
