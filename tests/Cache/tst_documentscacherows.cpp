// Rows of cumulative statements in the documents cache: the field update and
// search, the display order and the row lists, adding and removing rows.
#include "Cache/documentscache.h"

#include "recordids.h"
#include "storagedbfile.h"
#include "storagedocrows.h"

#include <QtTest>

#include <algorithm>

namespace {

using RowList = DocumentsCache::RowList;
using Row = QSharedPointer<CumulStatementInfo>;

// Both are added as statement documents in initTestCase. The ids 555 and 777 used in the tests
// belong to no document there.
const qint64 kStatement = 40;
const qint64 kOtherStatement = 41;

DocumentsCache* cache()
{
    return DocumentsCache::instance();
}

// A row of estimate doc in the statement; its key differs from another row
// of the same estimate only by version.
Row row(qint64 id, qint64 doc, qint8 type, qint8 typeVersion, qint16 main, qint16 secondary, qint8 shown = 1,
        qint16 version = 1)
{
    // The cache stores the shared pointer it is given, so a row may outlive the test that made it
    // and is freed through sharedDelete when the last holder lets go. The row always gets
    // kStatement as its smet_id; a row meant for another statement must have it changed.
    Row r(new CumulStatementInfo, &CumulStatementInfo::sharedDelete);
    r->id = id;
    r->smet_id = kStatement;
    r->doc_id = doc;
    r->type = type;
    r->type_version = typeVersion;
    r->col_number_main = main;
    r->col_number_secondary = secondary;
    r->is_show = shown;
    r->version = version;
    return r;
}

// The statement is removed before it is filled, because the cache is one for the whole run. This
// also unties the estimates of the previous test, so each test starts from its own rows.
void putStatement(const RowList& rows, qint64 statement = kStatement)
{
    cache()->removeCumulativeStatement(statement);
    for (const Row& r : rows)
        cache()->addCumulativeStatement(r, statement);
}

// The last argument false asks for the rows to display, in column order; true gives every row in
// id order, hidden ones included.
RowList displayed(qint64 statement = kStatement)
{
    RowList rows;
    cache()->getCumulativeStatementColumns(statement, rows, false);
    return rows;
}

// Statement -1 means a search through all statements.
RowList found(const QStringList& fields, const QVariantList& values, qint64 statement = kStatement)
{
    RowList rows;
    cache()->findCumulativeStatementRows(rows, fields, values, statement);
    return rows;
}

// Tells three cases apart: the id of the statement the estimate is tied to, 0 when it is tied to
// none, and -100 when the cache has no such document. The lock is held because getDocumentNoLock
// leaves that to its caller.
qint64 statementOf(qint64 estimate)
{
    DocumentsCache::DataLock lock;
    DocInfo document;
    return cache()->getDocumentNoLock(estimate, document) ? document.cumul_statement_id : -100;
}

} // namespace

// Lets a list of rows pass through QVariant as test data. The macro has to stand at global scope,
// after the unnamed namespace that holds the alias.
Q_DECLARE_METATYPE(RowList)

class TestDocumentsCacheRows : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void displayRows_data();
    void displayRows();
    void allRowsInIdOrder();
    void estimateRowsInStatement();
    void updateNames_data();
    void updateNames();
    void updateLeavesUnknownRowsAlone();
    void search_data();
    void search();
    void searchHandsOutCopies();
    void rowCopy();
    void numbersAndGroundings();
    void changedRows();
    void addStoresTheRowItself();
    void removeRows();
    void removeStatement();

private:
    StorageDbFile m_file;
};

void TestDocumentsCacheRows::initTestCase()
{
    using namespace StorageDocRows;
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    // These estimates must be in the cache for the tie between an estimate and its statement to be
    // visible, as the tie is kept in the document's record.
    for (qint64 id : {5, 6, 7})
        QVERIFY(addDocument(m_file.db(), id, -1, Estimate, QStringLiteral("estimate %1").arg(id)));
    QVERIFY(addDocument(m_file.db(), kStatement, -1, Statement, "statement"));
    QVERIFY(addDocument(m_file.db(), kOtherStatement, -1, Statement, "other"));
    QVERIFY(cache()->init(m_file.db().db()));
}

void TestDocumentsCacheRows::cleanupTestCase()
{
    m_file.remove();
}

