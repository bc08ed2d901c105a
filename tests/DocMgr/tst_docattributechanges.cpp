// Attribute definitions changed by the administration tools, and the values
// of documents the service stores.
#include "Cache/docattrscache.h"
#include "Cache/documentscache.h"
#include "DocAttributeMgr/docattributemgr.h"
#include "DocMgr/docattributewrites.h"
#include "SQL/sqlcommand.h"
#include "SQL/sqlcommandthread.h"

#include "cachedstorage.h"
#include "logcapture.h"

#include <QtTest>

namespace {

// A predefined value with ids that must not survive storing: if 77 were written, it would show in
// the attr_values rows the tests compare.
AttrValueInfo predefined(const QString& value, const QString& desc)
{
    AttrValueInfo made;
    made.id = 77; // not used: new values get new ids
    made.attr_id = 77;
    made.value = value;
    made.desc = desc;
    return made;
}

// A definition not stored yet: its id is left unset for addAttribute() to fill. Neighbouring flags
// differ, so two of them swapped on the way to the table would show, and the empty param in the
// middle must be kept.
DocAttributeInfo definition()
{
    DocAttributeInfo made;
    made.is_active = true;
    made.save_last_val = false;
    made.use_in_search = true;
    made.show_in_columns = false;
    made.name = "Подрядчик";
    made.desc = "кто строит";
    made.def_val = "нет";
    made.type = 1;
    made.doc_types = {3, 5};
    made.params = QStringList{"a", "", "b"};
    made.values = {predefined("first", "1"), predefined("second", "2")};
    return made;
}

// Flattens a definition into texts so that one QCOMPARE covers all of it and points at the index
// that differs. The ids of the predefined values are left out, since predefined() sets 77 where
// the table gives new ones.
QStringList fieldsOf(const DocAttributeInfo& a)
{
    QStringList values;
    // The texts go in through one arg() call with two strings, so a "%3" inside a value is not
    // taken for the place of desc.
    for (const AttrValueInfo& value : a.values)
        values << QStringLiteral("%1:%2:%3").arg(value.attr_id).arg(value.value, value.desc);
    // The kinds are shown as their count and the first two, with 0 where there is none: {3, 5}
    // gives "2:3,5" and an empty list "0:0,0". A third kind would show only in the count.
    return {QString::number(a.id),
            QString::number(a.is_active),
            QString::number(a.save_last_val),
            QString::number(a.use_in_search),
            QString::number(a.show_in_columns),
            a.name,
            a.desc,
            a.def_val,
            QString::number(a.type),
            QString::number(a.doc_types.size()) + ":" + QString::number(a.doc_types.value(0)) + ","
                + QString::number(a.doc_types.value(1)),
            a.params.join('|'),
            values.join(';')};
}

// -1 > 1 Estimate, version 2, with a statement row of version 1 and 2; 2 a
// document.
const QStringList kFixture = {
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) VALUES (1, -1, 2, 'Смета', 0, 1, 0)",
    "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) VALUES (2, -1, 1, 'Doc', 0, 1, 0)",
    "INSERT INTO doc_versions (doc_id, version, author, date) VALUES (1, 1, 0, '20240101000000')",
    "INSERT INTO doc_versions (doc_id, version, author, date) VALUES (1, 2, 0, '20240102000000')",
    "INSERT INTO cumulative_statements (id, doc_id, smet_id, version) VALUES (1, 1, 35, 1)",
    "INSERT INTO cumulative_statements (id, doc_id, smet_id, version) VALUES (2, 1, 35, 2)",
    "INSERT INTO doc_attributes (id, is_active, name, type, doc_types) VALUES (6, '1', 'Подрядчик', 0, '2;')",
    "INSERT INTO doc_attributes (id, is_active, name, type, doc_types) VALUES (7, '1', 'Цвет', 0, '2;')",
};

} // namespace

// One storage is started for all tests and filled again from kFixture before each, so every test
// begins with attributes 6 and 7, documents 1 and 2, and no reload counted.
class TestDocAttributeChanges : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void addedDefinitionRoundTrips();
    void editKeepsOrReplacesValues_data();
    void editKeepsOrReplacesValues();
    void removalTakesTheValuesAlong();
    void failedChangeIsRolledBackWhole();
    void withoutDatabase();
    void storeAttrValues();
    void failedStoreReadsTheValuesAgain();
    void syncSystemAttribute_data();
    void syncSystemAttribute();

