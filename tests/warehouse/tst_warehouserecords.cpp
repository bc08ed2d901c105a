// The warehouse records between request XML, SQL records and reply XML, and
// the keys by which rows are grouped and stock is totalled. The keys are
// checked against a real SQLite file: a stored row must meet its own key.
#include "testprogramdir.h"
#include "warehouse/materialinfo.h"
#include "warehouse/storageinfo.h"
#include "warehouse/wealthinfo.h"

#include <QDomDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

namespace {

// Each call replaces the document's content, so one document can serve several reads in a row. The
// element belongs to that document, and callers keep the document alive while they use it.
QDomElement element(QDomDocument& document, const QString& xml)
{
    document.setContent(xml);
    return document.documentElement();
}

// "name=value" of every attribute, in name order.
QStringList attributes(const QDomElement& element)
{
    QStringList texts;
    const QDomNamedNodeMap map = element.attributes();
    // The map promises no order of its attributes, hence the sort below: without it the comparison
    // with a literal list could fail from run to run.
    for (int i = 0; i < map.count(); ++i)
        texts << map.item(i).nodeName() + '=' + map.item(i).nodeValue();
    texts.sort();
    return texts;
}

// Writes the item into a fresh element, so the list holds just what toXml itself sets. The
// element's name plays no part, as only the attributes are read.
QStringList written(const WealthInfo& item)
{
    QDomDocument document;
    QDomElement row = document.createElement("wealth_info");
    item.toXml(row);
    return attributes(row);
}

// "name=value" of every field in order, NULL written as "NULL".
QStringList fields(const QSqlRecord& record)
{
    // Not sorted, unlike the XML attributes: the order in which toSqlRecord appends its columns is
    // part of what the tests expect. An empty text gives "work=" and a null value "work=NULL", so
    // the two cannot be confused.
    QStringList texts;
    for (int i = 0; i < record.count(); ++i)
        texts << record.fieldName(i) + '=' + (record.isNull(i) ? QStringLiteral("NULL") : record.value(i).toString());
    return texts;
}

// Columns that are NOT NULL without a default must be in every insert record, or SQLite refuses
// the row. resource_type and delivery_date have no default either but may be NULL, which is what a
// row gets when the insert leaves them out.
const char* const kWealthTable =
    "CREATE TABLE wealth (id INTEGER NOT NULL PRIMARY KEY, storage_id INTEGER NOT NULL, depend_id INTEGER, "
    "date VARCHAR(8) NOT NULL, operation_type INTEGER NOT NULL, resource_type INTEGER, group_name VARCHAR, "
    "user_id INTEGER NOT NULL, construction VARCHAR, plan_name VARCHAR, plan_id INTEGER, resource_code VARCHAR, "
    "resource_name VARCHAR, plan_unit varchar, plan_unit_price REAL, delivery_date VARCHAR(8), work VARCHAR, "
    "work_id INTEGER, plan_quantity REAL, request_date VARCHAR(8), fact_quantity REAL, producer_consumer VARCHAR, "
    "fact_resource_name VARCHAR, fact_unit VARCHAR, fact_unit_price REAL, timestamp INTEGER NOT NULL, "
    "depend_hash VARCHAR, plan_unit_price_valid INTEGER(1) NOT NULL DEFAULT 1, deliv_approved_date VARCHAR(8))";

} // namespace

// Qt Test runs a slot once for each row that the slot of the same name with "_data" adds, and a
// slot without one just once. The class has no fields: each test builds its own records, so the
// tests do not depend on their order.
class tst_WarehouseRecords : public QObject
{
    Q_OBJECT

private slots:
    void wealthAttributesRoundTrip_data();
    void wealthAttributesRoundTrip();
    void priceValidFlag_data();
    void priceValidFlag();
    void wealthSqlRecord_data();
    void wealthSqlRecord();
    void wealthFromSqlKeepsAbsentColumns();
    void keys_data();
    void keys();
    void storedRowMeetsItsKey_data();
    void storedRowMeetsItsKey();
    void derivedRows_data();
    void derivedRows();
    void storageFromXml_data();
    void storageFromXml();
    void materialRecords();
};