void TestDocumentsCacheRows::displayRows_data()
{
    QTest::addColumn<RowList>("rows");
    QTest::addColumn<QList<qint64>>("shown");
    // These two rows are shared by several data rows as pointers, not copies, so the test function
    // must leave them unmodified. Their arguments end with main and secondary column: 0 and 9 for
    // the text, 1 and 5 for the current row.
    const Row text = row(1, 0, CumulStatementInfo::TextRow, 0, 0, 9);
    const Row current = row(2, 5, CumulStatementInfo::Project, 0, 1, 5);
    // Type version 0 marks the current row, -1 the changed one. Both have version 1 here and so
    // the same key, and the changed row is not displayed beside its equal.
    QTest::newRow("changed row like the current one") << RowList{text, current, row(3, 5, 1, -1, 1, 2)}
                                                      << QList<qint64>{1, 2};
    // Version 2 makes the key differ, so both are displayed. Row 3 comes before row 2: both have
    // main column 1, and secondary column 2 goes before 5.
    QTest::newRow("changed row unlike it") << RowList{text, current, row(3, 5, 1, -1, 1, 2, 1, 2)}
                                           << QList<qint64>{1, 3, 2};
    QTest::newRow("changed row unlike it, hidden") << RowList{text, current, row(3, 5, 1, -1, 1, 2, 0, 2)}
                                                   << QList<qint64>{1, 2};
    // A hidden current row does not suppress the changed row with the same key, so row 3 takes its
    // place.
    QTest::newRow("hidden current row") << RowList{text, row(2, 5, 1, 0, 1, 5, 0), row(3, 5, 1, -1, 1, 2)}
                                        << QList<qint64>{1, 3};
    QTest::newRow("other estimate's current row") << RowList{row(2, 6, 1, 0, 1, 5), row(3, 5, 1, -1, 1, 2)}
                                                  << QList<qint64>{3, 2};
    // Type version 2 is neither current nor changed. The row is marked as shown and still does not
    // appear.
    QTest::newRow("other states never") << RowList{text, row(4, 5, 1, 2, 0, 1)} << QList<qint64>{1};
    QTest::newRow("hidden text row still") << RowList{row(1, 0, CumulStatementInfo::TextRow, 0, 0, 9, 0)}
                                           << QList<qint64>{1};
    // The main column is compared before the secondary one: row 3 has 0 and 9 and leads, then 1
    // and 2, then 1 and 5.
    QTest::newRow("column order") << RowList{row(1, 5, 1, 0, 1, 5), row(2, 6, 1, 0, 1, 2), row(3, 7, 1, 0, 0, 9)}
                                  << QList<qint64>{3, 2, 1};
}

void TestDocumentsCacheRows::displayRows()
{
    QFETCH(RowList, rows);
    QFETCH(QList<qint64>, shown);
    putStatement(rows);
    QCOMPARE(idsOf(displayed()), shown);
}

void TestDocumentsCacheRows::allRowsInIdOrder()
{
    // Added out of order, with a hidden row and one of type version 2, both of which the display
    // list would leave out.
    putStatement({row(3, 5, 1, 2, 0, 1), row(1, 0, 4, 0, 5, 5), row(2, 5, 1, 0, 1, 1, 0)});
    RowList rows;
    cache()->getCumulativeStatementColumns(kStatement, rows, true);
    QCOMPARE(idsOf(rows), (QList<qint64>{1, 2, 3}));
    // Cleared first, so that an empty list proves the unknown statement has added nothing.
    rows.clear();
    cache()->getCumulativeStatementColumns(555, rows, true);
    QVERIFY(rows.isEmpty());
}

void TestDocumentsCacheRows::estimateRowsInStatement()
{
    // Row 2 equals the current row 1 in its key and is dropped, row 3 differs by version 2 and
    // stays, row 4 belongs to another estimate. Hidden row 5 stays as well. By main column 0, 1, 2
    // the answer is 5, 3, 1.
    putStatement({row(1, 5, 1, 0, 2, 1), row(2, 5, 1, -1, 2, 1), row(3, 5, 1, -1, 1, 1, 1, 2), row(4, 6, 1, 0, 0, 1),
                  row(5, 5, 1, 0, 0, 3, 0)});
    RowList rows;
    cache()->getEstimateRowsInStatement(rows, 5, kStatement);
    // The current rows, shown or not, and the changed row unlike them.
    QCOMPARE(idsOf(rows), (QList<qint64>{5, 3, 1}));
}