private:
    const StorageSchemaTestDb& db() const { return m_storage.db(); }
    // Reads the definition from the database, so it shows what was stored and not what the caller
    // still holds.
    DocAttributeInfo loaded(qint64 id) const;

    CachedStorage m_storage;
    // Reload requests since init(). A change that succeeds must add exactly one, a change that
    // fails none.
    int m_reloads = 0;
};

void TestDocAttributeChanges::initTestCase()
{
    QVERIFY(m_storage.start());
    // The callback captures this, so it must not outlive the test object; cleanupTestCase() takes
    // it back.
    DocAttributeMgr::setReloadRequest([this] { ++m_reloads; });
}

void TestDocAttributeChanges::cleanupTestCase()
{
    // Taken back before the storage stops, so that nothing done while stopping can call into this
    // object.
    DocAttributeMgr::setReloadRequest(nullptr);
    m_storage.stop();
}

void TestDocAttributeChanges::init()
{
    QVERIFY(m_storage.reset(kFixture));
    // Zeroed after the reset, so a request made while refilling is not counted for the test.
    m_reloads = 0;
}

DocAttributeInfo TestDocAttributeChanges::loaded(qint64 id) const
{
    for (const DocAttributeInfo& attribute : DocAttributeMgr::loadAttributes(db().db())) {
        if (attribute.id == id)
            return attribute;
    }
    // An unknown id gives a default definition, whose id is 0; the comparison in the test then
    // fails instead of reading past a list.
    return DocAttributeInfo();
}

void TestDocAttributeChanges::addedDefinitionRoundTrips()
{
    DocAttributeInfo added = definition();
    QVERIFY(DocAttributeMgr::addAttribute(added));
    // The highest id in the fixture is 7, so the new definition gets 8, and the caller's object is
    // told.
    QCOMPARE(added.id, qint64(8));
    QCOMPARE(m_reloads, 1);
    // The stored forms: flags as 1 and 0, a ";" after every kind, and params with the empty one
    // kept between two separators.
    QCOMPARE(db().rows("SELECT is_active, save_last_val, use_in_search, show_in_columns, doc_types, params "
                       "FROM doc_attributes WHERE id = 8"),
             QStringList{"1|0|1|0|3;5;|a;;b"});
    QCOMPARE(db().rows("SELECT id, attr_id, value, desc FROM attr_values ORDER BY id"),
             (QStringList{"1|8|first|1", "2|8|second|2"}));
    // The values are built afresh with the attribute's new id. Their own ids stay 77, which does
    // no harm because fieldsOf() leaves them out.
    DocAttributeInfo expected = added;
    expected.values = {predefined("first", "1"), predefined("second", "2")};
    expected.values[0].attr_id = expected.values[1].attr_id = 8;
    QCOMPARE(fieldsOf(loaded(8)), fieldsOf(expected));
}

void TestDocAttributeChanges::editKeepsOrReplacesValues_data()
{
    QTest::addColumn<bool>("replaceValues");
    QTest::addColumn<QStringList>("values");
    QTest::newRow("kept") << false << QStringList{"1|8|first", "2|8|second"};
    // The new value gets id 1 again, which shows that both old ones were gone before it was
    // inserted; otherwise it would be 3.
    QTest::newRow("replaced") << true << QStringList{"1|8|third"};
}

void TestDocAttributeChanges::editKeepsOrReplacesValues()
{
    QFETCH(bool, replaceValues);
    QFETCH(QStringList, values);
    DocAttributeInfo attribute = definition();
    QVERIFY(DocAttributeMgr::addAttribute(attribute));
    attribute.is_active = false;
    attribute.name = "Заказчик";
    attribute.doc_types = {};
    // Passed in both rows of the table. With replaceValues false this list must be ignored and the
    // two stored values stay.
    attribute.values = {predefined("third", "3")};
    QVERIFY(DocAttributeMgr::editAttribute(attribute, replaceValues));
    // One request for the addition and one for the edit.
    QCOMPARE(m_reloads, 2);
    QCOMPARE(db().rows("SELECT is_active, name, doc_types FROM doc_attributes WHERE id = 8"),
             QStringList{"0|Заказчик|"});
    QCOMPARE(db().rows("SELECT id, attr_id, value FROM attr_values ORDER BY id"), values);
}

