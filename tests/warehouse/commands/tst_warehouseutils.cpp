// The operations the warehouse requests share, on a real "wealth_db" made by
// its updater in a fresh program directory: the optimistic-locking test,
// storage emptiness, group states and the deletion of material values.
#include "CmdCreator/warehousereplies.h"
#include "Utils/Sql/sqlmgr.h"
#include "storageschematestdb.h"
#include "testprogramdir.h"
#include "warehouse/commands/warehouseconnection.h"
#include "warehouse/commands/warehouseutils.h"
#include "warehouse/wealthdbupdater.h"
#include "zimpath.h"

#include <QtTest>

#include <memory>

namespace {

using Timestamps = QMap<qint64, quint64>;

// One state row: (hash, balance, reserve).
struct State
{
    // Rows that share a hash are meant to be netted against each other, so a test can give two
    // states the same hash to have +5 and -5 cancel.
    QString hash;
    double balance;
    double reserve;
};

} // namespace

// QTest::addColumn and QFETCH carry values through Qt's meta-type system, which has to know the
// list of a custom struct. The macro specialises a Qt template, so it must stand at global scope,
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Timestamps)
Q_DECLARE_METATYPE(QList<State>)

class tst_WarehouseUtils : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void timestamps_data();
    void timestamps();
    void stampsAlwaysRise();
    void emptiness_data();
    void emptiness();
    void groupStates_data();
    void groupStates();
    void deletionTakesOrphanedGroups();

private:
    StorageSchemaTestDb& fixture() { return *m_fixture; }
    // A material-value row of storage 1 in group g.
    bool addRow(qint64 id, qint64 group, int type, double factQuantity)
    {
        // The group link is written only if the wealth row went in, and false from either insert
        // fails the caller's QVERIFY. The stamp follows from the id: row 2 gets 102.
        return fixture().insertRow("wealth", {{"id", id},
                                              {"storage_id", 1},
                                              {"date", "20240305"},
                                              {"operation_type", type},
                                              {"user_id", 7},
                                              {"fact_quantity", factQuantity},
                                              {"timestamp", 100 + id}})
               && fixture().insertRow("wealth_groups", {{"group_id", group}, {"wealth_id", id}});
    }

    // Members are destroyed in reverse order, so the fixture declared after the directory goes
    // before it. Keep this order.
    std::unique_ptr<TestProgramDir> m_dir;
    std::unique_ptr<StorageSchemaTestDb> m_fixture;
};

void tst_WarehouseUtils::init()
{
    // Qt Test runs this before every data row, so no case sees the rows of another. The program
    // directory comes first, because the paths below are asked for only once it exists.
    m_dir = std::make_unique<TestProgramDir>();
    QVERIFY(QDir().mkpath(zimPath::getPath(zimPath::BasesDir)));
    m_fixture = std::make_unique<StorageSchemaTestDb>(zimPath::getPath(zimPath::WealthDb));
    QVERIFY(WealthDbUpdater::instance()->createDatabase(m_fixture->db()));
    // The data tables rely on these values: stamps 11 and 12 are the ones that count as read, and
    // is_empty 0 and 1 decide which storage can change its flag.
    QVERIFY(fixture().execAll({"INSERT INTO storages (id, name, is_empty, timestamp) VALUES (1, 'Склад', 0, 11)",
                               "INSERT INTO storages (id, name, is_empty, timestamp) VALUES (2, 'Второй', 1, 12)"}));
}

void tst_WarehouseUtils::cleanup()
{
    // The database fixture is released before the directory that was set up for it.
    m_fixture.reset();
    m_dir.reset();
}

// Each row gives the stamps a client sends by storage id, whether every sent id must still exist,
// and the expected error code, with 0 for no error.
void tst_WarehouseUtils::timestamps_data()
{
    QTest::addColumn<Timestamps>("sent");
    QTest::addColumn<bool>("exactCount");
    QTest::addColumn<int>("code");
    QTest::newRow("none, exact") << Timestamps{} << true << 0;
    QTest::newRow("none") << Timestamps{} << false << 0;
    QTest::newRow("as read") << Timestamps{{1, 11}, {2, 12}} << true << 0;
    QTest::newRow("one differs") << Timestamps{{1, 11}, {2, 13}} << true << 12;
    QTest::newRow("one differs, removal") << Timestamps{{1, 11}, {2, 13}} << false << 12;
    // A stamp of 0 does not pass as "unknown": it differs from the stored 11 and is refused.
    QTest::newRow("absent timestamp") << Timestamps{{1, 0}} << true << 12;
    // Storage 9 does not exist, so one of the two sent ids is found. With the exact count this is
    // a conflict; without it, as for a removal, the missing row is accepted and only storage 1 is
    // compared.
    QTest::newRow("gone row") << Timestamps{{1, 11}, {9, 5}} << true << 12;
    QTest::newRow("gone row, removal") << Timestamps{{1, 11}, {9, 5}} << false << 0;
}

void tst_WarehouseUtils::timestamps()
{
    QFETCH(Timestamps, sent);
    QFETCH(bool, exactCount);
    QFETCH(int, code);
    WarehouseConnection db;
    QCOMPARE(WarehouseUtils::checkTimestamps(db, "storages", sent, exactCount),
             code == 0 ? QString() : CmdCreator::informationStoragesManageError(code));
}

// Two writes within one millisecond still get different stamps, so the
// stamp a client read before the second never passes again.
void tst_WarehouseUtils::stampsAlwaysRise()
{
    quint64 previous = WarehouseUtils::makeTimestamp();
    QCOMPARE(QString::number(previous).size(), 17);
    for (int i = 0; i < 1000; ++i) {
        const quint64 stamp = WarehouseUtils::makeTimestamp();
        QVERIFY(stamp > previous);
        previous = stamp;
    }
}

