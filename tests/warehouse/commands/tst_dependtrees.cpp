// The depend_id trees read whole, against the row-by-row reading that the
// dependency-hash request did before (a walk up by single rows, then the
// tree loaded by SqlUtils::loadOrderedTree), on a real "wealth_db": the same
// top and the same rows for every row, and a chain without a top refused
// instead of walked for ever.
#include "Utils/Sql/sqlutils.h"
#include "databaseApi/api/ismetadb.h"
#include "storageschematestdb.h"
#include "testprogramdir.h"
#include "warehouse/commands/dependtrees.h"
#include "warehouse/commands/warehouseconnection.h"
#include "warehouse/wealthdbupdater.h"
#include "zimpath.h"

#include <QSet>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

// A row's tree as the request read it before: false where it failed.
bool readRowByRow(WarehouseConnection& db, qint64 id, qint64* top, QList<qint64>* tree)
{
    *top = 0;
    QSet<qint64> visited;
    for (qint64 current = id; current != 0;) {
        if (visited.contains(current))
            return false;
        visited.insert(current);
        *top = current;
        if (!db.sql().selectLongLong(
                QStringLiteral("SELECT w2.id FROM wealth w1 LEFT JOIN wealth w2 ON w2.id=w1.depend_id WHERE w1.id=%1")
                    .arg(current),
                &current)) {
            return false;
        }
    }
    QMap<qint64, QSqlRecord> rows;
    if (!SqlUtils::instance(true)->loadOrderedTree(db.connection(), "wealth", {"id", "depend_id"},
                                                   QStringLiteral("id=%1").arg(*top), &rows)) {
        return false;
    }
    *tree = rows.keys();
    return true;
}

// What a reading gives for one row.
QString outcome(bool ok, qint64 top, const QList<qint64>& tree)
{
    if (!ok)
        return QStringLiteral("refused");
    QStringList ids;
    for (const qint64 id : tree)
        ids << QString::number(id);
    return QStringLiteral("top %1: %2").arg(top).arg(ids.join(','));
}

} // namespace

class tst_DependTrees : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readsAsRowByRow_data();
    void readsAsRowByRow();

private:
    std::unique_ptr<TestProgramDir> m_dir;
    std::unique_ptr<StorageSchemaTestDb> m_fixture;
};

void tst_DependTrees::init()
{
    m_dir = std::make_unique<TestProgramDir>();
    QVERIFY(QDir().mkpath(zimPath::getPath(zimPath::BasesDir)));
    m_fixture = std::make_unique<StorageSchemaTestDb>(zimPath::getPath(zimPath::WealthDb));
    QVERIFY(WealthDbUpdater::instance()->createDatabase(m_fixture->db()));
}

void tst_DependTrees::cleanup()
{
    m_fixture.reset();
    m_dir.reset();
}

void tst_DependTrees::readsAsRowByRow_data()
{
    QTest::addColumn<QString>("rows"); // (id, depend_id), ...
    QTest::addColumn<qint64>("sample");
    QTest::addColumn<QString>("sampleOutcome");
    QTest::newRow("levels, branches, lone rows")
        << "(1, NULL), (2, 1), (3, 2), (4, 1), (5, 3), (6, 4), (7, 6), (10, 0), (11, 10), (12, 11), (20, 99), "
           "(21, 20), (30, NULL)"
        << qint64(5) << "top 1: 1,2,3,4,5,6,7";
    QTest::newRow("a row below a missing one") << "(20, 99), (21, 20), (22, 21)" << qint64(22) << "top 20: 20,21,22";
    QTest::newRow("cycles") << "(1, NULL), (2, 1), (10, 12), (11, 10), (12, 11), (13, 12), (14, 13), (20, 20), (21, 20)"
                            << qint64(14) << "refused";
    QTest::newRow("a self cycle") << "(1, NULL), (20, 20), (21, 20)" << qint64(20) << "refused";
    QTest::newRow("a row 0") << "(0, NULL), (1, 0), (2, 1), (3, 0), (5, NULL), (6, 5)" << qint64(0)
                             << "top 0: 0,1,2,3";
    QTest::newRow("a cycle through row 0") << "(0, 2), (1, 0), (2, 1), (3, 2)" << qint64(3) << "top 1: 0,1,2,3";
    QTest::newRow("depend_id of other kinds")
        << "(1, NULL), (2, '1'), (3, 1.0), (4, 1.5), (5, 'x'), (6, '1x'), (7, 2), (8, -1), (-1, NULL)"
        << qint64(7) << "top 1: 1,2,3,7";
}

// Every row, 0 and a missing one, walked in ascending and in descending
// order (a top found on one walk is taken by the next).
void tst_DependTrees::readsAsRowByRow()
{
    QFETCH(QString, rows);
    QFETCH(qint64, sample);
    QFETCH(QString, sampleOutcome);
    QVERIFY(m_fixture->exec("INSERT INTO wealth (id, depend_id, storage_id, date, operation_type, user_id, timestamp) "
                            "SELECT column1, column2, 1, '20240305', 1, 7, 1 FROM (VALUES "
                            + rows + ")"));
    WarehouseConnection db;
    QList<qint64> ids;
    QVERIFY(db.sql().selectColumnLongLongs("SELECT id FROM wealth ORDER BY id", "id", &ids));
    ids << 0 << 999;
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

    QMap<qint64, QString> before;
    for (const qint64 id : qAsConst(ids)) {
        qint64 top = 0;
        QList<qint64> tree;
        const bool ok = readRowByRow(db, id, &top, &tree);
        before.insert(id, outcome(ok, top, tree));
    }
    QCOMPARE(before.value(sample), sampleOutcome);
    QCOMPARE(before.value(999), QStringLiteral("refused"));

    for (const bool ascending : {true, false}) {
        DependTrees trees;
        QVERIFY(trees.read(db.sql()));
        QList<qint64> order = ids;
        if (!ascending)
            std::reverse(order.begin(), order.end());
        for (const qint64 id : qAsConst(order)) {
            qint64 top = 0;
            const bool ok = trees.topOf(id, &top);
            QCOMPARE(outcome(ok, top, ok ? trees.tree(top) : QList<qint64>()), before.value(id));
        }
    }
}

QTEST_GUILESS_MAIN(tst_DependTrees)
#include "tst_dependtrees.moc"
