/*
 * Moves one wealth row between XML and SQL, builds the text keys by which equal rows are found,
 * and derives a new row from an existing one. XML and SQL use different names for some fields, so
 * each conversion has its own list. The key built by rowHash is compared with one that SQLite
 * computes from the stored columns in rowHashColumn, so the two must agree character for
 * character. The deriving constructor copies the source whole and then resets what the new
 * operation must not inherit.
 */
#include "warehouse/wealthinfo.h"

#include "warehouse/setattributes.h"
#include "warehouse/sqlfields.h"

#include <QLocale>
#include <QSqlRecord>
#include <QStringList>

// Some attribute names differ from the fields: delivery_date travels as "plan_date", group_name as
// "group" and resource_name as "plan_resource_name". The reader uses the same names, so a rename
// has to be made on both sides.
void WealthInfo::toXml(QDomElement& element) const
{
    SetAttributes set(element);
    set.number("id", id);
    set.date("date", date);
    set.date("plan_date", delivery_date);
    set.number("operation_type", operation_type);
    set.number("resource_type", resource_type);
    set.text("group", group_name);
    set.text("user", user);
    set.text("construction", construction);
    set.text("plan_name", plan_name);
    set.text("resource_code", resource_code);
    set.text("plan_resource_name", resource_name);
    set.text("plan_unit", plan_unit);
    set.text("work", work);
    set.floating("plan_unit_price", plan_unit_price);
    set.number("plan_id", plan_id);
    set.number("work_id", work_id);
    set.floating("plan_quantity", plan_quantity);
    set.unsignedNumber("timestamp", timestamp);
    set.number("storage_id", storage_id);
    set.date("request_date", request_date);
    set.number("depend_id", depend_id);
    set.date("deliv_approved_date", deliv_approved_date);
    set.floating("fact_quantity", fact_quantity);
    set.text("fact_unit", fact_unit);
    set.floating("fact_unit_price", fact_unit_price);
    set.text("producer_consumer", producer_consumer);
    set.text("fact_resource_name", fact_resource_name);
    set.number("user_id", user_id);
    set.text("storage_name", storage_name);
    set.text("depend_hash", depend_hash);
    // Written even when false, because the reader takes an absent flag as true.
    element.setAttribute(QStringLiteral("plan_unit_price_valid"),
                         plan_unit_price_valid ? QStringLiteral("1") : QStringLiteral("0"));
}

void WealthInfo::fromXml(const QDomElement& element)
{
    DateTexts dates;
    fromXml(element, &dates);
    readDates(dates);
}

// Fills everything but the dates, whose raw texts go to dates. A caller can then look at a text
// such as "20240230", which would parse to the same invalid date as an absent one. The row's dates
// stay invalid until readDates runs.
void WealthInfo::fromXml(const QDomElement& element, DateTexts* dates)
{
    const auto text = [&element](const char* name) { return element.attribute(QLatin1String(name)); };
    const auto floating = [&text](const char* name) {
        bool ok = false;
        const double value = QLocale::c().toDouble(text(name), &ok);
        return ok ? value : 0.0;
    };
    dates->date = text("date");
    dates->plan_date = text("plan_date");
    dates->request_date = text("request_date");
    dates->deliv_approved_date = text("deliv_approved_date");
    // Clears what an object used before may still hold, so no old date survives between the two
    // steps.
    date = delivery_date = request_date = deliv_approved_date = QDate();
    id = text("id").toLongLong();
    operation_type = text("operation_type").toInt();
    resource_type = text("resource_type").toInt();
    group_name = text("group");
    user = text("user");
    construction = text("construction");
    plan_name = text("plan_name");
    resource_code = text("resource_code");
    resource_name = text("plan_resource_name");
    plan_unit = text("plan_unit");
    work = text("work");
    plan_unit_price = floating("plan_unit_price");
    plan_id = text("plan_id").toLongLong();
    work_id = text("work_id").toLongLong();
    plan_quantity = floating("plan_quantity");
    timestamp = text("timestamp").toULongLong();
    storage_id = text("storage_id").toLongLong();
    depend_id = text("depend_id").toLongLong();
    fact_quantity = floating("fact_quantity");
    fact_unit = text("fact_unit");
    fact_unit_price = floating("fact_unit_price");
    producer_consumer = text("producer_consumer");
    fact_resource_name = text("fact_resource_name");
    user_id = text("user_id").toLongLong();
    storage_name = text("storage_name");
    depend_hash = text("depend_hash");
    // Only "1" counts as true; a present "true" reads false.
    plan_unit_price_valid = element.attribute(QStringLiteral("plan_unit_price_valid"), QStringLiteral("1"))
                            == QLatin1String("1");
}