// An attribute added after a removal may get the removed one's id: it must
// not find the old values of documents.
void TestDocAttributeChanges::removalTakesTheValuesAlong()
{
    DocAttributeInfo attribute = definition();
    QVERIFY(DocAttributeMgr::addAttribute(attribute));
    // Gives document 2 a value of the attribute, which is what makes isAttributeUsed() answer
    // true; the predefined values alone do not, as they are of no document.
    QVERIFY(db().exec("INSERT INTO doc_attr_values VALUES (2, 8, 'old value')"));
    QVERIFY(DocAttributeMgr::isAttributeUsed(8));
    QVERIFY(!DocAttributeMgr::isAttributeUsed(7));
    QVERIFY(DocAttributeMgr::removeAttribute(8));
    QCOMPARE(m_reloads, 2);
    QVERIFY(!DocAttributeMgr::isAttributeUsed(8));
    QCOMPARE(db().value("SELECT count(*) FROM attr_values").toInt(), 0);
    DocAttributeInfo again = definition();
    QVERIFY(DocAttributeMgr::addAttribute(again));
    // With 8 removed the highest id is 7 once more, so 8 is given out again. Only this case would
    // bring a value left behind back to life under the new attribute.
    QCOMPARE(again.id, qint64(8));
    QCOMPARE(db().value("SELECT count(*) FROM doc_attr_values WHERE attr_id = 8").toInt(), 0);
}

void TestDocAttributeChanges::failedChangeIsRolledBackWhole()
{
    // The trigger lets "first" in and refuses "second", so the addition fails when part of it is
    // already written, and a missing rollback would leave rows behind.
    QVERIFY(db().exec("CREATE TRIGGER refuse BEFORE INSERT ON attr_values WHEN NEW.value = 'second' "
                      "BEGIN SELECT RAISE(ABORT, 'no'); END"));
    LogCapture log;
    DocAttributeInfo attribute = definition();
    QVERIFY(!DocAttributeMgr::addAttribute(attribute));
    // The id must stay 0, or the caller would take the definition for a stored one.
    QCOMPARE(attribute.id, qint64(0));
    QCOMPARE(db().value("SELECT count(*) FROM doc_attributes WHERE id = 8").toInt(), 0);
    QCOMPARE(db().value("SELECT count(*) FROM attr_values").toInt(), 0);
    QCOMPARE(m_reloads, 0);

    // The same failure for an edit of an existing row. The definition carries another name, so the
    // old name in the table proves that the update was undone along with the values.
    attribute.id = 7;
    attribute.values = {predefined("second", "")};
    QVERIFY(!DocAttributeMgr::editAttribute(attribute, true));
    QCOMPARE(db().value("SELECT name FROM doc_attributes WHERE id = 7").toString(), QString("Цвет"));
    QCOMPARE(m_reloads, 0);
}

void TestDocAttributeChanges::withoutDatabase()
{
    // Commands still waiting must finish before the file is moved, or they would run without their
    // database.
    drainSqlQueue();
    QVERIFY(QFile::rename(StorageDbFile::path(), "bases/moved"));
    LogCapture log;
    // The results are only collected here and checked after the file is back. QVERIFY returns from
    // the test on failure, which would leave the database moved away for the tests that follow.
    DocAttributeInfo attribute = definition();
    const bool added = DocAttributeMgr::addAttribute(attribute);
    const bool edited = DocAttributeMgr::editAttribute(attribute, true);
    const bool removed = DocAttributeMgr::removeAttribute(7);
    const bool used = DocAttributeMgr::isAttributeUsed(7);
    QVERIFY(QFile::rename("bases/moved", StorageDbFile::path()));
    QVERIFY(!added && !edited && !removed);
    // If the table cannot be read the answer is "used", so a caller that asks before removing is
    // not told the attribute is free.
    QVERIFY(used);
    QCOMPARE(log.errorCount("db==0"), 4);
    QCOMPARE(m_reloads, 0);
}

