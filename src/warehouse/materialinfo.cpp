/*
 * Carries one catalogue row between XML elements and SQL records. Each of the four conversions
 * names the same seven fields, so a field added to one belongs in the others and in the comparison
 * too, or it is lost on the way. Reading XML overwrites the whole object, while reading a record
 * leaves a field alone when its column is not there.
 */
#include "warehouse/materialinfo.h"

#include "warehouse/setattributes.h"
#include "warehouse/sqlfields.h"

#include <QSqlRecord>

void MaterialInfo::toXml(QDomElement& element) const
{
    SetAttributes set(element);
    set.number("id", id);
    set.text("code", code);
    set.text("name", name);
    set.text("producer", producer);
    set.text("unit", unit);
    set.floating("price", price);
    set.unsignedNumber("timestamp", timestamp);
}

// A number that does not parse reads 0 like an absent one: price="abc" cannot be told from no
// price.
void MaterialInfo::fromXml(const QDomElement& element)
{
    id = element.attribute(QStringLiteral("id")).toLongLong();
    code = element.attribute(QStringLiteral("code"));
    name = element.attribute(QStringLiteral("name"));
    producer = element.attribute(QStringLiteral("producer"));
    unit = element.attribute(QStringLiteral("unit"));
    price = element.attribute(QStringLiteral("price")).toDouble();
    timestamp = element.attribute(QStringLiteral("timestamp")).toULongLong();
}

void MaterialInfo::toSqlRecord(QSqlRecord& record, bool allFields) const
{
    SqlFields fields(record, allFields);
    fields.number("id", id);
    fields.text("code", code);
    fields.text("name", name);
    fields.text("producer", producer);
    fields.text("unit", unit);
    fields.floating("price", price);
    fields.unsignedNumber("timestamp", timestamp);
}

void MaterialInfo::fromSqlRecord(const QSqlRecord& record)
{
    SqlColumns columns(record);
    columns.number("id", id);
    columns.text("code", code);
    columns.text("name", name);
    columns.text("producer", producer);
    columns.text("unit", unit);
    columns.floating("price", price);
    columns.unsignedNumber("timestamp", timestamp);
}

bool MaterialInfo::operator==(const MaterialInfo& other) const
{
    // Prices are compared exactly, without the fuzzy test used when writing.
    return id == other.id && code == other.code && name == other.name && producer == other.producer
           && unit == other.unit && price == other.price && timestamp == other.timestamp;
}
