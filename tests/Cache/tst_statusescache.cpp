// The statuses cache filled from a storage database made by our schema
// (the general workflow: statuses 1-6, transitions 1>2, 2>3, 3>5, 3>4, 5>6,
// 6>3 of schema 0).
#include "Cache/statusescache.h"

#include "logcapture.h"
#include "storagedbfile.h"

#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

// The text keeps the order of the list and repeated transitions, so comparing it checks both as
// well as the ids.
QStringList pairsOf(const QList<StatusRelationInfo>& relations)
{
    QStringList pairs;
    for (const StatusRelationInfo& relation : relations)
        pairs << QStringLiteral("%1>%2").arg(relation.id_in).arg(relation.id_out);
    return pairs;
}

StatusesCache* cache()
{
    return StatusesCache::instance();
}

} // namespace

class TestStatusesCache : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Runs first: the cache is process-wide.
    void emptyBeforeFirstReload();
    void startStatusIsHighestIdWithTheBit();
    void relationsOfStatus_data();
    void relationsOfStatus();
    void activeRelationsDropInactiveGroupsAndMissing();
    void groupsAreNotStatuses();
    void statusIdsByReceiver();
    void holidaysKeptWithoutRow();
    void failedReloadKeepsContent_data();
    void failedReloadKeepsContent();

private:
    // An empty list must count as success, because the data row without changes passes one through
    // QVERIFY.
    bool exec(const QStringList& statements) { return m_file.db().execAll(statements); }

    StorageDbFile m_file;
};

void TestStatusesCache::initTestCase()
{
    QVERIFY(m_file.build());
}

// Each case and data row starts from a renewed file, but the cache still holds what the previous
// one loaded. A case has to make its changes first and then reload.
void TestStatusesCache::init()
{
    QVERIFY(m_file.renew());
}

void TestStatusesCache::cleanup()
{
    m_file.remove();
}

void TestStatusesCache::emptyBeforeFirstReload()
{
    QCOMPARE(cache()->getStatus(2).id, qint64(0));
    // The record for an unknown status is marked active. Callers must recognise it by id 0 and not
    // by is_active.
    QVERIFY(cache()->getStatus(2).is_active);
    QCOMPARE(cache()->getStartStatusId(0), qint64(0));
    QVERIFY(cache()->getStatuses().isEmpty());
    QVERIFY(cache()->getActiveRelations().isEmpty());
    // The strings start filled to show that the call overwrites them even when there is nothing to
    // report.
    QString workdays = QStringLiteral("x");
    QString holidays = QStringLiteral("y");
    cache()->getHolidays(&workdays, &holidays);
    QVERIFY(workdays.isEmpty() && holidays.isEmpty());
}

void TestStatusesCache::startStatusIsHighestIdWithTheBit()
{
    // The start bit has the value 8. Abilities 8 on status 7 and 9, which is 8 + 1, on status 9
    // both contain it, so the higher id 9 is the start of schema 4, while schema 0 keeps its own
    // start 1.
    QVERIFY(exec({"INSERT INTO statuses (id, name, abilities, group_id, type, id_schema) VALUES (7, 'a', 8, -1, 1, 4)",
                  "INSERT INTO statuses (id, name, abilities, group_id, type, id_schema) VALUES (9, 'b', 9, -1, 1, 4)"}));
    QVERIFY(cache()->init(m_file.db().db()));
    QCOMPARE(cache()->getStartStatusId(4), qint64(9));
    QCOMPARE(cache()->getStartStatusId(0), qint64(1));

    // Abilities 1 no longer contain the bit 8, so the start falls back to status 7. Once that
    // loses the bit too, the answer is 0, the same as for a schema that does not exist.
    QVERIFY(exec({"UPDATE statuses SET abilities = 1 WHERE id = 9"}));
    QVERIFY(cache()->init(m_file.db().db()));
    QCOMPARE(cache()->getStartStatusId(4), qint64(7));

    QVERIFY(exec({"UPDATE statuses SET abilities = 0 WHERE id = 7"}));
    QVERIFY(cache()->init(m_file.db().db()));
    QCOMPARE(cache()->getStartStatusId(4), qint64(0));
    QCOMPARE(cache()->getStartStatusId(12345), qint64(0));
}

