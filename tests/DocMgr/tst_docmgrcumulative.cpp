// A cumulative statement's rows when documents are deleted: the statement's
// rows go with it and the estimates tied to it are untied, in the file and
// the cache; a deletion the file refuses brings them back.
#include "Cache/documentscache.h"
#include "DocMgr/docmgr.h"
#include "cachedstorage.h"
#include "logcapture.h"
#include "rightsmasks.h"

#include <QtTest>

namespace {

// The ids tie the fixture together: estimate 21 belongs to statement 10 and estimate 22 to
// statement 11, so deleting on one side can be checked against the other.
const qint64 kStatement = 10;
const qint64 kOtherStatement = 11;
const qint64 kTied = 21;
const qint64 kTiedElsewhere = 22;

QStringList fixture()
{
    const QString document = QStringLiteral("INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, "
                                            "status, cumul_statement_id) VALUES (%1, %2, %3, '%4', 0, 1, 0, %5)");
    // smet_id holds the statement and doc_id the estimate. %3 stands twice, so one arg() fills
    // both doc_id and project_item_id. Each arg() replaces the lowest marker still left, so the
    // order of the calls below matters.
    const QString row = QStringLiteral("INSERT INTO cumulative_statements (id, smet_id, doc_id, version, type, "
                                       "project_item_id, project_item_vers, type_version, col_number_main, "
                                       "col_number_secondary, is_show) VALUES (%1, %2, %3, %4, 1, %3, 1, %5, 1, 0, 1)");
    // Statement 10 gets two rows, versions 1 and 2 of the same estimate, and statement 11 gets
    // one: three rows in all.
    return {document.arg(1).arg(-1).arg(0).arg("Work").arg(0),
            document.arg(kStatement).arg(1).arg(35).arg("Statement").arg(0),
            document.arg(kOtherStatement).arg(1).arg(35).arg("Other").arg(0),
            document.arg(kTied).arg(1).arg(2).arg("Tied").arg(kStatement),
            document.arg(kTiedElsewhere).arg(1).arg(2).arg("Elsewhere").arg(kOtherStatement),
            row.arg(1).arg(kStatement).arg(kTied).arg(1).arg(0),
            row.arg(2).arg(kStatement).arg(kTied).arg(2).arg(1),
            row.arg(3).arg(kOtherStatement).arg(kTiedElsewhere).arg(1).arg(0)};
}

// Counts what the cache holds, to be set against the rows of the file. The list starts empty, so a
// statement the cache has no rows for counts as 0.
int cachedRows(qint64 statement)
{
    DocumentsCache::RowList rows;
    DocumentsCache::instance()->getCumulativeStatementColumns(statement, rows, true);
    return rows.size();
}

} // namespace

// init() stores the fixture again before each test and each data row, so every deletion starts
// from three rows and two tied estimates.
class TestDocMgrCumulative : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_storage.start()); }
    void cleanupTestCase() { m_storage.stop(); }
    void init() { QVERIFY(m_storage.reset(fixture())); }

    void deletion_data();
    void deletion();
    void refusedDeletionBringsRowsBack();

private:
    const StorageSchemaTestDb& db() const { return m_storage.db(); }
    CachedStorage m_storage;
};

void TestDocMgrCumulative::deletion_data()
{
    QTest::addColumn<qint64>("deleted");
    QTest::addColumn<QStringList>("rowsLeft"); // smet_id|doc_id of the stored rows
    QTest::addColumn<qint64>("tiedStatement"); // cumul_statement_id of the tied estimate after

    // Both rows of statement 10 go, the row of 11 stays, and estimate 21 is left with 0 as its
    // statement.
    QTest::newRow("statement") << kStatement << QStringList{"11|22"} << qint64(0);
    // Here an estimate is deleted and not a statement. All three rows stay, even the one that
    // names the deleted estimate 22, and 21 remains tied to 10.
    QTest::newRow("estimate of another kind") << kTiedElsewhere << QStringList{"10|21", "10|21", "11|22"}
                                              << kStatement;
}

void TestDocMgrCumulative::deletion()
{
    QFETCH(qint64, deleted);
    QFETCH(QStringList, rowsLeft);
    QFETCH(qint64, tiedStatement);
    QVERIFY(DocMgr::deleteDocumentTree({deleted}, RightsMaskTest::session(1, {0})));
    QCOMPARE(db().rows("SELECT smet_id, doc_id FROM cumulative_statements ORDER BY id"), rowsLeft);
    QCOMPARE(db().value(QStringLiteral("SELECT cumul_statement_id FROM documents WHERE id = %1").arg(kTied)).toLongLong(),
             tiedStatement);
    // The tie is kept in two places, so the cached record must show the same statement as the row
    // read above.
    QCOMPARE(CachedStorage::record(kTied).cumul_statement_id, tiedStatement);
    QCOMPARE(cachedRows(kStatement), deleted == kStatement ? 0 : 2);
    // Expected in both cases: the row of statement 11 survives the deletion of 10 and also that of
    // its own estimate 22.
    QCOMPARE(cachedRows(kOtherStatement), 1);
}

void TestDocMgrCumulative::refusedDeletionBringsRowsBack()
{
    // Refuses the deletion of statement rows, which the deletion of statement 10 needs, so the
    // whole call has to fail.
    QVERIFY(db().exec("CREATE TRIGGER refuse BEFORE DELETE ON cumulative_statements BEGIN SELECT RAISE(ABORT, 'no'); "
                      "END"));
    LogCapture log;
    QVERIFY(!DocMgr::deleteDocumentTree({kStatement}, RightsMaskTest::session(1, {0})));
    QCOMPARE(db().value("SELECT count(*) FROM cumulative_statements").toInt(), 3);
    // The cache is checked for everything the deletion would have changed: the statement itself,
    // its two rows and the tie of estimate 21.
    QVERIFY(CachedStorage::holds(kStatement));
    QCOMPARE(cachedRows(kStatement), 2);
    QCOMPARE(CachedStorage::record(kTied).cumul_statement_id, kStatement);
}

QTEST_GUILESS_MAIN(TestDocMgrCumulative)
#include "tst_docmgrcumulative.moc"