void tst_WarehouseRecords::wealthAttributesRoundTrip_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QStringList>("reply");
    // The price flag is written even for an untouched item and starts as 1, so it turns up in
    // every reply list of this table.
    QTest::newRow("nothing set") << "<r/>" << QStringList{"plan_unit_price_valid=1"};
    // The three names that differ from the columns, numbers, dates and
    // doubles all come back as they were sent.
    QTest::newRow("every kind")
        << "<r id=\"7\" date=\"20240305\" plan_date=\"20240401\" operation_type=\"2\" resource_type=\"3\" "
           "group=\"Г\" user=\"Иванов\" plan_resource_name=\"Цемент\" plan_unit_price=\"12.5\" plan_id=\"9\" "
           "timestamp=\"20240305140709042\" fact_quantity=\"0.1\" deliv_approved_date=\"20240410\" "
           "storage_name=\"Склад\" depend_hash=\"h\" plan_unit_price_valid=\"0\"/>"
        << QStringList{"date=20240305", "deliv_approved_date=20240410", "depend_hash=h", "fact_quantity=0.1",
                       "group=Г", "id=7", "operation_type=2", "plan_date=20240401", "plan_id=9",
                       "plan_resource_name=Цемент", "plan_unit_price=12.5", "plan_unit_price_valid=0",
                       "resource_type=3", "storage_name=Склад", "timestamp=20240305140709042", "user=Иванов"};
    // What does not convert reads as unset and is not written back.
    QTest::newRow("unreadable values")
        << "<r id=\"x\" date=\"2024-03-05\" plan_quantity=\"1,5\" work_id=\"\"/>"
        << QStringList{"plan_unit_price_valid=1"};
    // 1e-13 counts as zero and is left out, while 2.5e-11 is a real quantity and is written. The
    // limit must lie between the two, as does the 1e-12 of qFuzzyIsNull; an exact comparison with
    // 0 would fail this row.
    QTest::newRow("zero in the fuzzy sense") << "<r fact_quantity=\"1e-13\" plan_quantity=\"2.5e-11\"/>"
                                             << QStringList{"plan_quantity=2.5e-11", "plan_unit_price_valid=1"};
}

void tst_WarehouseRecords::wealthAttributesRoundTrip()
{
    QFETCH(QString, request);
    QFETCH(QStringList, reply);
    QDomDocument document;
    WealthInfo item;
    item.fromXml(element(document, request));
    // Reading and writing are checked together, so an attribute that either side drops or renames
    // is missing from the list.
    QCOMPARE(written(item), reply);
    // The rows of a long list: their dates are read after the rest.
    WealthInfo later;
    WealthInfo::DateTexts dates;
    // With the second argument the date texts are put into dates instead of being read at once.
    // The item is complete only after readDates has been called with the same object.
    later.fromXml(element(document, request), &dates);
    later.readDates(dates);
    // Both ways of reading must end in the same reply. That includes the row with date
    // "2024-03-05", which has to be dropped as unreadable here too.
    QCOMPARE(written(later), reply);
}

void tst_WarehouseRecords::priceValidFlag_data()
{
    QTest::addColumn<QString>("attribute");
    QTest::addColumn<bool>("valid");
    // A missing attribute means a valid price, so a request that does not know the flag keeps its
    // price.
    QTest::newRow("absent") << "" << true;
    QTest::newRow("1") << "plan_unit_price_valid=\"1\"" << true;
    QTest::newRow("0") << "plan_unit_price_valid=\"0\"" << false;
    // Once the attribute is there, only the exact text "1" is true. Neither "true" nor " 1"
    // passes: the text is compared as it stands, without trimming or reading it as a number.
    QTest::newRow("true") << "plan_unit_price_valid=\"true\"" << false;
    QTest::newRow("leading blank") << "plan_unit_price_valid=\" 1\"" << false;
}

void tst_WarehouseRecords::priceValidFlag()
{
    QFETCH(QString, attribute);
    QFETCH(bool, valid);
    QDomDocument document;
    WealthInfo item;
    // An empty attribute text gives "<r />", an element with no attributes at all.
    item.fromXml(element(document, QStringLiteral("<r %1/>").arg(attribute)));
    QCOMPARE(item.plan_unit_price_valid, valid);
}