void TestDocumentsCacheRows::updateNames_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("read");
    QTest::newRow("project number") << "prj_est_number" << QVariant("П-1") << "П-1";
    // Updating and searching know the project number under different names. The name used for
    // searching changes nothing here, so the field reads back empty.
    QTest::newRow("search name of the project number") << "prj_estimate_number" << QVariant("П-1") << "";
    QTest::newRow("grounding") << "grounding" << QVariant("осн") << "осн";
    QTest::newRow("norm cost") << "norm_est_cost" << QVariant("12.5") << "12.5";
    QTest::newRow("id is not changed") << "id" << QVariant(99) << "1";
    // The type is kept in eight bits: 258 is 256 + 2, and 2 is left.
    QTest::newRow("type narrowed") << "type" << QVariant(258) << "2";
    QTest::newRow("points") << "prj_num_points" << QVariant("7") << "7";
}

void TestDocumentsCacheRows::updateNames()
{
    QFETCH(QString, field);
    QFETCH(QVariant, value);
    QFETCH(QString, read);
    putStatement({row(1, 5, 1, 0, 0, 1)});
    cache()->updateCumulativeStatement({field}, {value}, 1, -1);
    CumulStatementInfo stored;
    cache()->getCumulativeStatementRow(stored, 1, kStatement);
    // Both names of the project number lead to the same member, so the empty result expected for
    // the search name shows that nothing was written, not that the name is missing from this map.
    const QMap<QString, QString> fields{{"prj_est_number", stored.project_estimate_number},
                                        {"prj_estimate_number", stored.project_estimate_number},
                                        {"grounding", stored.grounding},
                                        {"norm_est_cost", stored.norm_estimate_cost},
                                        {"id", QString::number(stored.id)},
                                        {"type", QString::number(stored.type)},
                                        {"prj_num_points", QString::number(stored.project_number_points)}};
    QCOMPARE(fields.value(field), read);
}

void TestDocumentsCacheRows::updateLeavesUnknownRowsAlone()
{
    putStatement({row(1, 5, 1, 0, 0, 1)});
    // Two fields with one value: when the lists differ in length nothing is written, not even the
    // first pair.
    cache()->updateCumulativeStatement({"grounding", "remarks"}, {"a"}, 1, kStatement);
    cache()->updateCumulativeStatement({"grounding"}, {"b"}, 999, -1);
    // Row 1 exists, but not in statement 777. The update must neither fall back to the row of
    // statement 40 nor create an entry for 777, which is checked below.
    cache()->updateCumulativeStatement({"grounding"}, {"c"}, 1, 777);
    CumulStatementInfo stored;
    cache()->getCumulativeStatementRow(stored, 1, kStatement);
    QVERIFY(stored.grounding.isEmpty());
    RowList rows;
    cache()->getCumulativeStatementColumns(777, rows, true);
    QVERIFY(rows.isEmpty());
    QVERIFY(!cache()->hasCumulativeStatementChanges(777));
}

void TestDocumentsCacheRows::search_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<qint64>("statement");
    QTest::addColumn<QList<qint64>>("ids");
    QTest::newRow("search name") << QStringList{"prj_estimate_number"} << QVariantList{"П-1"} << kStatement
                                 << QList<qint64>{1};
    QTest::newRow("update name finds nothing") << QStringList{"prj_est_number"} << QVariantList{"П-1"} << kStatement
                                               << QList<qint64>{};
    QTest::newRow("by id") << QStringList{"id"} << QVariantList{2} << kStatement << QList<qint64>{2};
    QTest::newRow("changed rows by sign") << QStringList{"type_version"} << QVariantList{-1} << kStatement
                                          << QList<qint64>{2};
    // The conditions are joined by "and": both rows belong to estimate 5, but row 2 has type
    // version -1.
    QTest::newRow("two fields") << QStringList{"doc_id", "type_version"} << QVariantList{5, 0} << kStatement
                                << QList<qint64>{1};
    // With no condition each row matches, whereas lists of different lengths, tried below, match
    // none.
    QTest::newRow("empty lists: all rows") << QStringList{} << QVariantList{} << kStatement
                                           << QList<qint64>{1, 2};
    QTest::newRow("every statement") << QStringList{"doc_id"} << QVariantList{5} << qint64(-1)
                                     << QList<qint64>{1, 2, 10};
    QTest::newRow("unknown name") << QStringList{"nonsense"} << QVariantList{1} << kStatement << QList<qint64>{};
    QTest::newRow("lists of other lengths") << QStringList{"id", "doc_id"} << QVariantList{1} << kStatement
                                            << QList<qint64>{};
    QTest::newRow("case counts") << QStringList{"grounding"} << QVariantList{"ОСН"} << kStatement
                                 << QList<qint64>{};
}

