// Edits of documents, buildings and plans: which changes each honours, the
// columns they reach, attribute values and the code mask.
#include "Cache/docattrscache.h"
#include "DocMgr/docmgr.h"
#include "serversettings.h"

#include "cachedstorage.h"
#include "logcapture.h"

#include <QtTest>

// Runs the document, building and plan edits of DocMgr against a test database and compares the
// stored columns, attribute rows and cached attribute values with expected text. init() restores
// the same three fixture documents and clears the code mask before each case, so cases do not
// depend on each other. The table-driven tests name an edit by number, and edit() turns that
// number into the matching DocMgr call. Expected rows are text with the columns joined by | and a
// null written as NULL. DocChangeInfo is registered as a metatype so that a change can be a column
// of a data table.
Q_DECLARE_METATYPE(DocChangeInfo)

namespace {

// The fixture leaves date_changed unset and uses another time in its date columns, so finding this
// value in a row shows that the edit put it there.
const QString kStamp = QStringLiteral("20240401120000");

// The numbers matter as well as the names: the loop in changesEachEditHonours_data() computes
// fixture ids from them, so their order has to match the order of the ids.
enum Edit { Document, Building, Plan };

DocChangeInfo change(int type, int attr, const QString& value)
{
    DocChangeInfo info;
    // attr_type is the category and attr the field within it. The cases here use category 1 for
    // columns of the document, and 4 or 5 for attribute values, where attr is the attribute's id.
    info.attr_type = type;
    info.attr = attr;
    info.new_value = value;
    return info;
}

bool edit(int which, qint64 id, const QList<DocChangeInfo>& changes)
{
    switch (which) {
    case Document:
        return DocMgr::editDocument(id, kStamp, changes);
    case Building:
        return DocMgr::editBuilding(id, kStamp, changes);
    // Any number other than the first two is taken as a plan, so a wrong value in a data table
    // ends in editPlan() and shows up only in the comparison.
    default:
        return DocMgr::editPlan(id, kStamp, changes);
    }
}

// 2 a document, 3 a building, 4 a plan; attribute 4 applies to all three.
const QStringList kFixture = {
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status, code, date) "
    "VALUES (2, -1, 1, 'Doc', 0, 1, 0, 'old', '20240311094500')",
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status, code, date) "
    "VALUES (3, -1, 30, 'Building', 0, 1, 0, 'old', '20240311094500')",
    "INSERT INTO buildings_data (doc_id, year_start) VALUES (3, '2000')",
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status, code, date) "
    "VALUES (4, -1, 5, 'Plan', 0, 1, 0, 'old', '20240311094500')",
    "INSERT INTO plans_data (doc_id, header) VALUES (4, 'head')",
    "INSERT INTO doc_attributes (id, is_active, name, type, doc_types) VALUES (4, '1', 'Шифр', 0, '1;5;30;')",
    "INSERT INTO doc_attr_values (doc_id, attr_id, value) VALUES (2, 4, 'was')",
};

} // namespace

class TestDocMgrEdit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void nameWithItsLowerCase();
    void changesEachEditHonours_data();
    void changesEachEditHonours();
    void maskWinsOverSentCode_data();
    void maskWinsOverSentCode();
    void emptyListWritesNothing();
    void failedEditIsNotWrittenAtAll();

private:
    const StorageSchemaTestDb& db() const { return m_storage.db(); }

    // Started once for the whole class and refilled by init(), so a test may change rows freely.
    CachedStorage m_storage;
};

void TestDocMgrEdit::initTestCase()
{
    QVERIFY(m_storage.start());
}

void TestDocMgrEdit::cleanupTestCase()
{
    m_storage.stop();
}

void TestDocMgrEdit::init()
{
    // The mask is set through ServerSettings and not by the fixture. Without this line the mask of
    // maskWinsOverSentCode() could shape the codes expected by a later case.
    QVERIFY(ServerSettings::setDocumentCodeMaskMapped(QString()));
    QVERIFY(m_storage.reset(kFixture));
}

