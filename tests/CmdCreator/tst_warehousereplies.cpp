// The warehouse answers and the warehouse records' XML: only the fields that
// hold a value, three XML names that differ from the columns, floating
// values and the wealth list's fixed children.
#include "CmdCreator/warehousereplies.h"

#include "replytesthelpers.h"
#include "warehouse/materialinfo.h"
#include "warehouse/storageinfo.h"
#include "warehouse/wealthinfo.h"

#include <QtTest>

namespace {

// The timestamp is the largest unsigned 64-bit value, 2^64 - 1. If it passed through a signed type
// on its way to the XML, it would come out as -1 and the rows would fail.
StorageInfo storage(qint64 id, bool isEmpty)
{
    StorageInfo result;
    result.id = id;
    result.name = QStringLiteral("Склад %1").arg(id);
    result.state = 0;
    result.is_empty = isEmpty;
    result.timestamp = Q_UINT64_C(18446744073709551615);
    return result;
}

// Gives each field that FullWealthAttributes lists a value, so that none is left out as empty. The
// two must be changed together.
WealthInfo fullWealth()
{
    WealthInfo row;
    row.id = 5;
    row.date = QDate(2024, 1, 2);
    // One of the renamed fields: it is expected as plan_date. Likewise group_name becomes group,
    // and resource_name becomes plan_resource_name.
    row.delivery_date = QDate(2024, 2, 3);
    row.request_date = QDate(2024, 1, 1);
    row.operation_type = 1;
    row.resource_type = 2;
    row.group_name = QStringLiteral("Группа");
    row.user = QStringLiteral("Иванов");
    row.construction = QStringLiteral("Корпус");
    row.plan_name = QStringLiteral("План");
    row.resource_code = QStringLiteral("К-1");
    row.resource_name = QStringLiteral("Бетон");
    row.plan_unit = QStringLiteral("м3");
    row.work = QStringLiteral("Заливка");
    row.plan_unit_price = 0.1;
    row.plan_id = 7;
    row.work_id = 8;
    row.plan_quantity = 2.5;
    row.timestamp = 99;
    row.storage_id = 3;
    row.depend_id = 4;
    row.deliv_approved_date = QDate(2024, 2, 1);
    // One third needs the full 16 digits, while 0.1 above stays short and 1e20 below is expected
    // in exponent form, as 1e+20.
    row.fact_quantity = 1.0 / 3;
    row.fact_unit = QStringLiteral("т");
    row.fact_unit_price = 1e20;
    row.producer_consumer = QStringLiteral("Завод");
    row.fact_resource_name = QStringLiteral("Бетон М300");
    row.user_id = 11;
    row.storage_name = QStringLiteral("Склад 3");
    row.depend_hash = QStringLiteral("h");
    // A default record is expected to write 1 here, so false shows that the field's own value is
    // written and that a false flag is not dropped as empty.
    row.plan_unit_price_valid = false;
    return row;
}

// The text starts with a space so it can be put straight after a tag name or after other
// attributes. It holds UTF-8 bytes, which the rows convert with fromUtf8.
const char* const FullWealthAttributes =
    " id=\"5\" date=\"20240102\" plan_date=\"20240203\" operation_type=\"1\" resource_type=\"2\" group=\"Группа\""
    " user=\"Иванов\" construction=\"Корпус\" plan_name=\"План\" resource_code=\"К-1\" plan_resource_name=\"Бетон\""
    " plan_unit=\"м3\" work=\"Заливка\" plan_unit_price=\"0.1\" plan_id=\"7\" work_id=\"8\" plan_quantity=\"2.5\""
    " timestamp=\"99\" storage_id=\"3\" request_date=\"20240101\" depend_id=\"4\" deliv_approved_date=\"20240201\""
    " fact_quantity=\"0.3333333333333333\" fact_unit=\"т\" fact_unit_price=\"1e+20\" producer_consumer=\"Завод\""
    " fact_resource_name=\"Бетон М300\" user_id=\"11\" storage_name=\"Склад 3\" depend_hash=\"h\""
    " plan_unit_price_valid=\"0\"";

} // namespace

// Builds each answer from hand-made records and compares it with literal XML. The rows share
// fullWealth and its attribute text, or one material and its attributes, so that list, create and
// append answers are held to the same record format.
class tst_WarehouseReplies : public QObject
{
    Q_OBJECT

private slots:
    void replies_data();
    void replies();
};

