// The documents of a storage database made by our schema as the document
// manager loads them for the documents cache.
#include "Cache/docattrscache.h"
#include "DocMgr/docmgr.h"

#include "logcapture.h"
#include "recordids.h"
#include "storagedbfile.h"
#include "storagedocrows.h"

#include <QtTest>

#include <algorithm>

namespace {

using namespace StorageDocRows;

// Keying by id lets a test check a document without knowing its place in the list. A repeated id
// overwrites the entry before it, so a plan with several data rows would shrink to its last one
// here.
QHash<qint64, DocInfo> byId(const QList<DocInfo>& documents)
{
    QHash<qint64, DocInfo> map;
    for (const DocInfo& document : documents)
        map.insert(document.id, document);
    return map;
}

// Takes its list by value and sorts that copy. QHash hands out its keys in no fixed order, so they
// need sorting before a comparison with a written list.
QList<qint64> sorted(QList<qint64> ids)
{
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

// Qt Test runs initTestCase() once, then init() and cleanup() around each test function and each
// of its data rows. Tests therefore start from a renewed database and may store the same ids, or
// break tables, without disturbing one another.
class TestDocMgr : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void columnsOfADocument();
    void kindsLeftOutOrTrimmed();
    void textsAsReadInEveryRow_data();
    void textsAsReadInEveryRow();
    void buildingsAndPlansComeWithTheirData();
    void lastApprovalRowDecides();
    void pagingLosesAndDoublesNothing();
    void emptyTable();
    void failures_data();
    void failures();
    void containsSameCumulRowComparesTheKey();

private:
    // Goes through the connection of the current database file, so it sees what the test has
    // stored so far. Leave ok out where the content checks alone would reveal a failed load.
    QList<DocInfo> load(bool* ok = nullptr) { return DocMgr::loadAllDocuments(m_file.db().db(), ok); }

    // Shared by all tests: built once, renewed before a test and removed after it. Rows a test
    // stores don't outlive that test.
    StorageDbFile m_file;
};

// A failure here makes Qt Test skip the test functions, as none of them could work without the
// built file.
void TestDocMgr::initTestCase()
{
    QVERIFY(m_file.build());
}

void TestDocMgr::init()
{
    // Renewal has to come first, because the attribute cache is then filled from the connection of
    // the renewed database.
    QVERIFY(m_file.renew());
    // No attribute values left over from the test before.
    QVERIFY(DocAttrsCache::instance()->init(m_file.db().db()));
}

void TestDocMgr::cleanup()
{
    m_file.remove();
}

// Stores one row with a distinct value in nearly each column and compares the loaded fields one by
// one, so a column read into the wrong field shows up. Some values change on the way: the name
// loses its outer blanks and the inner run of spaces and tab becomes one space, the description is
// trimmed, and the decimal comma in smeta_indicators becomes a point, "1,5##2" to "1.5##2".
void TestDocMgr::columnsOfADocument()
{
    QVERIFY(addDocument(m_file.db(), 7, 3, Estimate, "  Смета \t  №1 ",
                        {{"extension", "xls"},
                         {"code", "К-7"},
                         {"owner", 12},
                         {"desc", "  описание  "},
                         {"parent_perm", 0},
                         {"status", 5},
                         {"status_comment", "замечания"},
                         {"status_date", "20240301"},
                         {"status_date_finish", "20240315"},
                         {"checker_id", 13},
                         {"responsible_id", 14},
                         {"password", "d41d8"},
                         {"sum", "1500.5"},
                         {"date_changed", "20240312100000"},
                         {"rows", 42},
                         {"id_vid", 3},
                         {"cumul_statement_id", 90},
                         {"cumul_statement_connect_doc_id", qlonglong(5000000000)},
                         {"cumul_statement_connect_vers", 2},
                         {"smeta_indicators", "1,5##2"},
                         {"info_widgets_state", "w"}}));
    // Starts as false, so the check below passes only if the load itself reports success.
    bool ok = false;
    const QList<DocInfo> loaded = load(&ok);
    QVERIFY(ok);
    QCOMPARE(loaded.size(), 1);
    const DocInfo& d = loaded.first();
    // QCOMPARE wants the same type on both sides, hence the casts. They also pin the width of a
    // field: changing its type in DocInfo stops this test from compiling until the cast follows.
    QCOMPARE(d.id, qint64(7));
    QCOMPARE(d.parent_id, qint64(3));
    QCOMPARE(int(d.type), Estimate);
    QCOMPARE(d.name, QStringLiteral("Смета №1"));
    QCOMPARE(d.extension, QStringLiteral("xls"));
    QCOMPARE(d.code, QStringLiteral("К-7"));
    QCOMPARE(d.owner, qint64(12));
    // The date isn't among the values given above; it is filled in when the row is added. Changing
    // what gets filled in there breaks this line.
    QCOMPARE(d.date, QStringLiteral("20240311094500"));
    QCOMPARE(d.desc, QStringLiteral("описание"));
    QVERIFY(!d.parent_perm);
    QCOMPARE(d.status, qint64(5));
    QCOMPARE(d.status_comment, QStringLiteral("замечания"));
    QCOMPARE(d.status_date, QStringLiteral("20240301"));
    // One stored column, status_date, feeds both this field and the one before it.
    QCOMPARE(d.status_date_stored, QStringLiteral("20240301"));
    QCOMPARE(d.status_date_finish, QStringLiteral("20240315"));
    QCOMPARE(d.checker_id, qint64(13));
    QCOMPARE(d.responsible_id, qint64(14));
    QCOMPARE(d.password, QStringLiteral("d41d8"));
    // The column sum arrives in doc_sum as text, exactly as stored, with no conversion to a
    // number.
    QCOMPARE(d.doc_sum, QStringLiteral("1500.5"));
    QCOMPARE(d.date_changed, QStringLiteral("20240312100000"));
    QCOMPARE(d.rows, qint16(42));
    QCOMPARE(d.id_vid, qint64(3));
    QCOMPARE(d.cumul_statement_id, qint64(90));
    // An id: read whole, never cut to 32 bits.
    QCOMPARE(d.cumul_statement_connect_doc_id, qint64(5000000000));
    QCOMPARE(d.cumul_statement_connect_vers, qint16(2));
    QCOMPARE(d.smeta_indicators, QStringLiteral("1.5##2"));
    QCOMPARE(d.info_widgets_state, QStringLiteral("w"));
    // Not in an approval.
    QCOMPARE(d.is_agree, qint8(1));
    QVERIFY(!d.start_agree);
    QCOMPARE(d.stage_agree, qint16(-1));
}

// Stores six rows and expects three back: the folder 1, the bare folder 2 and the document 5. The
// conclusion and the message file are left out by their kind, the row with id 0 by its id.
void TestDocMgr::kindsLeftOutOrTrimmed()
{
    const StorageSchemaTestDb& db = m_file.db();
    QVERIFY(addDocument(db, 1, -1, Folder, "f"));
    QVERIFY(addDocument(db, 2, 1, BareFolder, "attachments", {{"sum", "99"}}));
    QVERIFY(addDocument(db, 3, 1, Conclusion, "conclusion"));
    QVERIFY(addDocument(db, 4, 1, MessageFile, "file"));
    // A Document like number 5 below, which does load, so the id 0 alone is what keeps this row
    // out. It is reported in the log as well.
    QVERIFY(addDocument(db, 0, 1, Document, "zero"));
    QVERIFY(addDocument(db, 5, 1, Document, "plain", {{"sum", "10"}}));
    // Documents 2 and 5 both get a value for attribute 1. The empty map expected for document 2
    // thus comes from its kind and not from a lack of stored values.
    QVERIFY(db.execAll({"INSERT INTO doc_attributes (id, name, type, doc_types) VALUES (1, 'a', 0, '1;8;')",
                        "INSERT INTO doc_attr_values VALUES (2, 1, 'x')",
                        "INSERT INTO doc_attr_values VALUES (5, 1, 'y')"}));
    // The cache was filled in init(), before these attribute rows existed, so it has to be filled
    // again ahead of the load.
    QVERIFY(DocAttrsCache::instance()->init(db.db()));

    // Has to exist before the load, or the message about id 0 would go by uncounted.
    LogCapture log;
    const QHash<qint64, DocInfo> loaded = byId(load());
    // Comes before the lookups below for a reason: on a const QHash, [] returns a default DocInfo
    // for an absent id, and its empty fields could pass the checks for document 2.
    QCOMPARE(sorted(loaded.keys()), (QList<qint64>{1, 2, 5}));
    QCOMPARE(log.errorCount("invalid doc id! 0"), 1);
    QVERIFY(loaded[2].doc_sum.isEmpty());
    QVERIFY(loaded[2].attr_values.isEmpty());
    QCOMPARE(loaded[5].doc_sum, QStringLiteral("10"));
    QCOMPARE(loaded[5].attr_values, (QMap<qint64, QString>{{1, "y"}}));
}

// Names are simplified, and a text that repeats in a column is shared from
// row to row: every row still reads what its own columns hold, also where a
// text equals the one of the row before or of another column.
void TestDocMgr::textsAsReadInEveryRow_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("extensions");
    // The extension repeats, changes and then returns to the earlier text, so both a run of equal
    // texts and a text seen further back are covered.
    QTest::newRow("nothing to simplify") << QStringList{"plain", "a b c", "Документ 1", "x"}
                                         << QStringList{"xls", "xls", "doc", "xls"};
    QTest::newRow("spaces around and inside")
        << QStringList{" lead", "trail ", "two  spaces", "  both  ends  "} << QStringList{"", "doc", "", "doc"};
    // Tab, line break and no-break space (0xa0) all count as white space for simplified(). The
    // text "tab\there" is used as a name and as an extension: the name must read "tab here", while
    // the extension keeps its tab.
    QTest::newRow("other white space")
        << QStringList{"tab\there", "line\nbreak", QString("no") + QChar(0xa0) + "break", "\t"}
        << QStringList{"lead", "lead", "tab\there", "lead"};
    // The first two names and the last one end up empty, while "a" stands both as a name and as
    // the extension of all four rows.
    QTest::newRow("only spaces") << QStringList{" ", "  ", "a", ""} << QStringList{"a", "a", "a", "a"};
}

