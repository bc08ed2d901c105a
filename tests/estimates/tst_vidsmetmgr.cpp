// The store of estimate kinds on a storage database made by our schema.
#include "estimates/vidsmetmgr.h"

#include "logcapture.h"
#include "storagedbfile.h"

#include <QDomDocument>
#include <QtTest>

namespace {

// Joins the fields in the column order of the table, so a record reads like a row from stored(),
// for example "3|Третья|3|0|3". The deleted flag comes out as 1 or 0.
QString describe(const VidSmetInfo& kind)
{
    return QStringLiteral("%1|%2|%3|%4|%5").arg(kind.id).arg(kind.name).arg(kind.duration).arg(kind.is_deleted).arg(
        kind.ord);
}

// Leaves the id as a new VidSmetInfo has it, which missingDatabase() shows to be 0. Tests that
// need a particular id set it afterwards.
VidSmetInfo kindNamed(const QString& name, int duration, bool deleted = false, int ord = 0)
{
    VidSmetInfo kind;
    kind.name = name;
    kind.duration = duration;
    kind.is_deleted = deleted;
    kind.ord = ord;
    return kind;
}

} // namespace

// Calls the static functions of VidSmetMgr and checks their effect on the table through the
// separate connection of m_file. Most calls pass no connection, so they depend on the database
// file being in place: it is built once, renewed and emptied before each test and removed after
// it. Ids and ord values therefore start afresh every time, which the exact rows expected below
// rely on.
class tst_VidSmetMgr : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void addTakesNextOrdAndNewId_data();
    void addTakesNextOrdAndNewId();
    void updateAndRemoveTouchOnlyTheirRow();
    void deletedOnlyForOne_data();
    void deletedOnlyForOne();
    void listsByOrdAndById();
    void missingDatabase();
    void xmlCarriesNameAndDuration_data();
    void xmlCarriesNameAndDuration();
    void equalityIgnoresOrd();

private:
    // Reads the table directly, so a write is not judged by the readers of the class under test.
    // Sorting by id keeps the comparison independent of the order in which rows come back.
    QStringList stored() const { return m_file.db().rows("SELECT * FROM vid_smets ORDER BY id"); }

    StorageDbFile m_file;
};

void tst_VidSmetMgr::initTestCase()
{
    QVERIFY(m_file.build());
}

void tst_VidSmetMgr::init()
{
    QVERIFY(m_file.renew());
    // The tests compare the whole table or its row count, so it has to start without rows.
    QVERIFY(m_file.db().exec("DELETE FROM vid_smets"));
}

void tst_VidSmetMgr::cleanup()
{
    m_file.remove();
}

// Whatever ord the caller passes, the new row gets the largest ord plus 1.
void tst_VidSmetMgr::addTakesNextOrdAndNewId_data()
{
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<int>("expectedOrd");
    QTest::addColumn<qint64>("expectedId");
    QTest::newRow("empty table") << QStringList() << 1 << qint64(1);
    // The largest ord and the largest id sit in different rows: ord 7 belongs to id 4, id 12 has
    // ord 2. The results 8 and 13 show that each is worked out from its own column.
    QTest::newRow("largest ord 7") << QStringList{"INSERT INTO vid_smets VALUES (4, 'Старшая', 1, 0, 7)",
                                                  "INSERT INTO vid_smets VALUES (12, 'Младшая', 1, 0, 2)"}
                                   << 8 << qint64(13);
}

void tst_VidSmetMgr::addTakesNextOrdAndNewId()
{
    QFETCH(QStringList, existing);
    QFETCH(int, expectedOrd);
    QFETCH(qint64, expectedId);
    QVERIFY(m_file.db().execAll(existing));
    const QStringList before = stored();

    // Ord 40 differs from both expected values, so it would show if it were kept. The quotes in
    // the name must reach the table unchanged.
    VidSmetInfo kind = kindNamed("Локальная 'смета'", 15, true, 40);
    VidSmetMgr::addVidSmet(kind);
    // The record is passed by reference and gets its new ord and id back, which later updates and
    // removals depend on.
    QCOMPARE(kind.ord, expectedOrd);
    QCOMPARE(kind.id, expectedId);
    // The new id is the largest, so the added row comes last and the earlier rows must appear
    // unchanged before it.
    QCOMPARE(stored(), before + QStringList{QStringLiteral("%1|Локальная 'смета'|15|1|%2").arg(expectedId).arg(expectedOrd)});
}