void WealthInfo::readDates(const DateTexts& dates)
{
    const QString format = QStringLiteral("yyyyMMdd");
    date = QDate::fromString(dates.date, format);
    delivery_date = QDate::fromString(dates.plan_date, format);
    request_date = QDate::fromString(dates.request_date, format);
    deliv_approved_date = QDate::fromString(dates.deliv_approved_date, format);
}

// The names user and storage_name are not written, as the wealth table has no columns for them.
// With allFields an invalid date becomes NULL, which the table refuses for the column date, so
// that one must be valid.
void WealthInfo::toSqlRecord(QSqlRecord& record, bool allFields) const
{
    SqlFields fields(record, allFields);
    fields.number("id", id);
    fields.date("date", date);
    fields.date("delivery_date", delivery_date);
    fields.integer("operation_type", operation_type);
    fields.integer("resource_type", resource_type);
    fields.text("group_name", group_name);
    fields.number("user_id", user_id);
    fields.text("construction", construction);
    fields.text("plan_name", plan_name);
    fields.text("resource_code", resource_code);
    fields.text("resource_name", resource_name);
    fields.text("plan_unit", plan_unit);
    fields.text("work", work);
    fields.floating("plan_unit_price", plan_unit_price);
    fields.number("plan_id", plan_id);
    fields.number("work_id", work_id);
    fields.floating("plan_quantity", plan_quantity);
    fields.unsignedNumber("timestamp", timestamp);
    fields.number("storage_id", storage_id);
    fields.date("request_date", request_date);
    fields.number("depend_id", depend_id);
    fields.dateIfValid("deliv_approved_date", deliv_approved_date);
    fields.floating("fact_quantity", fact_quantity);
    fields.text("fact_unit", fact_unit);
    fields.floating("fact_unit_price", fact_unit_price);
    fields.text("producer_consumer", producer_consumer);
    fields.text("fact_resource_name", fact_resource_name);
    fields.text("depend_hash", depend_hash);
    // Goes into inserts too, so the column's default of 1 never replaces a false.
    fields.flag("plan_unit_price_valid", plan_unit_price_valid);
}

void WealthInfo::fromSqlRecord(const QSqlRecord& record)
{
    SqlColumns columns(record);
    columns.number("id", id);
    columns.date("date", date);
    columns.date("delivery_date", delivery_date);
    columns.integer("operation_type", operation_type);
    columns.integer("resource_type", resource_type);
    columns.text("group_name", group_name);
    columns.number("user_id", user_id);
    columns.text("construction", construction);
    columns.text("plan_name", plan_name);
    columns.text("resource_code", resource_code);
    columns.text("resource_name", resource_name);
    columns.text("plan_unit", plan_unit);
    columns.text("work", work);
    columns.floating("plan_unit_price", plan_unit_price);
    columns.number("plan_id", plan_id);
    columns.number("work_id", work_id);
    columns.floating("plan_quantity", plan_quantity);
    columns.unsignedNumber("timestamp", timestamp);
    columns.number("storage_id", storage_id);
    columns.date("request_date", request_date);
    columns.number("depend_id", depend_id);
    columns.date("deliv_approved_date", deliv_approved_date);
    columns.floating("fact_quantity", fact_quantity);
    columns.text("fact_unit", fact_unit);
    columns.floating("fact_unit_price", fact_unit_price);
    columns.text("producer_consumer", producer_consumer);
    columns.text("fact_resource_name", fact_resource_name);
    // Filled only when the query supplies a column of this name, since the table itself has none.
    columns.text("storage_name", storage_name);
    columns.text("depend_hash", depend_hash);
    columns.flag("plan_unit_price_valid", plan_unit_price_valid);
}

// Builds the key as plain text. A row of 5 March 2024 with operation 1, type 2, group A, user 7,
// construction B, plan C, plan id 0, code D, name E, unit kg, price 100 and storage 3 gives
// "20240305_1_2_A_7_B_C_0_D_E_kg_100_3". Without the date the key starts with "_"; rowHashColumn
// has no such switch and takes the stored date.
QString WealthInfo::rowHash(bool withDeliveryDate, bool withDate) const
{
    const QString dateText = withDate ? date.toString(QStringLiteral("yyyyMMdd")) : QString();
    // Joined rather than substituted, so a component that holds "%1" stays
    // as it is.
    QString key = QStringList{dateText, QString::number(operation_type), QString::number(resource_type),
                              group_name, QString::number(user_id), construction, plan_name,
                              QString::number(plan_id), resource_code, resource_name, plan_unit,
                              NumberUtils::variantToString(plan_unit_price), QString::number(storage_id)}
                      .join(QLatin1Char('_'));
    // An invalid delivery date still adds the "_", just as the SQL side does for NULL.
    if (withDeliveryDate)
        key += QLatin1Char('_') + delivery_date.toString(QStringLiteral("yyyyMMdd"));
    return key;
}

