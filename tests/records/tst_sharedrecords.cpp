/*
 * Checks how several small record types are filled from SQL rows or XML attributes, written out as
 * XML, copied and default-constructed. A test sets up one record, converts or copies it, and
 * compares the fields or attributes that come out. The dvk and message tests also hand toXml a
 * FakeRecordSources, because those records hold only user ids and the user details are looked up
 * there. QTest runs the private slots, and a slot ending in _data supplies the rows for the slot
 * it is named after. The tests share no state, so any one can run alone.
 */
#include "records/agreementinfo.h"
#include "records/docchangeinfo.h"
#include "records/docmessageinfo.h"
#include "records/dvkcheckinginfo.h"
#include "records/usersmetinfo.h"

#include "recordtesthelpers.h"
#include "sqlrecords.h"

#include <QtTest>

namespace {

// The arguments run id, parent id, type, login, fio, profession, group, as the XML expected in
// dvkCheckingToXml shows. User 8 stops after the login, which gives the tests a user whose
// remaining texts are empty.
FakeRecordSources twoUsers()
{
    FakeRecordSources caches;
    caches.addUser(7, 2, 0, "ivanov", "Иванов", "инженер", "ПТО");
    caches.addUser(8, 3, 1, "Проверка");
    return caches;
}

} // namespace

// QTest finds tests through the meta-object, so Q_OBJECT is required, and a helper declared among
// the private slots would be run as a test.
class TestSharedRecords : public QObject
{
    Q_OBJECT

private slots:
    void changeInfoFromXml_data();
    void changeInfoFromXml();
    void agreementFromSqlRecord();
    void agreementFromNullColumns();
    void dvkCheckingToXml();
    void dvkCheckingUnknownUsers();
    void messageToXml();
    void messageCopiesItsFiles();
    void attachmentToXml();
    void userSmetDefaults();
};

void TestSharedRecords::changeInfoFromXml_data()
{
    // Names and types here must match the QFETCH lines in changeInfoFromXml; a mismatch shows up
    // at run time, not when compiling.
    QTest::addColumn<QVariantMap>("attributes");
    QTest::addColumn<int>("attr");
    QTest::addColumn<int>("attrType");
    QTest::addColumn<QString>("oldValue");
    QTest::addColumn<QString>("newValue");

    QTest::newRow("no attributes") << QVariantMap() << 0 << 0 << "" << "";
    QTest::newRow("name change")
        << QVariantMap({{"attr", "3"}, {"attr_type", "1"}, {"old_value", "Старое"},
                        {"new_value", "Новое"}})
        << 3 << 1 << "Старое" << "Новое";
    // "2.5" must become 0, not 2: text that is not a whole number is rejected outright rather than
    // cut short. old_value is left out to show that a missing text attribute reads as empty.
    QTest::newRow("malformed numbers")
        << QVariantMap({{"attr", "x"}, {"attr_type", "2.5"}, {"new_value", "a@b.c"}})
        << 0 << 0 << "" << "a@b.c";
}

void TestSharedRecords::changeInfoFromXml()
{
    QFETCH(QVariantMap, attributes);
    QFETCH(int, attr);
    QFETCH(int, attrType);
    QFETCH(QString, oldValue);
    QFETCH(QString, newValue);

    QDomDocument document;
    QDomElement element = document.createElement("change_info");
    // Only the keys present in the row are set, so a row can test an absent attribute and not just
    // an empty one.
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
        element.setAttribute(it.key(), it.value().toString());
    DocChangeInfo change;
    // Starts from a value no row expects. The "no attributes" row then passes only if fromXml
    // overwrites attr with 0 instead of skipping it.
    change.attr = 9;
    change.fromXml(element);
    QCOMPARE(change.attr, attr);
    QCOMPARE(change.attr_type, attrType);
    QCOMPARE(change.old_value, oldValue);
    QCOMPARE(change.new_value, newValue);
}