void TestDocMgr::textsAsReadInEveryRow()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, extensions);
    const StorageSchemaTestDb& db = m_file.db();
    // The description of a row is the extension of the row before it. For the first row, value(-1)
    // is out of range and gives an empty string. With the extensions xls, xls, doc, xls the
    // descriptions are empty, xls, xls, doc, so the second row holds the same text in both
    // columns.
    for (int i = 0; i < names.size(); ++i)
        QVERIFY(addDocument(db, i + 1, -1, Document, names.at(i),
                            {{"extension", extensions.at(i)}, {"desc", extensions.value(i - 1)}}));

    const QList<DocInfo> loaded = load();
    QCOMPARE(loaded.size(), names.size());
    // Matching by index relies on the documents coming back in id order, where position i holds id
    // i + 1.
    for (int i = 0; i < names.size(); ++i) {
        QCOMPARE(loaded.at(i).name, names.at(i).simplified());
        QCOMPARE(loaded.at(i).extension, extensions.at(i));
        QCOMPARE(loaded.at(i).desc, extensions.value(i - 1).trimmed());
    }
}

// A building or plan is loaded together with its data row. Building 3 has none and doesn't appear
// in the result, while plan 4 has two and appears twice.
void TestDocMgr::buildingsAndPlansComeWithTheirData()
{
    const StorageSchemaTestDb& db = m_file.db();
    QVERIFY(addDocument(db, 1, -1, Folder, "f"));
    QVERIFY(addDocument(db, 2, 1, Building, "with data"));
    QVERIFY(addDocument(db, 3, 1, Building, "without data"));
    QVERIFY(addDocument(db, 4, 1, Plan, "two rows"));
    QVERIFY(db.insertRow("buildings_data", {{"doc_id", 2},
                                            {"region", "Север"},
                                            {"adress", "ул. 1"},
                                            {"is_active", 0},
                                            {"cur_stage", "3"},
                                            {"year_start", "2020"},
                                            {"year_finish", "2025"},
                                            {"investor", "i"},
                                            {"customer", "c"},
                                            {"our_org", "o"},
                                            {"technadzor", "t"},
                                            {"contractors", "k"},
                                            {"designers", "d"},
                                            {"build_state", "2"}}));
    QVERIFY(db.insertRow("plans_data", {{"doc_id", 4},
                                        {"plan_id", 3},
                                        {"fact_id", 4},
                                        {"header", "h"},
                                        {"object", "o"},
                                        {"region", "r"},
                                        {"adress", "a"},
                                        {"cur_stage", "2"},
                                        {"start_date_plan", "sp"},
                                        {"start_date_fact", "sf"},
                                        {"finish_date_plan", "fp"},
                                        {"finish_date_fact", "ff"},
                                        {"prognos_date", "pd"},
                                        {"cost_dog", "10.5"},
                                        {"cost_plan", "20"},
                                        {"completed", "0.25"},
                                        {"rent_dog_fact", "1.5"},
                                        {"rent_plan_fact", "2.5"},
                                        {"percent_plan", "30"},
                                        {"percent_fact", "40"},
                                        {"contractors", "k"},
                                        {"plan_state", "1"}}));
    // Sets just the header, enough to tell this row from the first one of the same plan.
    QVERIFY(db.insertRow("plans_data", {{"doc_id", 4}, {"header", "second"}}));

    const QList<DocInfo> loaded = load();
    // Plain documents first, then buildings, then plans, once per data row.
    QCOMPARE(idsOf(loaded), (QList<qint64>{1, 2, 4, 4}));
    // Position 1 is building 2; positions 2 and 3 are the two rows of plan 4. The order check
    // above makes these fixed positions valid.
    const DocBuildingInfo& b = loaded.at(1).building.get();
    QCOMPARE(b.region, QStringLiteral("Север"));
    QCOMPARE(b.adress, QStringLiteral("ул. 1"));
    QVERIFY(!b.is_active);
    QCOMPARE(b.cur_stage, qint16(3));
    QCOMPARE(b.year_start, QStringLiteral("2020"));
    QCOMPARE(b.year_finish, QStringLiteral("2025"));
    // Joined in this order, the one-letter values spell "icotkd". Two swapped columns or an empty
    // one would change the text, so one comparison covers six fields.
    QCOMPARE(b.investor + b.customer + b.our_org + b.technadzor + b.contractors + b.designers,
             QStringLiteral("icotkd"));
    QCOMPARE(b.build_state, qint8(2));
    // Several fields are named differently from their columns: plan_id goes to plan_version,
    // fact_id to fact_version, prognos_date to prognosis_date, completed to complited,
    // rent_dog_fact to rent_dog and rent_plan_fact to rent_plan.
    const DocPlanInfo& p = loaded.at(2).plan.get();
    QCOMPARE(p.plan_version, qint16(3));
    QCOMPARE(p.fact_version, qint16(4));
    QCOMPARE(p.header + p.object + p.region + p.adress, QStringLiteral("hora"));
    QCOMPARE(p.cur_stage, qint16(2));
    QCOMPARE(p.start_date_plan + p.start_date_fact + p.finish_date_plan + p.finish_date_fact + p.prognosis_date,
             QStringLiteral("spsffpffpd"));
    QCOMPARE(p.cost_dog, 10.5);
    QCOMPARE(p.cost_plan, 20.0);
    QCOMPARE(p.complited, 0.25);
    QCOMPARE(p.rent_dog, 1.5);
    QCOMPARE(p.rent_plan, 2.5);
    QCOMPARE(p.percent_plan + p.percent_fact, QStringLiteral("3040"));
    QCOMPARE(p.contractors, QStringLiteral("k"));
    QCOMPARE(p.plan_state, qint8(1));
    // The second entry has its own plan data but repeats the document's own columns, such as the
    // name.
    QCOMPARE(loaded.at(3).plan->header, QStringLiteral("second"));
    QCOMPARE(loaded.at(3).name, QStringLiteral("two rows"));
}