void TestDocumentsCacheRows::search()
{
    QFETCH(QStringList, fields);
    QFETCH(QVariantList, values);
    QFETCH(qint64, statement);
    QFETCH(QList<qint64>, ids);
    const Row first = row(1, 5, 1, 0, 0, 1);
    first->project_estimate_number = "П-1";
    first->grounding = "осн";
    putStatement({first, row(2, 5, 1, -1, 0, 2)});
    Row other = row(10, 5, 1, 0, 0, 1);
    // row() has set kStatement, so the owner is corrected before the row goes into the other
    // statement.
    other->smet_id = kOtherStatement;
    putStatement({other}, kOtherStatement);
    QList<qint64> foundIds = idsOf(found(fields, values, statement));
    // Sorted because the order of found rows is not part of the check.
    std::sort(foundIds.begin(), foundIds.end());
    QCOMPARE(foundIds, ids);
    // numbersAndGroundings asks without a statement id, so a row left here would appear in its
    // list.
    cache()->removeCumulativeStatement(kOtherStatement);
}

void TestDocumentsCacheRows::searchHandsOutCopies()
{
    putStatement({row(1, 5, 1, 0, 0, 1), row(2, 5, 1, -1, 0, 2)});
    const RowList rows = found({}, {});
    // The row found is a copy, so this change must not reach the cache. Adding works the other
    // way: the row handed in is the one stored, as addStoresTheRowItself shows.
    rows.first()->grounding = "changed outside";
    CumulStatementInfo stored;
    cache()->getCumulativeStatementRow(stored, 1, kStatement);
    QVERIFY(stored.grounding.isEmpty());
    QVERIFY(cache()->hasCumulativeStatementChanges(kStatement));
    // The flag and a search for type version -1 must give the same answer about changed rows.
    QCOMPARE(found({"type_version"}, {-1}).isEmpty(), !cache()->hasCumulativeStatementChanges(kStatement));
}

void TestDocumentsCacheRows::rowCopy()
{
    putStatement({row(1, 5, 1, 0, 0, 1), row(2, 6, 2, 0, 0, 2)});
    CumulStatementInfo stored;
    cache()->getCumulativeStatementRow(stored, 2, -1);
    QCOMPARE(stored.doc_id, qint64(6));
    CumulStatementInfo untouched;
    untouched.remarks = "mine";
    cache()->getCumulativeStatementRow(untouched, 3, -1);
    // Row 1 exists in kStatement but is asked for in the other statement, and row 3 exists
    // nowhere. In both cases the output record is left as it was, so a caller has to recognise a
    // miss by its own initial values.
    cache()->getCumulativeStatementRow(untouched, 1, kOtherStatement);
    QCOMPARE(untouched.remarks, QStringLiteral("mine"));
    QCOMPARE(untouched.smet_id, qint64(0));
}

void TestDocumentsCacheRows::numbersAndGroundings()
{
    Row project = row(1, 5, CumulStatementInfo::Project, 0, 0, 1);
    project->project_estimate_number = "П-1";
    project->grounding = "о1";
    Row normative = row(2, 6, CumulStatementInfo::Normative, 0, 0, 2);
    // Both numbers are filled to show which one counts: a normative row is known by its normative
    // number, a project row by its project number.
    normative->norm_est_number = "Н-2";
    normative->project_estimate_number = "П-2";
    normative->grounding = "о2";
    Row changed = row(3, 5, CumulStatementInfo::Project, -1, 0, 3);
    changed->project_estimate_number = "П-3";
    changed->grounding = "о3";
    Row text = row(4, 0, CumulStatementInfo::TextRow, 0, 0, 4);
    text->grounding = "о4";
    putStatement({project, normative, changed, text});

    QVERIFY(cache()->hasCumulativeStatementRow("о1", "П-1"));
    QVERIFY(cache()->hasCumulativeStatementRow("о2", "Н-2"));
    QVERIFY(!cache()->hasCumulativeStatementRow("о2", "П-2"));
    // A changed row, type version -1, does not make its numbers count as used.
    QVERIFY(!cache()->hasCumulativeStatementRow("о3", "П-3"));
    // The text row is not found by this check, yet the list below contains its grounding with an
    // empty number.
    QVERIFY(!cache()->hasCumulativeStatementRow("о4", ""));
    QList<QPair<QString, QString>> numbers;
    cache()->getCumulativeStatementNumbers(numbers);
    std::sort(numbers.begin(), numbers.end());
    QCOMPARE(numbers, (QList<QPair<QString, QString>>{{"", "о4"}, {"Н-2", "о2"}, {"П-1", "о1"}}));
}