// The record an add returns names its own row, so a rename reaches that row
// only; a missing id changes nothing.
void tst_VidSmetMgr::updateAndRemoveTouchOnlyTheirRow()
{
    VidSmetInfo first = kindNamed("Первая", 1);
    VidSmetInfo second = kindNamed("Вторая", 2);
    VidSmetMgr::addVidSmet(first);
    VidSmetMgr::addVidSmet(second);
    QCOMPARE(stored(), (QStringList{"1|Первая|1|0|1", "2|Вторая|2|0|2"}));

    // The quote in this name would end a text literal if the name were pasted into the statement.
    // Finding it whole in row 2, with row 1 untouched, shows that it is stored as plain text.
    second.name = "Переименованная'); DROP TABLE vid_smets; --";
    second.duration = 9;
    QVERIFY(VidSmetMgr::updateVidSmet(second));
    QCOMPARE(stored(), (QStringList{"1|Первая|1|0|1", "2|Переименованная'); DROP TABLE vid_smets; --|9|0|2"}));

    LogCapture log;
    VidSmetInfo missing = kindNamed("Никакая", 3);
    missing.id = 77;
    // An unknown id is reported by the return value alone; neither the update nor the removal logs
    // an error.
    QVERIFY(!VidSmetMgr::updateVidSmet(missing));
    VidSmetMgr::removeVidSmet(77);
    QCOMPARE(log.errors(), QStringList());
    QCOMPARE(stored().size(), 2);

    VidSmetMgr::removeVidSmet(first.id);
    QCOMPARE(stored(), (QStringList{"2|Переименованная'); DROP TABLE vid_smets; --|9|0|2"}));
    // Ids are never reused and ord keeps growing after a removal.
    VidSmetInfo third = kindNamed("Третья", 3);
    VidSmetMgr::addVidSmet(third);
    QCOMPARE(describe(third), QStringLiteral("3|Третья|3|0|3"));
}

void tst_VidSmetMgr::deletedOnlyForOne_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("deleted");
    QTest::newRow("0") << "0" << false;
    QTest::newRow("1") << "1" << true;
    // The value 2 tells a comparison with 1 from a mere test for non-zero. NULL and '1x' also have
    // to read as not deleted.
    QTest::newRow("2") << "2" << false;
    QTest::newRow("NULL") << "NULL" << false;
    QTest::newRow("text") << "'1x'" << false;
}

void tst_VidSmetMgr::deletedOnlyForOne()
{
    // This is a piece of SQL rather than a value: it goes into the statement as it stands, so NULL
    // and the quoted text arrive with their own types. The local name hides the method stored().
    QFETCH(QString, stored);
    QFETCH(bool, deleted);
    QVERIFY(m_file.db().exec(QStringLiteral("INSERT INTO vid_smets VALUES (5, 'Вид', 1, %1, 1)").arg(stored)));
    const QList<VidSmetInfo> kinds = VidSmetMgr::getVidSmets();
    QCOMPARE(kinds.size(), 1);
    QCOMPARE(kinds.first().is_deleted, deleted);
    QCOMPARE(VidSmetMgr::getVidSmetsMap().value(5).is_deleted, deleted);
}

// Both overloads of each reader: the list follows ord, the map follows id.
void tst_VidSmetMgr::listsByOrdAndById()
{
    // Insertion order (7, 3, 5), ord order (5, 7, 3) and id order (3, 5, 7) all differ, so no
    // reader can pass by accident. The NULL duration has to read as 0.
    QVERIFY(m_file.db().execAll({"INSERT INTO vid_smets VALUES (7, 'Локальная', 10, 0, 2)",
                                 "INSERT INTO vid_smets VALUES (3, 'Объектная', NULL, 1, 3)",
                                 "INSERT INTO vid_smets VALUES (5, 'Сводная', 30, 0, 1)"}));
    const QStringList byOrd{"5|Сводная|30|0|1", "7|Локальная|10|0|2", "3|Объектная|0|1|3"};
    for (const QList<VidSmetInfo>& kinds : {VidSmetMgr::getVidSmets(), VidSmetMgr::getVidSmets(m_file.db().db())}) {
        QStringList described;
        for (const VidSmetInfo& kind : kinds)
            described << describe(kind);
        QCOMPARE(described, byOrd);
    }
    // Both flags start as false, so a true can only come from the calls.
    bool ownOk = false;
    bool givenOk = false;
    const QMap<qint64, VidSmetInfo> own = VidSmetMgr::getVidSmetsMap(&ownOk);
    const QMap<qint64, VidSmetInfo> given = VidSmetMgr::getVidSmetsMap(m_file.db().db(), &givenOk);
    QVERIFY(ownOk);
    QVERIFY(givenOk);
    QCOMPARE(own.keys(), (QList<qint64>{3, 5, 7}));
    QCOMPARE(given.keys(), own.keys());
    QCOMPARE(describe(own.value(7)), QStringLiteral("7|Локальная|10|0|2"));
    // The given connection stays open for its owner.
    QVERIFY(m_file.db().db()->isOpen());
}