void tst_WarehouseRecords::wealthSqlRecord_data()
{
    QTest::addColumn<bool>("allFields");
    QTest::addColumn<QStringList>("expected");
    // An insert leaves out what is not set, resource_type 0 included, so the
    // database gives its default; an update writes every column, the invalid
    // dates as NULL, and never clears deliv_approved_date.
    QTest::newRow("insert") << false
                            << QStringList{"id=5", "date=20240305", "operation_type=1", "group_name=Г",
                                           "plan_unit_price=100", "timestamp=20240305140709042",
                                           "storage_id=2", "plan_unit_price_valid=0"};
    // Texts that are not set are written as empty and numbers as 0, so an update can clear a value
    // stored earlier. The insert list above has none of these, not even user_id=0.
    QTest::newRow("update") << true
                            << QStringList{"id=5", "date=20240305", "delivery_date=NULL", "operation_type=1",
                                           "resource_type=0", "group_name=Г", "user_id=0", "construction=",
                                           "plan_name=", "resource_code=", "resource_name=", "plan_unit=",
                                           "work=", "plan_unit_price=100", "plan_id=0", "work_id=0",
                                           "plan_quantity=0", "timestamp=20240305140709042", "storage_id=2",
                                           "request_date=NULL", "depend_id=0", "fact_quantity=0", "fact_unit=",
                                           "fact_unit_price=0", "producer_consumer=", "fact_resource_name=",
                                           "depend_hash=", "plan_unit_price_valid=0"};
}

void tst_WarehouseRecords::wealthSqlRecord()
{
    QFETCH(bool, allFields);
    QFETCH(QStringList, expected);
    WealthInfo item;
    item.id = 5;
    item.date = QDate(2024, 3, 5);
    item.operation_type = 1;
    item.group_name = QStringLiteral("Г");
    // user and storage_name have no column in the wealth table. They are given values here so that
    // a record which carried them would differ from both expected lists.
    item.user = QStringLiteral("never stored");
    item.storage_name = QStringLiteral("never stored");
    item.plan_unit_price = 100;
    // Needs a full 64-bit integer. At this size doubles lie 4 apart, and this number leaves 2 when
    // divided by 4, so a detour through double would change its last digits.
    item.timestamp = 20240305140709042ULL;
    item.storage_id = 2;
    // The column's default is 1, so false has to be written in insert mode as well; left out, the
    // stored row would read as having a valid price.
    item.plan_unit_price_valid = false;
    QSqlRecord record;
    item.toSqlRecord(record, allFields);
    QCOMPARE(fields(record), expected);
}

void tst_WarehouseRecords::wealthFromSqlKeepsAbsentColumns()
{
    QSqlRecord record;
    for (const auto& column : {qMakePair(QStringLiteral("id"), QVariant(3)),
                               qMakePair(QStringLiteral("storage_name"), QVariant(QStringLiteral("Склад"))),
                               qMakePair(QStringLiteral("fact_unit"), QVariant(QVariant::String)),
                               qMakePair(QStringLiteral("plan_unit_price_valid"), QVariant(0))}) {
        // The field takes its type from the variant. For fact_unit this gives a text column that
        // is present but NULL, which is not the same case as a column that is absent.
        QSqlField field(column.first, column.second.type());
        field.setValue(column.second);
        record.append(field);
    }
    WealthInfo item;
    // Both texts are set beforehand, because on a fresh item a cleared field and an untouched one
    // would look alike.
    item.fact_unit = QStringLiteral("m");
    item.group_name = QStringLiteral("kept");
    item.fromSqlRecord(record);
    QCOMPARE(item.id, 3);
    // storage_name is read when a record has it, although toSqlRecord never writes it.
    QCOMPARE(item.storage_name, QStringLiteral("Склад"));
    // A column that is present and NULL clears the old "m", while group_name, which has no column
    // in this record, keeps its value.
    QCOMPARE(item.fact_unit, QString());
    QCOMPARE(item.group_name, QStringLiteral("kept"));
    QCOMPARE(item.plan_unit_price_valid, false);
}