void tst_WarehouseReplies::replies_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("error") << CmdCreator::informationStoragesManageError(12)
                           << "<information::storages_manage_error code=\"12\"/>";
    QTest::newRow("storage created")
        << CmdCreator::createStorage(storage(3, false))
        << "<command::create_storage id=\"3\" name=\"Склад 3\" state=\"0\" is_empty=\"0\""
           " timestamp=\"18446744073709551615\"/>";
    // A change is acknowledged with the id and the new timestamp alone; the name and state in the
    // record are not repeated.
    QTest::newRow("storage changed") << CmdCreator::changeStorage(storage(3, false))
                                     << "<command::change_storage id=\"3\" timestamp=\"18446744073709551615\"/>";
    QTest::newRow("storages removed") << CmdCreator::removeStorages(true, QStringLiteral("3,4"))
                                      << "<command::remove_storages success=\"1\" data=\"3,4\"/>";
    // The flag alone separates the two outcomes. The data text passes through unchanged, ids in
    // the row above and storage names here.
    QTest::newRow("storages not empty") << CmdCreator::removeStorages(false, QStringLiteral("Склад 3, Склад 4"))
                                        << "<command::remove_storages success=\"0\" data=\"Склад 3, Склад 4\"/>";
    QTest::newRow("storages")
        << CmdCreator::storagesList({storage(4, true), storage(3, false)})
        << "<command::storages_list>"
           "<storage_info id=\"4\" name=\"Склад 4\" state=\"0\" is_empty=\"1\" timestamp=\"18446744073709551615\"/>"
           "<storage_info id=\"3\" name=\"Склад 3\" state=\"0\" is_empty=\"0\" timestamp=\"18446744073709551615\"/>"
           "</command::storages_list>";
    // The pairs are given as 9, 2 and expected as 2, 9, so the storages come out ordered by id.
    QTest::newRow("storages emptied")
        << CmdCreator::informationChangeStorage({{9, false}, {2, true}})
        << "<information::change_storage><storage_info id=\"2\" is_empty=\"1\"/>"
           "<storage_info id=\"9\" is_empty=\"0\"/></information::change_storage>";

    // The second record is a default one and shows the minimum: a validity flag of 1 and no other
    // attribute. The group pairs turn into group_id and item_id, so group 20 holds items 5 and 6,
    // and request 30 holds group 20.
    QTest::newRow("wealth list")
        << CmdCreator::wealthList({fullWealth(), WealthInfo()}, {{20, 5}, {20, 6}}, {{30, 20}}, QStringLiteral("5,6"))
        << QStringLiteral("<command::wealth_list selected=\"5,6\"><wealth><wealth_info%1/>"
                          "<wealth_info plan_unit_price_valid=\"1\"/></wealth>"
                          "<wealth_group><group_item group_id=\"20\" item_id=\"5\"/>"
                          "<group_item group_id=\"20\" item_id=\"6\"/></wealth_group>"
                          "<request_group><group_item group_id=\"30\" item_id=\"20\"/></request_group>"
                          "</command::wealth_list>")
               .arg(QString::fromUtf8(FullWealthAttributes));
    // The three children are expected even when empty, whereas a null selection drops the selected
    // attribute altogether.
    QTest::newRow("empty wealth list, no selection")
        << CmdCreator::wealthList({}, {}, {}, QString())
        << "<command::wealth_list><wealth/><wealth_group/><request_group/></command::wealth_list>";
    QTest::newRow("wealth changed")
        << CmdCreator::changeWealth({{5, 100}, {6, 101}})
        << "<command::change_wealth><wealth_info id=\"5\" timestamp=\"100\"/>"
           "<wealth_info id=\"6\" timestamp=\"101\"/></command::change_wealth>";
    QTest::newRow("wealth removed") << CmdCreator::removeWealth(QStringLiteral("5,6"))
                                    << "<command::remove_wealth data=\"5,6\"/>";
    // The group flag and the two ids come first and the record's attributes follow in the same
    // element, so none of their names may clash. The record's own id stays 5, beside request_id 30
    // and group_id 20.
    QTest::newRow("wealth appended")
        << CmdCreator::appendWealth(true, 30, 20, fullWealth())
        << QStringLiteral("<command::append_wealth group_created=\"1\" request_id=\"30\" group_id=\"20\"%1/>")
               .arg(QString::fromUtf8(FullWealthAttributes));
    WealthInfo fact;
    fact.id = 8;
    fact.operation_type = 2;
    // The value is not exactly zero, yet the expected element has no fact_quantity: a quantity
    // this small counts as holding no value.
    fact.fact_quantity = 1e-13; // zero in the fuzzy sense
    QTest::newRow("facts")
        << CmdCreator::factResults({fact})
        << "<command::fact_results><fact_result id=\"8\" operation_type=\"2\" plan_unit_price_valid=\"1\"/>"
           "</command::fact_results>";

    // Each field is set here, so the attributes below list them in full. The quotes in the name
    // must be escaped as &quot;, or they would end the attribute early.
    MaterialInfo material;
    material.id = 4;
    material.code = QStringLiteral("М-4");
    material.name = QStringLiteral("Кирпич \"красный\"");
    material.producer = QStringLiteral("Завод");
    material.unit = QStringLiteral("шт");
    material.price = 12.75;
    material.timestamp = 77;
    // Shared by the created row and the list row, and starts with a space so it can follow either
    // tag name.
    const QString materialAttributes =
        " id=\"4\" code=\"М-4\" name=\"Кирпич &quot;красный&quot;\" producer=\"Завод\" unit=\"шт\" price=\"12.75\""
        " timestamp=\"77\"";
    QTest::newRow("material created") << CmdCreator::createMaterial(material)
                                      << "<command::create_material" + materialAttributes + "/>";
    QTest::newRow("material changed") << CmdCreator::changeMaterial(material)
                                      << "<command::change_material id=\"4\" timestamp=\"77\"/>";
    QTest::newRow("materials removed") << CmdCreator::removeMaterials(QStringLiteral("4"))
                                       << "<command::remove_materials data=\"4\"/>";
    // With just an id and a name set, the code, producer, unit, price and timestamp are expected
    // to be missing, not written as empty or 0. Storages differ: their state of 0 is written.
    MaterialInfo free;
    free.id = 5;
    free.name = QStringLiteral("Песок");
    QTest::newRow("materials")
        << CmdCreator::materialsList({material, free})
        << "<command::materials_list><material_info" + materialAttributes + "/>"
           "<material_info id=\"5\" name=\"Песок\"/></command::materials_list>";
}

void tst_WarehouseReplies::replies()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    COMPARE_TREE(text, expected);
}

QTEST_GUILESS_MAIN(tst_WarehouseReplies)
#include "tst_warehousereplies.moc"