void TestDocMgrEdit::nameWithItsLowerCase()
{
    // Cyrillic capitals make this a real check: SQLite's built-in lower() folds ASCII letters only
    // and would leave them as they are.
    QVERIFY(DocMgr::editDocument(2, kStamp, {change(1, 0, "Новый ОТЧЁТ")}));
    QCOMPARE(db().rows("SELECT name, name_lower, date_changed FROM documents WHERE id = 2"),
             QStringList{"Новый ОТЧЁТ|новый отчёт|20240401120000"});
}

void TestDocMgrEdit::changesEachEditHonours_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<qint64>("id");
    QTest::addColumn<DocChangeInfo>("edited");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("stored");
    // Four columns are read together so that a case shows both the changed one and its untouched
    // neighbours: about|NULL|0|old means desc was set while sum, id_vid and code kept their
    // fixture values. The test function puts the id in place of %1.
    const QString docQuery = "SELECT desc, sum, id_vid, code FROM documents WHERE id = %1";
    // group_concat gives one row even without values, and that row is null, which the building
    // case expects. For document 2, which starts with the value was, a plain new shows that the
    // old value was replaced; two values would come out joined by a comma.
    const QString attrQuery = "SELECT group_concat(value) FROM doc_attr_values WHERE doc_id = %1";
    QTest::newRow("document: description") << int(Document) << qint64(2) << change(1, 1, "about") << docQuery
                                           << "about|NULL|0|old";
    QTest::newRow("document: sum") << int(Document) << qint64(2) << change(1, 6, "12.5") << docQuery
                                   << "NULL|12.5|0|old";
    QTest::newRow("document: kind of estimate") << int(Document) << qint64(2) << change(1, 8, "4") << docQuery
                                                << "NULL|NULL|4|old";
    QTest::newRow("document: code without a mask") << int(Document) << qint64(2) << change(1, 5, "C-1") << docQuery
                                                   << "NULL|NULL|0|C-1";
    QTest::newRow("document: attribute replaced") << int(Document) << qint64(2) << change(5, 4, "new") << attrQuery
                                                  << "new";
    QTest::newRow("building: year") << int(Building) << qint64(3) << change(1, 14, "2021")
                                    << "SELECT year_start FROM buildings_data WHERE doc_id = %1" << "2021";
    // This change and the two after it reach a document but not a building. They are passed over,
    // not refused: the edit still has to return true and stamp the row.
    QTest::newRow("building: no code") << int(Building) << qint64(3) << change(1, 5, "C-1") << docQuery
                                       << "NULL|NULL|0|old";
    QTest::newRow("building: no sum") << int(Building) << qint64(3) << change(1, 6, "7") << docQuery
                                      << "NULL|NULL|0|old";
    QTest::newRow("building: no attribute") << int(Building) << qint64(3) << change(5, 4, "v") << attrQuery
                                            << "NULL";
    // Counts rows instead of reading a column: building 3 has no plans_data row, and 0 shows that
    // the change did not create one.
    QTest::newRow("building: no plan column") << int(Building) << qint64(3) << change(1, 22, "x")
                                              << "SELECT count(*) FROM plans_data WHERE doc_id = %1" << "0";
    QTest::newRow("plan: forecast date") << int(Plan) << qint64(4) << change(1, 34, "20240501")
                                         << "SELECT prognos_date FROM plans_data WHERE doc_id = %1" << "20240501";
    QTest::newRow("plan: code") << int(Plan) << qint64(4) << change(1, 5, "C-1") << docQuery << "NULL|NULL|0|C-1";
    // Category 4 reaches the attribute value here, as category 5 does in the document's case
    // above.
    QTest::newRow("plan: attribute") << int(Plan) << qint64(4) << change(4, 4, "v") << attrQuery << "v";
    for (int which : {int(Document), int(Building), int(Plan)}) {
        // Document is 0 and gives id 2, Building is 1 and gives 3, Plan is 2 and gives 4.
        const qint64 id = which + 2;
        // Field 1 is the description in category 1. Sent under category 2 or 3 it must leave desc
        // at NULL, so the category counts and not the field number alone.
        for (int type : {2, 3})
            QTest::addRow("%d: category %d ignored", which, type)
                << which << id << change(type, 1, "ignored") << docQuery << "NULL|NULL|0|old";
    }
}