void tst_WarehouseUtils::emptiness_data()
{
    QTest::addColumn<QList<State>>("states");
    QTest::addColumn<bool>("empty");
    QTest::newRow("no state") << QList<State>{} << true;
    // This row and the next bracket the tolerance: a balance of 1e-13 counts as nothing, 1e-11 as
    // stock.
    QTest::newRow("1e-13 is zero") << QList<State>{{"a", 1e-13, 0}} << true;
    QTest::newRow("1e-11 is not") << QList<State>{{"a", 1e-11, 0}} << false;
    QTest::newRow("reserve") << QList<State>{{"a", 0, 2}} << false;
    QTest::newRow("+5 and -5 under one key") << QList<State>{{"a", 5, 0}, {"a", -5, 0}} << true;
    // Balances are netted per hash, not over the storage: here "a" keeps 5 and "b" keeps -5,
    // though the total is 0.
    QTest::newRow("+5 and -5 under two keys") << QList<State>{{"a", 5, 0}, {"b", -5, 0}} << false;
}

// Storage 1 starts not empty, storage 2 empty with no state: only a flag
// that changes is written and told.
void tst_WarehouseUtils::emptiness()
{
    QFETCH(QList<State>, states);
    QFETCH(bool, empty);
    // Each state gets its own group, so equal hashes have to be netted across groups.
    qint64 group = 1;
    for (const State& state : states) {
        QVERIFY(fixture().insertRow("wealth_states", {{"group_id", group++},
                                                      {"storage_id", 1},
                                                      {"hash", state.hash},
                                                      {"balance", state.balance},
                                                      {"reserve", state.reserve}}));
    }
    // Starts as true so that the check below also proves that the call reported success.
    bool failed = true;
    QString notice;
    {
        // The inner scope ends this connection before the fixture reads the results.
        WarehouseConnection db;
        // A repeated id and a storage that is gone change nothing more.
        notice = WarehouseUtils::updateStoragesEmptiness(db, {1, 2, 1, 9}, &failed);
    }
    QVERIFY(!failed);
    QCOMPARE(notice, empty ? CmdCreator::informationChangeStorage({{1, true}}) : QString());
    QCOMPARE(fixture().rows("SELECT id, is_empty FROM storages ORDER BY id"),
             (QStringList{QStringLiteral("1|%1").arg(empty ? 1 : 0), "2|1"}));
}

void tst_WarehouseUtils::groupStates_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("state");
    // Both rows of the group have the same type, with quantities 3 and 4. Outgoing gives -(3 + 4)
    // = -7, while the arrival, reserve and write-off cases expect just the 3 of the first row.
    QTest::newRow("outgoing sums the group") << 2 << "-7|0";
    QTest::newRow("arrival") << 3 << "3|0";
    QTest::newRow("reserve") << 4 << "0|3";
    QTest::newRow("write-off") << 6 << "-3|0";
    QTest::newRow("plan") << 1 << "0|0";
}

void tst_WarehouseUtils::groupStates()
{
    QFETCH(int, type);
    QFETCH(QString, state);
    QVERIFY(addRow(1, 5, type, 3) && addRow(2, 5, type, 4));
    // A stale state that the update must replace, not add to.
    QVERIFY(fixture().insertRow("wealth_states", {{"group_id", 5}, {"storage_id", 1}, {"hash", "old"}}));
    bool failed = true;
    QString notice;
    {
        WarehouseConnection db;
        // Group 6 has no material values. The query below has no filter, so a state written for it
        // would show up as an extra row.
        notice = WarehouseUtils::updateGroupStates(db, {5, 6}, &failed);
    }
    QVERIFY(!failed);
    QCOMPARE(fixture().rows("SELECT printf('%g|%g', balance, reserve), hash FROM wealth_states"),
             QStringList{state + "|0____0"});
    // A stocked group leaves storage 1 as it was (not empty); a plan group
    // makes it empty, which is told.
    QCOMPARE(notice, type == 1 ? CmdCreator::informationChangeStorage({{1, true}}) : QString());
}

void tst_WarehouseUtils::deletionTakesOrphanedGroups()
{
    // Group 5 holds rows 1 and 2, group 6 only row 3. Deleting 1 and 3 therefore leaves group 5 in
    // use and orphans group 6.
    QVERIFY(addRow(1, 5, 2, 1) && addRow(2, 5, 2, 1) && addRow(3, 6, 2, 1));
    QVERIFY(fixture().execAll({"INSERT INTO request_groups (group_id, wealth_group_id) VALUES (1, 5), (1, 6)",
                               "INSERT INTO wealth_states (group_id, storage_id, hash) VALUES (5, 1, 'a'), "
                               "(6, 1, 'b')"}));
    {
        WarehouseConnection db;
        // An empty list succeeds and must not mean "all": row 2 is still expected at the end.
        QVERIFY(WarehouseUtils::deleteWealth(db, {}));
        QVERIFY(WarehouseUtils::deleteWealth(db, {"1", "3"}));
    }
    QCOMPARE(fixture().rows("SELECT id FROM wealth"), QStringList{"2"});
    QCOMPARE(fixture().rows("SELECT group_id, wealth_id FROM wealth_groups"), QStringList{"5|2"});
    // The request keeps its link to group 5 and loses the one to group 6; the states follow the
    // same rule.
    QCOMPARE(fixture().rows("SELECT group_id, wealth_group_id FROM request_groups"), QStringList{"1|5"});
    QCOMPARE(fixture().rows("SELECT group_id FROM wealth_states"), QStringList{"5"});
}

QTEST_GUILESS_MAIN(tst_WarehouseUtils)
#include "tst_warehouseutils.moc"