void TestDocMgr::lastApprovalRowDecides()
{
    const StorageSchemaTestDb& db = m_file.db();
    QVERIFY(addDocument(db, 1, -1, Document, "in approval"));
    QVERIFY(addDocument(db, 2, -1, Document, "not"));
    // Of the two rows for document 1, the later one wins: stage 2 and user 9 are expected, not 1
    // and 8. Document 2 has no row and keeps the defaults, false and -1.
    QVERIFY(db.execAll({"INSERT INTO doc_agree_check VALUES (1, 5, 1, 8)",
                        "INSERT INTO doc_agree_check VALUES (1, 6, 2, 9)"}));
    const QHash<qint64, DocInfo> loaded = byId(load());
    QCOMPARE(loaded[1].is_agree, qint8(1));
    QVERIFY(loaded[1].start_agree);
    QCOMPARE(loaded[1].stage_agree, qint16(2));
    QCOMPARE(loaded[1].user_start_agree_id, qint64(9));
    QVERIFY(!loaded[2].start_agree);
    QCOMPARE(loaded[2].stage_agree, qint16(-1));
    QCOMPARE(loaded[2].user_start_agree_id, qint64(-1));
}

// Two full pages and part of a third, stored out of id order.
void TestDocMgr::pagingLosesAndDoublesNothing()
{
    const StorageSchemaTestDb& db = m_file.db();
    // One transaction around more than 200000 inserts spares a commit per row.
    QVERIFY(db.exec("BEGIN"));
    // The arguments are the first id and the number of rows: this adds 100001 to 200005, the next
    // call 1 to 100000. Storing the higher range first means the order has to come from the load.
    QVERIFY(addManyDocuments(db, 100001, 100005));
    QVERIFY(addManyDocuments(db, 1, 100000));
    // Too large for 32 bits, and far away from the other ids, so paging must cope with a wide gap
    // as well.
    QVERIFY(addDocument(db, 8000000000, -1, Document, "large id"));
    QVERIFY(db.exec("COMMIT"));

    bool ok = false;
    const QList<DocInfo> loaded = load(&ok);
    QVERIFY(ok);
    QCOMPARE(loaded.size(), 200006);
    const QList<qint64> ids = idsOf(loaded);
    // is_sorted accepts equal neighbours, so the next line rules out doubles separately. With ids
    // rising strictly from 1, finding 200005 at index 200004 proves that no id in between was
    // lost.
    QVERIFY(std::is_sorted(ids.cbegin(), ids.cend()));
    QVERIFY(std::adjacent_find(ids.cbegin(), ids.cend()) == ids.cend());
    QCOMPARE(ids.first(), qint64(1));
    QCOMPARE(ids.at(200004), qint64(200005));
    QCOMPARE(ids.last(), qint64(8000000000));
}

