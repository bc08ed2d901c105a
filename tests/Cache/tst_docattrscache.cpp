// The document attributes cache filled from a storage database made by our
// schema: definitions, values read in pages, the empty values of a
// document's kind, defaults, the system attributes, and reloads that fail.
#include "Cache/docattrscache.h"
#include "Cache/documentscache.h"

#include "logcapture.h"
#include "storagedbfile.h"
#include "storagedocrows.h"

#include <QtTest>

using namespace StorageDocRows;

namespace {

using Values = DocAttrsCache::Values;

DocAttrsCache* cache()
{
    return DocAttrsCache::instance();
}

// Totals the values over all the documents, so a row lost or doubled between two pages changes the
// count.
int valueCount(const QHash<qint64, Values>& snapshot)
{
    int count = 0;
    for (const Values& values : snapshot)
        count += values.size();
    return count;
}

} // namespace

class TestDocAttrsCache : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Runs first: the cache is process-wide.
    void emptyBeforeFirstFill();
    void fillCompletesKnownDocuments();
    void pagesLoseNothing_data();
    void pagesLoseNothing();
    void defaultValues();
    void namesAndSystemAttributes();
    void changes();
    void failedReloadKeepsTheOldContent_data();
    void failedReloadKeepsTheOldContent();

private:
    // A failed QVERIFY here leaves only fill(): the failure is recorded and the calling test runs
    // on with whatever the cache holds.
    void fill() { QVERIFY(cache()->init(m_file.db().db())); }

    StorageDbFile m_file;
};

void TestDocAttrsCache::initTestCase()
{
    QVERIFY(m_file.build());
}

// Attributes 1 (counter "7;x" for estimates), 2 (estimates and documents),
// 3 (documents). Documents 10 (estimate), 11 (document), 12 (folder).
void TestDocAttrsCache::init()
{
    QVERIFY(m_file.renew());
    const StorageSchemaTestDb& db = m_file.db();
    QVERIFY(db.execAll({"INSERT INTO doc_attributes (id, name, type, doc_types, params) "
                        "VALUES (1, 'Номер', 2, '2;', '7;x')",
                        "INSERT INTO doc_attributes (id, name, type, doc_types, params) "
                        "VALUES (2, 'Подрядчик', 0, '1;2;', '')",
                        "INSERT INTO doc_attributes (id, name, type, doc_types, params) "
                        "VALUES (3, 'Подрядчик', 1, '1;', '')"}));
    QVERIFY(addDocument(db, 10, -1, Estimate, "estimate"));
    QVERIFY(addDocument(db, 11, -1, Document, "document"));
    QVERIFY(addDocument(db, 12, -1, Folder, "folder"));
    // Loaded before any fill(), because completing a document's values needs its kind: 10 and 11
    // are known here, while 99 and 555 in the tests below are not.
    QVERIFY(DocumentsCache::instance()->init(db.db()));
}

void TestDocAttrsCache::cleanup()
{
    m_file.remove();
}

void TestDocAttrsCache::emptyBeforeFirstFill()
{
    QVERIFY(cache()->getAttributes().isEmpty());
    QVERIFY(cache()->getSnapshot().isEmpty());
    // The same name counts as a system attribute after a fill, so the answer depends on loaded
    // content and not on the name alone.
    QVERIFY(!cache()->isSystemAttribute("Подрядчик"));
    QVERIFY(cache()->getSystemAttrColumn("Подрядчик").isEmpty());
}

// Only documents with a value get the empty values of their kind; a
// counter gets no default here.
void TestDocAttrsCache::fillCompletesKnownDocuments()
{
    // One ordinary value, one for a document that has no row, and one for an attribute that has no
    // definition. The last two must survive the load as well.
    QVERIFY(m_file.db().execAll({"INSERT INTO doc_attr_values VALUES (10, 2, 'ООО')",
                                 "INSERT INTO doc_attr_values VALUES (99, 2, 'unknown document')",
                                 "INSERT INTO doc_attr_values VALUES (11, 42, 'no definition')"}));
    fill();
    QCOMPARE(cache()->getAttributes().size(), 3);
    // Document 10 is an estimate, so attributes 1 and 2 apply: 2 keeps its stored value and 1 is
    // added empty.
    QCOMPARE(cache()->getDocAttrValues(10), (Values{{1, ""}, {2, "ООО"}}));
    QCOMPARE(cache()->getDocAttrValues(99), (Values{{2, "unknown document"}}));
    // Attributes 2 and 3 apply to the plain document and come empty; 42 stays beside them although
    // nothing defines it.
    QCOMPARE(cache()->getDocAttrValues(11), (Values{{2, ""}, {3, ""}, {42, "no definition"}}));
    QVERIFY(cache()->getDocAttrValues(12).isEmpty());
    QVERIFY(!cache()->getSnapshot().contains(12));
    // The entries are 10, 11 and 99; folder 12 has no value and gets none.
    QCOMPARE(cache()->getSnapshot().size(), 3);
}

void TestDocAttrsCache::pagesLoseNothing_data()
{
    QTest::addColumn<int>("rows");
    QTest::newRow("none") << 0;
    // A full last page is the edge case: the read must neither stop early nor repeat rows. The
    // next case has two full pages and 5001 rows more.
    QTest::newRow("exactly one page") << 10000;
    QTest::newRow("pages and a part") << 25001;
}