// Without the file a write leaves the record as it was and the readers give
// nothing, each saying why.
void tst_VidSmetMgr::missingDatabase()
{
    m_file.remove();
    LogCapture log;
    VidSmetInfo kind = kindNamed("Вид", 4, false, 6);
    VidSmetMgr::addVidSmet(kind);
    // Id 0 and ord 6 are still the caller's own values: a failed add must not hand out numbers for
    // a row that does not exist.
    QCOMPARE(describe(kind), QStringLiteral("0|Вид|4|0|6"));
    QVERIFY(VidSmetMgr::getVidSmets().isEmpty());
    QVERIFY(VidSmetMgr::getVidSmets(nullptr).isEmpty());
    // Starts as true so that the failing call has to clear it.
    bool ok = true;
    QVERIFY(VidSmetMgr::getVidSmetsMap(&ok).isEmpty());
    QVERIFY(!ok);
    // One message each from the add, the two list readers and the map reader.
    QCOMPARE(log.errorCount("db is null"), 4);
    // None of these calls may bring the file back as a side effect.
    QVERIFY(!QFile::exists(StorageDbFile::path()));
}

void tst_VidSmetMgr::xmlCarriesNameAndDuration_data()
{
    QTest::addColumn<QString>("xml");
    // The expected text is in the form of describe(). Id 9, the deleted flag and ord 4 come from
    // the record prepared in the test; XML supplies the name and duration alone.
    QTest::addColumn<QString>("read");
    QTest::newRow("both") << "<k name=\"Сводная\" duration=\"12\"/>" << "9|Сводная|12|1|4";
    QTest::newRow("duration not a number") << "<k name=\"Вид\" duration=\"abc\"/>" << "9|Вид|0|1|4";
    // Missing attributes overwrite too: the name becomes empty and the duration 0 instead of
    // keeping the earlier values.
    QTest::newRow("none") << "<k/>" << "9||0|1|4";
}

void tst_VidSmetMgr::xmlCarriesNameAndDuration()
{
    QFETCH(QString, xml);
    QFETCH(QString, read);
    QDomDocument document;
    QVERIFY(document.setContent(xml));
    // The name and the duration 77 occur in no expected result, so a value left over from before
    // the read would show.
    VidSmetInfo kind = kindNamed("Прежняя", 77, true, 4);
    kind.id = 9;
    kind.fromXml(document.documentElement());
    QCOMPARE(describe(kind), read);

    QDomDocument written;
    QDomElement element = written.createElement("k");
    kind.toXml(element);
    // Two attributes mean that id, deleted flag and ord are not written.
    QCOMPARE(element.attributes().count(), 2);
    QCOMPARE(element.attribute("name"), kind.name);
    QCOMPARE(element.attribute("duration"), QString::number(kind.duration));
}

void tst_VidSmetMgr::equalityIgnoresOrd()
{
    const VidSmetInfo base = kindNamed("Вид", 3, false, 1);
    VidSmetInfo otherOrd = base;
    otherOrd.ord = 5;
    QVERIFY(base == otherOrd);
    VidSmetInfo otherDeleted = base;
    otherDeleted.is_deleted = true;
    QVERIFY(base != otherDeleted);
    VidSmetInfo otherId = base;
    otherId.id = 2;
    // Uses == where the check above uses !=, so both operators are seen to tell records apart.
    QVERIFY(!(base == otherId));
}

QTEST_GUILESS_MAIN(tst_VidSmetMgr)
#include "tst_vidsmetmgr.moc"