// An empty result with ok set to true is how a caller tells a database without documents from a
// failed load.
void TestDocMgr::emptyTable()
{
    bool ok = false;
    QVERIFY(load(&ok).isEmpty());
    QVERIFY(ok);
}

void TestDocMgr::failures_data()
{
    // Holds the statement that breaks the database before the load. The empty string selects the
    // case with a null connection instead.
    QTest::addColumn<QString>("breaking");
    QTest::newRow("no connection") << QString();
    QTest::newRow("documents") << "ALTER TABLE documents RENAME TO gone";
    QTest::newRow("buildings") << "DROP TABLE buildings_data";
    QTest::newRow("plans") << "DROP TABLE plans_data";
    QTest::newRow("approvals") << "DROP TABLE doc_agree_check";
}

void TestDocMgr::failures()
{
    QFETCH(QString, breaking);
    // Stored before anything is broken, since the insert itself needs the documents table.
    QVERIFY(addDocument(m_file.db(), 1, -1, Document, "d"));
    LogCapture log;
    // Starts as true, the opposite of what is expected, so the load has to clear it.
    bool ok = true;
    if (breaking.isEmpty()) {
        QVERIFY(DocMgr::loadAllDocuments(nullptr, &ok).isEmpty());
        QCOMPARE(log.errorCount("db is null"), 1);
    } else {
        // The broken table must turn up both as a logged database error and as ok set to false,
        // even where just a side table is gone. The list returned in this branch isn't checked.
        QVERIFY(m_file.db().exec(breaking));
        load(&ok);
        QVERIFY(log.errorCount(":DB_Err: ") > 0);
    }
    QVERIFY(!ok);
}

// Differences in type_version and name_works still count as the same row, while project_item_vers
// 7 against 6 makes it another one. An empty list contains no match.
void TestDocMgr::containsSameCumulRowComparesTheKey()
{
    CumulStatementInfo stored;
    stored.smet_id = 1;
    stored.doc_id = 2;
    stored.version = 3;
    stored.type = CumulStatementInfo::Project;
    stored.project_item_id = 5;
    stored.project_item_vers = 6;
    CumulStatementInfo same = stored;
    same.type_version = -1;
    same.name_works = "other text";
    CumulStatementInfo otherItemVersion = stored;
    otherItemVersion.project_item_vers = 7;
    // Holds a copy of stored behind a shared pointer, so a match has to come from comparing
    // fields, not addresses.
    const QList<QSharedPointer<CumulStatementInfo>> rows{QSharedPointer<CumulStatementInfo>::create(stored)};
    QVERIFY(DocMgr::containsSameCumulRow(rows, same));
    QVERIFY(!DocMgr::containsSameCumulRow(rows, otherItemVersion));
    QVERIFY(!DocMgr::containsSameCumulRow({}, same));
}

// Runs with a QCoreApplication, so no display is needed. The moc output is included below because
// the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestDocMgr)
#include "tst_docmgr.moc"