void tst_WarehouseRecords::keys_data()
{
    QTest::addColumn<double>("planPrice");
    QTest::addColumn<double>("factPrice");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("rowKey");
    QTest::addColumn<QString>("stateKey");
    const QString tail = QStringLiteral("_u_2_");
    // The row key joins its parts with "_": date 20240305, operation type 1, a 0, group g, user_id
    // 7, two empty texts, plan_id 9, c, n, u, price 100, storage_id 2 and an empty delivery date.
    // An empty part keeps its separator, hence "7___9". The state key has the fact price in six
    // significant digits, so 1234567 becomes 1.23457e+06.
    QTest::newRow("whole") << 100.0 << 1234567.0 << "g"
                           << "20240305_1_0_g_7___9_c_n_u_100_2_" << "0_g_f_m_1.23457e+06";
    // The plan price is written without trailing zeros: 12.5, not 12.500000000. The SQL side has
    // to produce the same text from the stored REAL.
    QTest::newRow("fractions") << 12.5 << 0.1 << "g"
                               << "20240305_1_0_g_7___9_c_n_u_12.5_2_" << "0_g_f_m_0.1";
    // The plan price is cut to nine decimals, so 0.1234567891234 gives 0.123456789, and prices
    // that differ only further down share a key. The fact price of 0 is written as a plain 0.
    QTest::newRow("nine decimals at most") << 0.1234567891234 << 0.0 << "g"
                                           << "20240305_1_0_g_7___9_c_n_u_0.123456789_2_" << "0_g_f_m_0";
    // A component is never substituted again.
    QTest::newRow("placeholder in a text") << 0.0 << 0.0 << "%1%2"
                                           << "20240305_1_0_%1%2_7___9_c_n_u_0_2_" << "0_%1%2_f_m_0";
}

void tst_WarehouseRecords::keys()
{
    QFETCH(double, planPrice);
    QFETCH(double, factPrice);
    QFETCH(QString, group);
    QFETCH(QString, rowKey);
    QFETCH(QString, stateKey);
    WealthInfo item;
    item.date = QDate(2024, 3, 5);
    item.operation_type = 1;
    item.group_name = group;
    item.user_id = 7;
    item.plan_id = 9;
    item.resource_code = QStringLiteral("c");
    item.resource_name = QStringLiteral("n");
    item.plan_unit = QStringLiteral("u");
    item.plan_unit_price = planPrice;
    item.storage_id = 2;
    item.fact_resource_name = QStringLiteral("f");
    item.fact_unit = QStringLiteral("m");
    item.fact_unit_price = factPrice;
    // No delivery date: the key ends in the separator.
    QCOMPARE(item.rowHash(true, true), rowKey);
    // Without the delivery date its separator goes too. The date is empty here, so the shorter key
    // is the full one less its last "_".
    QCOMPARE(item.rowHash(false, true), rowKey.chopped(1));
    // The second argument governs the row's own date. When it is false the date part is empty but
    // its separator stays, so the key begins with "_1_0_".
    QVERIFY(item.rowHash(false, false).startsWith(QStringLiteral("_1_0_")));
    QCOMPARE(item.stateHash(), stateKey);
}

void tst_WarehouseRecords::storedRowMeetsItsKey_data()
{
    QTest::addColumn<double>("price");
    QTest::addColumn<int>("resourceType");
    QTest::addColumn<QDate>("delivery");
    QTest::newRow("whole price") << 100.0 << 0 << QDate(2024, 4, 1);
    QTest::newRow("fraction") << 0.1 << 2 << QDate(2024, 4, 1);
    // 1.0000000001 is stored as it is but becomes 1 at nine decimals. C++ and SQL must round
    // alike, or the row is not found by its own key.
    QTest::newRow("more than nine decimals") << 1.0000000001 << 0 << QDate();
    // Here the stored row has NULL for the delivery date and for resource_type. The query must
    // turn a NULL into the text that rowHash writes for an unset value: an empty part or a 0.
    QTest::newRow("no price, no delivery date") << 0.0 << 0 << QDate();
    // Six significant digits would turn both 1234567.25 and the 1234567.75 looked up later into
    // 1.23457e+06, and the second lookup would wrongly find the row. This row therefore guards the
    // longer form of the plan price.
    QTest::newRow("large price") << 1234567.25 << 1 << QDate(2024, 4, 1);
}