// The price keeps six significant digits, so 1234.567 becomes "1234.57" and prices that differ
// only beyond that share a hash. Storage and quantities play no part in it.
QString WealthInfo::stateHash() const
{
    return QStringList{QString::number(resource_type), group_name, fact_resource_name, fact_unit,
                       QString::number(fact_unit_price, 'g', 6)}
        .join(QLatin1Char('_'));
}

// Leaves the column list, table and key as placeholders to be filled in. Pass the same
// withDeliveryDate to rowHash: otherwise one side has an extra part at its end and no row is
// found.
QString WealthInfo::rowHashQuery(bool withDeliveryDate)
{
    return QStringLiteral("SELECT %%what% FROM %%table% WHERE ") + rowHashColumn(withDeliveryDate)
           + QStringLiteral("=%%hash%");
}

// Repeats the parts of rowHash in the same order; a change to one needs the same change in the
// other. For the price, printf turns 100.0 into "100.000000000", the inner rtrim leaves "100." and
// the outer one "100". A text column that is NULL reads as empty, so it matches like a stored
// empty text.
QString WealthInfo::rowHashColumn(bool withDeliveryDate)
{
    // The stored price goes through the key's own form (nine decimals at
    // most, no trailing zeros, "0" below 1e-9) and a resource_type that an
    // insert left NULL reads "0" as the key writes it: otherwise a stored
    // 100.0 or a NULL type would never match and equal rows would get new
    // groups.
    QString sql = QStringLiteral(
        "ifnull(date,'')||'_'||ifnull(operation_type,'')||'_'||"
        "ifnull(resource_type,'0')||'_'||ifnull(group_name,'')||'_'||ifnull(user_id,'')||'_'||"
        "ifnull(construction,'')||'_'||ifnull(plan_name,'')||'_'||ifnull(plan_id,'0')||'_'||"
        "ifnull(resource_code,'')||'_'||ifnull(resource_name,'')||'_'||ifnull(plan_unit,'')||'_'||"
        "(CASE WHEN plan_unit_price IS NULL OR abs(plan_unit_price)<0.000000001 THEN '0' "
        "ELSE rtrim(rtrim(printf('%.9f',plan_unit_price),'0'),'.') END)||'_'||ifnull(storage_id,'')");
    if (withDeliveryDate)
        sql += QStringLiteral("||'_'||ifnull(delivery_date,'')");
    return sql;
}

// Makes a row for operationType out of source. What no branch below touches, such as the group,
// the resource and deliv_approved_date, stays as copied.
WealthInfo::WealthInfo(const WealthInfo& source, int operationType)
    : WealthInfo(source)
{
    // An insert leaves out both zeros: SQLite then assigns the id, but timestamp is NOT NULL and
    // has to be set first.
    id = 0;
    timestamp = 0;
    const QDate today = QDate::currentDate();
    bool keepsDates = false;
    switch (operationType) {
    case 1:
        operation_type = 1;
        date = today;
        keepsDates = true;
        break;
    case 2:
    case 4:
    case 6:
        operation_type = operationType;
        depend_id = source.id;
        // Only operation 2 can take a date in the future: on 10 March a source dated 15 March
        // gives 15 March, while operations 4 and 6 get 10 March.
        date = operationType == 2 && source.date > today ? source.date : today;
        producer_consumer = operationType == 4 ? source.storage_name : QString();
        break;
    case 3:
        operation_type = 3;
        depend_id = source.id;
        // The planned delivery day becomes the row's own date, so delivery_date is emptied here
        // and the common reset is skipped.
        if (source.delivery_date.isValid()) {
            date = source.delivery_date;
            delivery_date = QDate();
            request_date = QDate();
            keepsDates = true;
        } else {
            date = today;
        }
        break;
    // Another number keeps the source's operation_type and date but still goes through the resets
    // below.
    default:
        break;
    }
    // Operation 1, and operation 3 with a delivery date, end here with the copied fact_quantity.
    if (keepsDates)
        return;
    delivery_date = QDate();
    request_date = QDate();
    // The quantity survives for operations 3 and 6 and for a source that is itself of type 6.
    // Operation 4 made from a type 6 row with quantity 5 keeps 5; made from a type 1 row it starts
    // at 0.
    if (operationType != 3 && operationType != 6 && source.operation_type != 6)
        fact_quantity = 0;
}
