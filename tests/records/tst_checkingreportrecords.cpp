/*
 * Checks the records of the checking report: the values a new record starts with, how an item is
 * filled from a DocInfo and a map of status durations, and how a row turns ids into names through
 * the caches. Qt Test calls the private slots, and fillNames runs once for each row set up by
 * fillNames_data. Every test that needs caches builds its own FakeRecordSources, so no state
 * passes from one test to the next.
 */
#include "records/checkingreportrecords.h"
#include "records/docinfo.h"

#include "recordtesthelpers.h"

#include <QtTest>

class TestCheckingReportRecords : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void itemFromDocInfo();
    void fillNames_data();
    void fillNames();
};

void TestCheckingReportRecords::defaults()
{
    const CheckingReportItem item;
    QCOMPARE(item.id, qint64(0));
    QCOMPARE(item.rows, 0);
    QVERIFY(item.path.isEmpty() && item.statusDurations.isEmpty());

    const CheckingDurationItem duration;
    QCOMPARE(duration.id, qint64(0));
    QCOMPARE(duration.status_group_id, 0);
    QCOMPARE(duration.plan_duration, 0.0);
    QCOMPARE(duration.fact_duration, 0.0);
    QCOMPARE(duration.checker_id, qint64(0));
    QCOMPARE(duration.status, qint64(0));

    const CheckingReportRow row;
    QCOMPARE(row.sum, 0.0);
    QVERIFY(row.group.isEmpty() && row.estimates.isEmpty() && row.checker.isEmpty());
    for (const QString& step : row.checkSteps)
        QVERIFY(step.isEmpty());

    const CheckingReportProgram program;
    QCOMPARE(program.sum, 0.0);
    QVERIFY(program.group.isEmpty() && program.estimates.isEmpty());
}

void TestCheckingReportRecords::itemFromDocInfo()
{
    FakeRecordSources caches;
    // The path is filed under the document's id, 12. Nothing in the DocInfo below holds it, so the
    // item can get it only by asking the caches.
    caches.paths.insert(12, "Объекты/Дом/Смета");
    DocInfo document;
    document.id = 12;
    document.name = "Смета";
    document.rows = 250;
    document.status = 4;
    document.status_date = "20240301";
    document.checker_id = 8;
    document.responsible_id = 9;
    const QMap<qint64, QString> durations{{4, "10:00"}, {2, "3:30"}};

    CheckingReportItem item;
    item.fromDocInfo(document, durations, caches);
    QCOMPARE(item.id, qint64(12));
    QCOMPARE(item.name, QStringLiteral("Смета"));
    QCOMPARE(item.path, QStringLiteral("Объекты/Дом/Смета"));
    QCOMPARE(item.rows, 250);
    QCOMPARE(item.status, qint64(4));
    QCOMPARE(item.status_date, QStringLiteral("20240301"));
    QCOMPARE(item.checker_id, qint64(8));
    QCOMPARE(item.responsible_id, qint64(9));
    QCOMPARE(item.statusDurations, durations);
}

void TestCheckingReportRecords::fillNames_data()
{
    QTest::addColumn<qint64>("owner");
    QTest::addColumn<qint64>("checker");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("checkerText");

    // Owner 7 has parent 2, whose login "ПТО" is the expected group. The checker is expected as
    // the id 8, not as the login "petrov".
    QTest::newRow("owner in a group") << qint64(7) << qint64(8) << "ПТО" << "8";
    QTest::newRow("owner without a parent") << qint64(9) << qint64(8) << "" << "8";
    // Ids 70 and 80 are in no cache, so getUser returns a default UserInfo. Its id gives "0" for
    // the checker, not the requested 80.
    QTest::newRow("unknown owner and checker") << qint64(70) << qint64(80) << "" << "0";
}

void TestCheckingReportRecords::fillNames()
{
    QFETCH(qint64, owner);
    QFETCH(qint64, checker);
    QFETCH(QString, group);
    QFETCH(QString, checkerText);

    FakeRecordSources caches;
    // The group's text is set as a login; fio and division stay empty, so the group name can come
    // from nowhere else.
    caches.addUser(2, 1, 1, "ПТО");
    caches.addUser(7, 2, 0, "ivanov");
    caches.addUser(8, 2, 0, "petrov");
    caches.addUser(9, 0, 0, "sidorov");
    caches.statusNames.insert(4, "На проверке");
    DocInfo document;
    document.owner = owner;
    document.checker_id = checker;
    document.status = 4;

    CheckingReportRow row;
    row.fillNames(document, caches);
    QCOMPARE(row.group, group);
    QCOMPARE(row.final_status, QStringLiteral("На проверке"));
    QCOMPARE(row.checker, checkerText);
}

QTEST_GUILESS_MAIN(TestCheckingReportRecords)
#include "tst_checkingreportrecords.moc"