// A row stored in insert mode (price as REAL, resource_type 0 left out)
// is found by its own key on both sides, and a differing price is not.
void tst_WarehouseRecords::storedRowMeetsItsKey()
{
    QFETCH(double, price);
    QFETCH(int, resourceType);
    QFETCH(QDate, delivery);
    // Declared outside the block below, so it is destroyed only after the database has been closed
    // and its connection removed.
    TestProgramDir dir;
    {
        // The connection and its query live in a block of their own because removeDatabase, called
        // after it, expects that no object uses the connection any more.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("keys"));
        db.setDatabaseName(QStringLiteral("keys.db"));
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY2(query.exec(kWealthTable), qPrintable(query.lastError().text()));
        WealthInfo item;
        item.id = 1;
        item.date = QDate(2024, 3, 5);
        item.operation_type = 1;
        item.resource_type = resourceType;
        // user_id is NOT NULL without a default, and an insert record leaves out a 0. Without a
        // value here the table would refuse the row.
        item.user_id = 7;
        item.storage_id = 2;
        // The quote would end a text literal if the value were pasted into the statement. Both the
        // insert and the key lookup bind their values, so it arrives unchanged.
        item.resource_code = QStringLiteral("O'Brien");
        item.plan_unit_price = price;
        item.delivery_date = delivery;
        item.timestamp = 1;
        QSqlRecord record;
        item.toSqlRecord(record, false);
        QStringList names;
        QStringList holders;
        // The statement is built from the record's own columns, in the way "id" and "date" give
        // "(id,date) VALUES (:id,:date)". Columns left out by the insert mode thus get what the
        // database gives them.
        for (int i = 0; i < record.count(); ++i) {
            names << record.fieldName(i);
            holders << ':' + record.fieldName(i);
        }
        QVERIFY(query.prepare(QStringLiteral("INSERT INTO wealth (%1) VALUES (%2)").arg(names.join(','), holders.join(','))));
        for (int i = 0; i < record.count(); ++i)
            query.bindValue(':' + record.fieldName(i), record.value(i));
        QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
        for (bool withDelivery : {true, false}) {
            QString sql = WealthInfo::rowHashQuery(withDelivery);
            // rowHashQuery returns a template with three markers. The key's marker becomes a bind
            // name and not the key itself, so that a quote in the key cannot break the statement.
            sql.replace("%%what%", "id").replace("%%table%", "wealth").replace("%%hash%", ":hash");
            QVERIFY(query.prepare(sql));
            // rowHash must be called with the same withDelivery as the query was built with;
            // otherwise one side has the final part and the other does not.
            query.bindValue(QStringLiteral(":hash"), item.rowHash(withDelivery, true));
            QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
            QVERIFY2(query.next(), qPrintable(item.rowHash(withDelivery, true)));
            WealthInfo other = item;
            // Only the price differs, by 0.5, which shows at nine decimals. Finding nothing for
            // this key proves that the price takes part in the comparison.
            other.plan_unit_price = price + 0.5;
            // Binds a new key to the statement already prepared; the exec that follows starts the
            // search afresh.
            query.bindValue(QStringLiteral(":hash"), other.rowHash(withDelivery, true));
            QVERIFY(query.exec());
            QVERIFY(!query.next());
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("keys"));
}

void tst_WarehouseRecords::derivedRows_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("withDelivery");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<qint64>("dependId");
    QTest::addColumn<bool>("keepsDates");
    QTest::addColumn<double>("factQuantity");
    QTest::addColumn<QString>("producer");
    const QDate today = QDate::currentDate();
    const QDate later = today.addDays(10);
    // The source has id 9, depend_id 4 and a date ten days ahead. Type 1 keeps depend_id 4 and the
    // request date but is dated today; the other types in this table point to the source through
    // depend_id 9 and drop the request date.
    QTest::newRow("request line") << 1 << true << today << qint64(4) << true << 3.0 << "p";
    // Type 2 takes the source's later date instead of today, and starts with no fact quantity and
    // no producer.
    QTest::newRow("fact, later source date") << 2 << true << later << qint64(9) << false << 0.0 << "";
    // For type 4 the producer is the name of the source's storage, not the "p" of its
    // producer_consumer.
    QTest::newRow("reserve") << 4 << true << today << qint64(9) << false << 0.0 << "Склад";
    // Type 3 is dated by the delivery date, even one in the past, and keeps the quantity 3 and the
    // producer. Without a delivery date it falls back to today, as the next row shows.
    QTest::newRow("arrival on the delivery date") << 3 << true << QDate(2024, 4, 1) << qint64(9) << false << 3.0
                                                  << "p";
    QTest::newRow("arrival without one") << 3 << false << today << qint64(9) << false << 3.0 << "p";
    // Type 6 keeps the quantity 3 like an arrival, but its producer is cleared.
    QTest::newRow("write-off") << 6 << true << today << qint64(9) << false << 3.0 << "";
}