void TestDocAttributeChanges::storeAttrValues()
{
    QVERIFY(db().exec("INSERT INTO doc_attr_values VALUES (2, 7, 'old')"));
    // Value 7 exists and is replaced, value 6 is new. Both the table and the cache must show the
    // pair afterwards.
    QVERIFY(DocAttributeMgr::storeAttrValues(2, {{7, "new"}, {6, "Стройка"}}));
    QCOMPARE(db().rows("SELECT attr_id, value FROM doc_attr_values WHERE doc_id = 2 ORDER BY attr_id"),
             (QStringList{"6|Стройка", "7|new"}));
    QCOMPARE(DocAttrsCache::instance()->getDocAttrValues(2), (QMap<qint64, QString>{{6, "Стройка"}, {7, "new"}}));

    SqlQueueGate gate;
    auto* group = new SqlGroupCommand;
    // With a group given, the write is only added to it. The cache has "later" at once, while the
    // table keeps "new" until the group itself is queued below, even with the gate open.
    QVERIFY(DocAttributeMgr::storeAttrValues(2, {{7, "later"}}, group));
    QCOMPARE(DocAttrsCache::instance()->getDocAttrValues(2).value(7), QString("later"));
    gate.open();
    QCOMPARE(db().value("SELECT value FROM doc_attr_values WHERE doc_id = 2 AND attr_id = 7").toString(),
             QString("new"));
    SQLCommandThread::addCommand(group);
    // The group runs on the queue, so the row may be read only after the queue is empty.
    drainSqlQueue();
    QCOMPARE(db().value("SELECT value FROM doc_attr_values WHERE doc_id = 2 AND attr_id = 7").toString(),
             QString("later"));
}

void TestDocAttributeChanges::failedStoreReadsTheValuesAgain()
{
    // Attribute 6 is refused and 7 is not, so a store that wrote the values one by one without a
    // transaction could leave "new" behind.
    QVERIFY(db().execAll({"INSERT INTO doc_attr_values VALUES (2, 7, 'old')",
                          "CREATE TRIGGER refuse BEFORE INSERT ON doc_attr_values WHEN NEW.attr_id = 6 "
                          "BEGIN SELECT RAISE(ABORT, 'no'); END"}));
    // The old value was inserted by plain SQL, past the cache, so the caches are filled again to
    // start in step with the table.
    QVERIFY(m_storage.fillCaches());
    LogCapture log;
    QVERIFY(!DocAttributeMgr::storeAttrValues(2, {{6, "refused"}, {7, "new"}}));
    QCOMPARE(db().rows("SELECT attr_id, value FROM doc_attr_values WHERE doc_id = 2"), QStringList{"7|old"});
    // The cache must hold neither of the two values from the failed call, only what the table
    // still has.
    QCOMPARE(DocAttrsCache::instance()->getDocAttrValues(2), (QMap<qint64, QString>{{7, "old"}}));
}

// The contractor is written for the newest version alone: of versions 1 and 2 only 2 changes.
// Attributes 6 and 7 differ in the fixture just by id and name, so the second row shows that being
// an attribute of estimates is not enough.
void TestDocAttributeChanges::syncSystemAttribute_data()
{
    QTest::addColumn<qint64>("docId");
    QTest::addColumn<qint64>("attrId");
    QTest::addColumn<QStringList>("contractors");
    QTest::newRow("estimate, system attribute") << qint64(1) << qint64(6) << QStringList{"1|NULL", "2|ООО Строй"};
    QTest::newRow("not a system attribute") << qint64(1) << qint64(7) << QStringList{"1|NULL", "2|NULL"};
    QTest::newRow("no such attribute") << qint64(1) << qint64(99) << QStringList{"1|NULL", "2|NULL"};
    QTest::newRow("not an estimate") << qint64(2) << qint64(6) << QStringList{"1|NULL", "2|NULL"};
}

void TestDocAttributeChanges::syncSystemAttribute()
{
    QFETCH(qint64, docId);
    QFETCH(qint64, attrId);
    QFETCH(QStringList, contractors);
    // Moves both statement rows to the tested document. Without this, document 2 would have no
    // rows to change, and the NULLs expected for it would prove nothing.
    QVERIFY(db().exec(QStringLiteral("UPDATE cumulative_statements SET doc_id = %1").arg(docId)));
    // Having nothing to write is not a failure: the call returns true in all four rows.
    QVERIFY(DocAttributeMgr::syncSystemAttribute(docId, attrId, "ООО Строй"));
    // The update goes through the queue; reading earlier could find NULL just because the command
    // had not run yet.
    drainSqlQueue();
    QCOMPARE(db().rows("SELECT version, contractor FROM cumulative_statements ORDER BY version"), contractors);
}

QTEST_GUILESS_MAIN(TestDocAttributeChanges)
#include "tst_docattributechanges.moc"