// A status gets the transitions that leave it, and those that enter it if flags 2 allows undoing
// them. The status at the other end must be active. The added 3>3 fits both ways and must still
// appear once.
void TestStatusesCache::relationsOfStatus_data()
{
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<qint64>("status");
    QTest::addColumn<QStringList>("relations");

    QTest::newRow("default workflow") << QStringList() << qint64(3) << QStringList{"3>5", "3>4"};
    QTest::newRow("2>3 may be undone")
        << QStringList{"UPDATE status_relations SET flags = 2 WHERE id_in = 2 AND id_out = 3"} << qint64(3)
        << QStringList{"2>3", "3>5", "3>4"};
    // Transition 2>3 may be undone here, but that would lead back to inactive status 2, so it is
    // left out.
    QTest::newRow("undo back to an inactive status")
        << QStringList{"UPDATE status_relations SET flags = 2 WHERE id_in = 2 AND id_out = 3",
                       "UPDATE statuses SET is_active = 0 WHERE id = 2"}
        << qint64(3) << QStringList{"3>5", "3>4"};
    QTest::newRow("leaving to an inactive status") << QStringList{"UPDATE statuses SET is_active = 0 WHERE id = 5"}
                                                   << qint64(3) << QStringList{"3>4"};
    // The status itself need not be active or cached.
    QTest::newRow("inactive status") << QStringList{"UPDATE statuses SET is_active = 0 WHERE id = 3"} << qint64(3)
                                     << QStringList{"3>5", "3>4"};
    QTest::newRow("status not cached") << QStringList{"DELETE FROM statuses WHERE id = 3"} << qint64(3)
                                       << QStringList{"3>5", "3>4"};
    // Transitions of every schema count; each is given once.
    QTest::newRow("other schema, self loop undoable")
        << QStringList{"INSERT INTO status_relations (id_in, id_out, flags, id_schema) VALUES (3, 3, 2, 7)"}
        << qint64(3) << QStringList{"3>5", "3>4", "3>3"};
}

void TestStatusesCache::relationsOfStatus()
{
    QFETCH(QStringList, changes);
    QFETCH(qint64, status);
    QFETCH(QStringList, relations);
    QVERIFY(exec(changes));
    // The changes only reach the cache through this reload.
    QVERIFY(cache()->init(m_file.db().db()));
    QCOMPARE(pairsOf(cache()->getRelationsOfStatus(status)), relations);
}

void TestStatusesCache::activeRelationsDropInactiveGroupsAndMissing()
{
    // Transitions 3>5 and 5>6 fall away with inactive status 5, 4>20 because 20 has type 2 and is
    // a group, and 4>99 because no status 99 exists. Four of the eight remain, in stored order.
    QVERIFY(exec({"UPDATE statuses SET is_active = 0 WHERE id = 5",
                  "INSERT INTO statuses (id, name, group_id, type, id_schema) VALUES (20, 'g', -1, 2, 0)",
                  "INSERT INTO status_relations (id_in, id_out) VALUES (4, 20)",
                  "INSERT INTO status_relations (id_in, id_out) VALUES (4, 99)"}));
    QVERIFY(cache()->init(m_file.db().db()));
    QCOMPARE(pairsOf(cache()->getActiveRelations()), (QStringList{"1>2", "2>3", "3>4", "6>3"}));
}

void TestStatusesCache::groupsAreNotStatuses()
{
    QVERIFY(exec({"INSERT INTO statuses (id, name, group_id, type, id_schema) VALUES (20, 'Группа', -1, 2, 0)"}));
    QVERIFY(cache()->init(m_file.db().db()));
    QCOMPARE(cache()->getStatus(20).id, qint64(0));
    QVERIFY(cache()->getStatus(20).name.isEmpty());
    QCOMPARE(cache()->getGroupName(20), QStringLiteral("Группа"));
    // The two lookups are separate: a status id has no group name, just as the group id has no
    // status.
    QVERIFY(cache()->getGroupName(3).isEmpty());
    QCOMPARE(cache()->getStatus(3).name, QStringLiteral("Взят на проверку"));
    QCOMPARE(cache()->getStatusesMap().keys(), (QList<qint64>{1, 2, 3, 4, 5, 6}));
    QList<qint64> ids;
    for (const StatusInfo& status : cache()->getStatuses())
        ids << status.id;
    QCOMPARE(ids, (QList<qint64>{1, 2, 3, 4, 5, 6}));
}