void TestDocMgrEdit::changesEachEditHonours()
{
    QFETCH(int, which);
    QFETCH(qint64, id);
    QFETCH(DocChangeInfo, edited);
    QFETCH(QString, query);
    QFETCH(QString, stored);
    // An ignored change is no failure, so this has to hold for each row of the table.
    QVERIFY(edit(which, id, {edited}));
    QCOMPARE(db().rows(query.arg(id)), QStringList{stored});
    // Every edit stamps the document.
    QCOMPARE(db().value("SELECT date_changed FROM documents WHERE id = " + QString::number(id)).toString(), kStamp);
}

void TestDocMgrEdit::maskWinsOverSentCode_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<qint64>("id");
    QTest::newRow("document") << int(Document) << qint64(2);
    QTest::newRow("plan") << int(Plan) << qint64(4);
}

// The code is made from the attribute value the same edit brings.
void TestDocMgrEdit::maskWinsOverSentCode()
{
    QFETCH(int, which);
    QFETCH(qint64, id);
    // <4> is replaced by the value of attribute 4 and <ID> by the document's id, so document 2
    // gets ПР-2 and plan 4 gets ПР-4.
    QVERIFY(ServerSettings::setDocumentCodeMaskMapped("<4>-<ID>"));
    // The sent code is first in the list and still loses to the mask. Document 2 already holds the
    // value was for attribute 4; a code made from the stored value would read was-2.
    QVERIFY(edit(which, id, {change(1, 5, "client's"), change(5, 4, "ПР")}));
    const QString key = QString::number(id);
    QCOMPARE(db().value("SELECT code FROM documents WHERE id = " + key).toString(), "ПР-" + key);
    QCOMPARE(db().rows("SELECT attr_id, value FROM doc_attr_values WHERE doc_id = " + key), QStringList{"4|ПР"});
    QCOMPARE(DocAttrsCache::instance()->getDocAttrValues(id).value(4), QString("ПР"));
}

void TestDocMgrEdit::emptyListWritesNothing()
{
    QVERIFY(DocMgr::editDocument(2, kStamp, {}));
    QVERIFY(DocMgr::editBuilding(3, kStamp, {}));
    QVERIFY(DocMgr::editPlan(4, kStamp, {}));
    // The fixture leaves date_changed null in all three documents, so one count of 0 covers the
    // three calls.
    QCOMPARE(db().value("SELECT count(*) FROM documents WHERE date_changed IS NOT NULL").toInt(), 0);
}

void TestDocMgrEdit::failedEditIsNotWrittenAtAll()
{
    // Only the attribute value is refused; the new name alone would have passed. Finding the old
    // name and no date afterwards shows that the changes of one edit stand or fall together.
    QVERIFY(db().exec("CREATE TRIGGER refuse BEFORE INSERT ON doc_attr_values BEGIN SELECT RAISE(ABORT, 'no'); END"));
    LogCapture log;
    QVERIFY(!DocMgr::editDocument(2, kStamp, {change(1, 0, "Renamed"), change(5, 4, "new")}));
    QCOMPARE(db().rows("SELECT name, date_changed FROM documents WHERE id = 2"), QStringList{"Doc|NULL"});
    // The cache must still give the fixture's value, not the refused one.
    QCOMPARE(DocAttrsCache::instance()->getDocAttrValues(2).value(4), QString("was"));
}

QTEST_GUILESS_MAIN(TestDocMgrEdit)
#include "tst_docmgredit.moc"