void TestSharedRecords::agreementFromSqlRecord()
{
    AgreementInfo row;
    // Each numeric column has a different value, so two swapped columns would be noticed, and -2
    // checks that the sign survives.
    row.fromSqlRecord(sqlRecord({{"id", 1},
                                 {"parent_id", 5},
                                 {"user_id", 7},
                                 {"user_id_set_ecp", 8},
                                 {"stage", 2},
                                 {"num_in_stage", 3},
                                 {"version", 4},
                                 {"type", 26},
                                 {"res_agree", -2},
                                 {"file_id", "f"},
                                 {"name", "Этап"},
                                 {"date_result", "20240101"},
                                 {"comments", "к"},
                                 {"ecp", "подпись"}}));
    QCOMPARE(row.id, qint64(1));
    QCOMPARE(row.parent_id, qint64(5));
    QCOMPARE(row.user_id, qint64(7));
    QCOMPARE(row.user_id_set_ecp, qint64(8));
    QCOMPARE(int(row.stage), 2);
    QCOMPARE(int(row.num_in_stage), 3);
    QCOMPARE(int(row.version), 4);
    QCOMPARE(int(row.type), 26);
    QCOMPARE(int(row.res_agree), -2);
    QCOMPARE(row.file_id, QStringLiteral("f"));
    QCOMPARE(row.name, QStringLiteral("Этап"));
    QCOMPARE(row.date_result, QStringLiteral("20240101"));
    QCOMPARE(row.comments, QStringLiteral("к"));
    QCOMPARE(row.ecp, QStringLiteral("подпись"));
}

void TestSharedRecords::agreementFromNullColumns()
{
    AgreementInfo row;
    // Both fields start filled, so the test tells a NULL that resets the field from a NULL that is
    // ignored.
    row.stage = 5;
    row.ecp = "было";
    row.fromSqlRecord(sqlRecord({{"stage", sqlNull()}, {"ecp", sqlNull()}}));
    QCOMPARE(int(row.stage), 0);
    QVERIFY(row.ecp.isEmpty());
    // The row has no id column at all, and the id must still be 0.
    QCOMPARE(row.id, qint64(0));
}