void TestStatusesCache::statusIdsByReceiver()
{
    QVERIFY(cache()->init(m_file.db().db()));
    const QMultiMap<int, qint64> byReceiver = cache()->getStatusIdsByReceiver();
    QList<qint64> checker = byReceiver.values(StatusInfo::Checker);
    // QMultiMap does not return values of one key in ascending order, so they are sorted before
    // comparing.
    std::sort(checker.begin(), checker.end());
    QCOMPARE(checker, (QList<qint64>{2, 3, 6}));
    QCOMPARE(byReceiver.values(StatusInfo::Responsible), QList<qint64>{5});
    // Six pairs for six statuses: three for the checker, one for the responsible, and statuses 1
    // and 4 under another receiver.
    QCOMPARE(byReceiver.size(), 6);
}

void TestStatusesCache::holidaysKeptWithoutRow()
{
    QVERIFY(exec({"UPDATE holidays SET excluded_workdays = '20240101', excluded_holidays = '20240308'"}));
    QVERIFY(cache()->init(m_file.db().db()));
    // A missing row is not a failed reload. It succeeds and leaves the values from the previous
    // one in place.
    QVERIFY(exec({"DELETE FROM holidays"}));
    QVERIFY(cache()->init(m_file.db().db()));
    QString workdays;
    QString holidays;
    cache()->getHolidays(&workdays, &holidays);
    QCOMPARE(workdays, QStringLiteral("20240101"));
    QCOMPARE(holidays, QStringLiteral("20240308"));
}

void TestStatusesCache::failedReloadKeepsContent_data()
{
    // The breakage is either the marker "missing file" or the statement that makes one table
    // unreadable.
    QTest::addColumn<QString>("breakage");
    QTest::addColumn<QString>("message");
    QTest::newRow("no database file") << "missing file" << "db could not open!";
    QTest::newRow("statuses unreadable") << "DROP TABLE statuses" << "statuses cache not refilled";
    QTest::newRow("transitions unreadable") << "DROP TABLE status_relations" << "statuses cache not refilled";
    QTest::newRow("holidays unreadable") << "DROP TABLE holidays" << "statuses cache not refilled";
}

void TestStatusesCache::failedReloadKeepsContent()
{
    QFETCH(QString, breakage);
    QFETCH(QString, message);
    // Gives the holidays a known value to look for after the failure.
    QVERIFY(exec({"UPDATE holidays SET excluded_workdays = '20240101'"}));
    QVERIFY(cache()->init(nullptr));
    const QMap<qint64, StatusInfo> before = cache()->getStatusesMap();
    QCOMPARE(before.size(), 6);

    if (breakage == QLatin1String("missing file")) {
        m_file.remove();
    } else {
        // Status 6 is deleted along with the break. If statuses were replaced before the
        // transitions or holidays failed to load, the map would hold five keys instead of six, so
        // this catches a partly applied reload.
        QVERIFY(exec({"DELETE FROM statuses WHERE id = 6", breakage}));
    }
    LogCapture log;
    QVERIFY(!cache()->init(nullptr));
    QCOMPARE(log.errorCount(message), 1);
    QCOMPARE(cache()->getStatusesMap().keys(), before.keys());
    QCOMPARE(cache()->getStartStatusId(0), qint64(1));
    // The transitions 3>5 and 3>4 must still be there, also when their table was the one dropped.
    QCOMPARE(cache()->getRelationsOfStatus(3).size(), 2);
    QString workdays;
    QString holidays;
    cache()->getHolidays(&workdays, &holidays);
    QCOMPARE(workdays, QStringLiteral("20240101"));
}

QTEST_GUILESS_MAIN(TestStatusesCache)
#include "tst_statusescache.moc"