void TestDocumentsCacheRows::changedRows()
{
    // Row 2 has type version -1 too, but text rows are not reported as changed.
    putStatement({row(1, 5, 1, -1, 0, 1), row(2, 0, CumulStatementInfo::TextRow, -1, 0, 2), row(3, 5, 1, 0, 0, 3)});
    QCOMPARE(idsOf(cache()->getChangedCumulativeStatementRows(kStatement)), QList<qint64>{1});
    QVERIFY(cache()->getChangedCumulativeStatementRows(555).isEmpty());
}

void TestDocumentsCacheRows::addStoresTheRowItself()
{
    putStatement({});
    QCOMPARE(statementOf(5), qint64(0));
    const Row added = row(1, 5, 1, 0, 0, 1);
    cache()->addCumulativeStatement(added, kStatement);
    QCOMPARE(statementOf(5), kStatement);
    added->remarks = "through the shared row";
    CumulStatementInfo stored;
    cache()->getCumulativeStatementRow(stored, 1, kStatement);
    QCOMPARE(stored.remarks, QStringLiteral("through the shared row"));

    // Same id, other estimate: the new row replaces the stored one instead of standing beside it.
    cache()->addCumulativeStatement(row(1, 6, 2, 0, 0, 1), kStatement);
    cache()->getCumulativeStatementRow(stored, 1, kStatement);
    QCOMPARE(stored.doc_id, qint64(6));
    // An estimate the cache does not hold gets no record.
    cache()->addCumulativeStatement(row(2, 555, 1, 0, 0, 2), kStatement);
    QCOMPARE(statementOf(555), qint64(-100));
}

void TestDocumentsCacheRows::removeRows()
{
    putStatement({row(1, 5, 1, 0, 0, 1), row(2, 5, 1, -1, 0, 2), row(3, 6, 1, 0, 0, 3)});
    // The unknown id 99 comes first, and rows 1 and 3 after it are not removed either: three rows
    // remain. In the next call 1 stands before 99 and is removed, so the order of the ids matters.
    cache()->removeCumulativeStatementRows({99, 1, 3}, -1);
    RowList rows;
    cache()->getCumulativeStatementColumns(kStatement, rows, true);
    QCOMPARE(rows.size(), 3);

    cache()->removeCumulativeStatementRows({1, 99}, -1);
    rows.clear();
    cache()->getCumulativeStatementColumns(kStatement, rows, true);
    QCOMPARE(idsOf(rows), (QList<qint64>{2, 3}));
    // The estimate stays tied while a row of it is left in the statement;
    // its last row gone unties it.
    QCOMPARE(statementOf(5), kStatement);
    QCOMPARE(statementOf(6), kStatement);
    // Row 2, a changed row, was the last one of estimate 5 and had kept it tied. Estimate 6 still
    // has row 3.
    cache()->removeCumulativeStatementRows({2}, kStatement);
    QCOMPARE(statementOf(5), qint64(0));
    QCOMPARE(statementOf(6), kStatement);
}

void TestDocumentsCacheRows::removeStatement()
{
    // The row of the unknown estimate 555 stands between the two known ones: the removal has to
    // pass over it and untie estimate 6 as well, without making a record for 555.
    putStatement({row(1, 5, 1, 0, 0, 1), row(2, 555, 1, 0, 0, 2), row(3, 6, 1, 0, 0, 3)});
    cache()->removeCumulativeStatement(kStatement);
    QCOMPARE(statementOf(5), qint64(0));
    QCOMPARE(statementOf(6), qint64(0));
    QCOMPARE(statementOf(555), qint64(-100));
    QVERIFY(displayed().isEmpty());
}

QTEST_GUILESS_MAIN(TestDocumentsCacheRows)
#include "tst_documentscacherows.moc"