void TestSharedRecords::dvkCheckingToXml()
{
    const FakeRecordSources caches = twoUsers();
    DvkCheckingInfo dvk;
    dvk.id_from = 7;
    dvk.id_to = 8;
    dvk.checking_on = true;

    QDomDocument document;
    QDomElement element = document.createElement("dvk");
    dvk.toXml(element, caches);
    // The order of attributes carries no meaning in XML, so both sides go through canonicalXml
    // before they are compared. User 8 shows that empty texts are still written as attributes.
    QCOMPARE(canonicalXml(element), canonicalXml(oneLine(QStringLiteral(R"(
        <dvk from_id="7" from_login="ivanov" from_fio="Иванов" from_profession="инженер"
            from_group="ПТО" from_type="0" from_parent_id="2" to_id="8" to_login="Проверка"
            to_fio="" to_profession="" to_group="" to_type="1" to_parent_id="3"
            status_on="1"/>)"))));
}

void TestSharedRecords::dvkCheckingUnknownUsers()
{
    const DvkCheckingInfo dvk; // 0, 0, off
    const FakeRecordSources noUsers;
    QDomDocument document;
    QDomElement element = document.createElement("dvk");
    dvk.toXml(element, noUsers);
    for (const char* side : {"from", "to"}) {
        const QString prefix = QLatin1String(side);
        QCOMPARE(element.attribute(prefix + "_id"), QStringLiteral("0"));
        // An unknown user gets type -1, which keeps it apart from a real user of type 0, such as
        // user 7 in twoUsers.
        QCOMPARE(element.attribute(prefix + "_type"), QStringLiteral("-1"));
        QCOMPARE(element.attribute(prefix + "_parent_id"), QStringLiteral("0"));
        QVERIFY(element.hasAttribute(prefix + "_fio"));
    }
    QCOMPARE(element.attribute("status_on"), QStringLiteral("0"));
    // Seven attributes for each side plus status_on make 15, so nothing is dropped when the users
    // are unknown.
    QCOMPARE(element.attributes().count(), 15);
}

void TestSharedRecords::messageToXml()
{
    const FakeRecordSources caches = twoUsers();
    DocMessageInfo message;
    message.id = 3;
    message.id_from = 7;
    message.id_to = 99; // removed from the users cache
    message.date = "20240102030405";
    message.message = "Проверьте смету";
    // One attachment is enough to show, in the last check, that toXml writes no child element for
    // files.
    message.files << AttachmentInfo();

    QDomDocument document;
    QDomElement element = document.createElement("message");
    message.toXml(element, caches);
    // to_id comes out as 0 although the record holds 99: for a user that is not found, the stored
    // id does not reach the XML.
    QCOMPARE(canonicalXml(element), canonicalXml(oneLine(QStringLiteral(R"(
        <message id="3" from_id="7" from_parent_id="2" from_type="0" from_login="ivanov"
            from_fio="Иванов" from_profession="инженер" from_group="ПТО" to_id="0"
            to_parent_id="0" to_type="-1" to_login="" to_fio="" to_profession="" to_group=""
            date="20240102030405" message="Проверьте смету"/>)"))));
    QVERIFY(element.firstChildElement().isNull());
}

void TestSharedRecords::messageCopiesItsFiles()
{
    DocMessageInfo message;
    AttachmentInfo file;
    file.id = 10;
    file.name = "акт";
    message.files << file;

    DocMessageInfo copy = message;
    // The rename would expose a shared attachment and the clear a shared list, so both are done
    // after the copy is taken.
    message.files.first().name = "изменено";
    message.files.clear();
    QCOMPARE(copy.files.size(), 1);
    QCOMPARE(copy.files.first().name, QStringLiteral("акт"));
}

void TestSharedRecords::attachmentToXml()
{
    AttachmentInfo file;
    QCOMPARE(file.id, qint64(0));
    QVERIFY(file.date.isEmpty() && file.name.isEmpty() && file.descr.isEmpty());
    // Too large for 32 bits; cut to that width it would come out as 410065408.
    file.id = 9000000000;
    file.date = "20240101000000";
    file.name = "акт";
    file.extension = "pdf";
    file.descr = "описание";

    QDomDocument document;
    QDomElement element = document.createElement("file_info");
    file.toXml(element);
    QCOMPARE(element.attribute("id"), QStringLiteral("9000000000"));
    QCOMPARE(element.attribute("date"), QStringLiteral("20240101000000"));
    QCOMPARE(element.attribute("name"), QStringLiteral("акт"));
    QCOMPARE(element.attribute("extension"), QStringLiteral("pdf"));
    QCOMPARE(element.attribute("descr"), QStringLiteral("описание"));
    QCOMPARE(element.attributes().count(), 5);
}

void TestSharedRecords::userSmetDefaults()
{
    const UserSmetInfo smet;
    // Unset ids are -1 here, unlike AttachmentInfo, whose id starts at 0.
    QCOMPARE(smet.loc_id, qint64(-1));
    QCOMPARE(smet.parent_id, qint64(-1));
    QCOMPARE(smet.type, -1);
    QCOMPARE(smet.sort, 0);
    // QCOMPARE allows doubles a relative tolerance, which shrinks to nothing beside 0.0, so summ
    // must be exactly zero.
    QCOMPARE(smet.summ, 0.0);
    QVERIFY(smet.date.isNull());
    QVERIFY(smet.number.isEmpty() && smet.name.isEmpty());
}

// Provides main() with a QCoreApplication and no GUI. The class is declared in a .cpp file, so its
// moc output has to be included after it.
QTEST_GUILESS_MAIN(TestSharedRecords)
#include "tst_sharedrecords.moc"