void TestDocAttrsCache::pagesLoseNothing()
{
    QFETCH(int, rows);
    // Three attributes per document, stored out of key order.
    if (rows > 0)
        QVERIFY(m_file.db().exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n "
                                                "WHERE i < %1 - 1) INSERT INTO doc_attr_values "
                                                "SELECT 100000 - i / 3, 3 - i % 3, 'v' || i FROM n")
                                     .arg(rows)));
    fill();
    const QHash<qint64, Values> snapshot = cache()->getSnapshot();
    // The generated document ids are not in the documents cache, so no empty values are added and
    // the total equals the rows inserted.
    QCOMPARE(valueCount(snapshot), rows);
    // Three rows share a document, so this is a third of the rows rounded up: 10000 rows give 3334
    // documents, 25001 give 8334 and 0 give 0.
    QCOMPARE(snapshot.size(), (rows + 2) / 3);
    // Looks up the row inserted last. For 25001 rows that is i = 25000: document 100000 - 8333 =
    // 91667, attribute 3 - 1 = 2, value "v25000".
    if (rows > 0)
        QCOMPARE(snapshot.value(100000 - (rows - 1) / 3).value(3 - (rows - 1) % 3),
                 QStringLiteral("v%1").arg(rows - 1));
}

void TestDocAttrsCache::defaultValues()
{
    fill();
    // The counter starts with the part of its params "7;x" before the semicolon; attribute 2 has
    // empty params and gets an empty value.
    QCOMPARE(cache()->makeDefaultValues(10), (Values{{1, "7"}, {2, ""}}));
    QCOMPARE(cache()->getDocAttrValues(10), (Values{{1, "7"}, {2, ""}}));
    // No attribute applies to folders: an empty map, stored all the same.
    QVERIFY(cache()->makeDefaultValues(12).isEmpty());
    // Unlike a fill, which leaves a folder without values out of the snapshot.
    QVERIFY(cache()->getSnapshot().contains(12));
    LogCapture log;
    // An id that the documents cache does not know gives one error in the log and leaves no entry
    // behind.
    QVERIFY(cache()->makeDefaultValues(555).isEmpty());
    QVERIFY(!cache()->getSnapshot().contains(555));
    QCOMPARE(log.errorCount("invalid doc id! 555"), 1);
}

void TestDocAttrsCache::namesAndSystemAttributes()
{
    fill();
    QCOMPARE(cache()->getAttributeName(3), QStringLiteral("Подрядчик"));
    QVERIFY(cache()->getAttributeName(42).isEmpty());
    QVERIFY(cache()->isSystemAttribute("Подрядчик"));
    // No row of doc_attributes carries this name, yet it is a system attribute, so the definitions
    // are not the only source of these names.
    QVERIFY(cache()->isSystemAttribute("№ договора"));
    // The comparison is case-sensitive.
    QVERIFY(!cache()->isSystemAttribute("подрядчик"));
    QCOMPARE(cache()->getSystemAttrColumn("Отдел проектной организации"), QStringLiteral("design_organize"));
    QCOMPARE(cache()->getSystemAttrColumn("№ договора"), QStringLiteral("contr_contract_number"));
    QVERIFY(cache()->getSystemAttrColumn("Номер").isEmpty());
}

void TestDocAttrsCache::changes()
{
    fill();
    cache()->setDocAttrValue(11, 3, "first");
    // Taken between two changes of the same value; it must go on showing "first", so a reader of a
    // snapshot is not disturbed by later changes.
    const QHash<qint64, Values> before = cache()->getSnapshot();
    cache()->setDocAttrValue(11, 3, "second");
    // Setting a value creates the entry even for an unknown document, where makeDefaultValues()
    // refuses. It also adds no empty values of the kind: document 11 ends up with attribute 3
    // alone.
    cache()->setDocAttrValue(555, 1, "new entry");
    QCOMPARE(cache()->getDocAttrValues(11), (Values{{3, "second"}}));
    QCOMPARE(cache()->getDocAttrValues(555), (Values{{1, "new entry"}}));
    QCOMPARE(before.value(11), (Values{{3, "first"}}));
    // 777 is not held; removing it changes nothing and must not stop the removal of 11.
    cache()->removeDocuments({11, 777});
    QVERIFY(cache()->getDocAttrValues(11).isEmpty());
    QCOMPARE(cache()->getSnapshot().keys(), QList<qint64>{555});
}

void TestDocAttrsCache::failedReloadKeepsTheOldContent_data()
{
    QTest::addColumn<QString>("breakage");
    QTest::addColumn<QString>("message");
    QTest::newRow("no database file") << StorageDbFile::missingFile() << "db is null";
    // Dropping attr_values is enough to make the load of the definitions fail, although
    // doc_attributes itself stays readable.
    QTest::newRow("definitions unreadable") << "DROP TABLE attr_values" << "not refilled";
    QTest::newRow("values unreadable") << "DROP TABLE doc_attr_values" << "not refilled";
}

void TestDocAttrsCache::failedReloadKeepsTheOldContent()
{
    QFETCH(QString, breakage);
    QFETCH(QString, message);
    QVERIFY(m_file.db().exec("INSERT INTO doc_attr_values VALUES (10, 2, 'ООО')"));
    // With nullptr the cache opens a connection of its own, so the reload below meets the spoiled
    // file instead of the connection that the test already has open.
    QVERIFY(cache()->init(nullptr));
    // Empties the tables so that a reload accepted by mistake would show: no definitions instead
    // of three, and no value for document 10.
    QVERIFY(m_file.db().execAll({"DELETE FROM doc_attributes", "DELETE FROM doc_attr_values"}));
    QVERIFY(m_file.spoil(breakage));
    LogCapture log;
    QVERIFY(!cache()->init(nullptr));
    QCOMPARE(log.errorCount(message), 1);
    QCOMPARE(cache()->getAttributes().size(), 3);
    QCOMPARE(cache()->getDocAttrValues(10).value(2), QStringLiteral("ООО"));
}

QTEST_GUILESS_MAIN(TestDocAttrsCache)
#include "tst_docattrscache.moc"