void tst_WarehouseRecords::derivedRows()
{
    QFETCH(int, type);
    QFETCH(bool, withDelivery);
    QFETCH(QDate, date);
    QFETCH(qint64, dependId);
    QFETCH(bool, keepsDates);
    QFETCH(double, factQuantity);
    QFETCH(QString, producer);
    WealthInfo source;
    // id and depend_id differ on purpose: the depend_id of the new row then tells which of the two
    // was copied.
    source.id = 9;
    source.depend_id = 4;
    source.timestamp = 11;
    source.operation_type = 1;
    source.date = QDate::currentDate().addDays(10);
    source.delivery_date = withDelivery ? QDate(2024, 4, 1) : QDate();
    source.request_date = QDate(2024, 3, 1);
    source.fact_quantity = 3;
    source.producer_consumer = QStringLiteral("p");
    source.storage_name = QStringLiteral("Склад");
    const WealthInfo row(source, type);
    // A derived row is a new row: id and timestamp are not copied from the source but start at 0.
    QCOMPARE(row.id, 0);
    QCOMPARE(row.timestamp, 0u);
    QCOMPARE(row.operation_type, type);
    QCOMPARE(row.date, date);
    QCOMPARE(row.depend_id, dependId);
    QCOMPARE(row.request_date.isValid(), keepsDates);
    QCOMPARE(row.fact_quantity, factQuantity);
    QCOMPARE(row.producer_consumer, producer);
}

void tst_WarehouseRecords::storageFromXml_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("isEmpty");
    // Without the attributes a storage has state 1 and counts as empty.
    QTest::newRow("defaults") << "<r id=\"3\" name=\"Склад\" timestamp=\"5\"/>" << 1 << true;
    QTest::newRow("given") << "<r id=\"3\" name=\"Склад\" timestamp=\"5\" state=\"0\" is_empty=\"0\"/>" << 0
                           << false;
    // state is read as a number and taken over as 2, while is_empty is a flag for which "yes" does
    // not count as true.
    QTest::newRow("not 1") << "<r id=\"3\" name=\"Склад\" timestamp=\"5\" state=\"2\" is_empty=\"yes\"/>" << 2
                           << false;
}

void tst_WarehouseRecords::storageFromXml()
{
    QFETCH(QString, request);
    QFETCH(int, state);
    QFETCH(bool, isEmpty);
    QDomDocument document;
    StorageInfo storage;
    storage.fromXml(element(document, request));
    StorageInfo expected;
    expected.id = 3;
    expected.name = QStringLiteral("Склад");
    expected.timestamp = 5;
    expected.state = state;
    expected.is_empty = isEmpty;
    QVERIFY(storage == expected);
    // The timestamp takes part in the comparison, so two storages that differ in nothing else are
    // still unequal.
    expected.timestamp = 6;
    QVERIFY(storage != expected);
}

void tst_WarehouseRecords::materialRecords()
{
    QDomDocument document;
    MaterialInfo material;
    // price="0" is sent on purpose: zero counts as not set and must be missing from both the reply
    // and the insert record.
    material.fromXml(element(document, "<r id=\"4\" code=\"К-1\" unit=\"т\" price=\"0\" timestamp=\"8\"/>"));
    QDomElement reply = document.createElement("material_info");
    material.toXml(reply);
    QCOMPARE(attributes(reply), (QStringList{"code=К-1", "id=4", "timestamp=8", "unit=т"}));
    QSqlRecord inserted;
    material.toSqlRecord(inserted, false);
    QCOMPARE(fields(inserted), (QStringList{"id=4", "code=К-1", "unit=т", "timestamp=8"}));
    QSqlRecord updated;
    material.toSqlRecord(updated, true);
    // The update record has every column, with empty texts and price 0 for what is not set, so
    // that old values are overwritten.
    QCOMPARE(fields(updated),
             (QStringList{"id=4", "code=К-1", "name=", "producer=", "unit=т", "price=0", "timestamp=8"}));
    MaterialInfo read;
    // The update record is enough to rebuild the material: empty columns must read back as equal
    // to fields that were never set.
    read.fromSqlRecord(updated);
    QVERIFY(read == material);
    read.price = 0.5;
    QVERIFY(read != material);
}

// Runs the tests without a GUI application, so no display is needed. The generated moc file is
// included after it because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_WarehouseRecords)
#include "tst_warehouserecords.moc"
