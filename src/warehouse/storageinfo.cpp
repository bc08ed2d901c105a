/*
 * Reads a storage from a request element and compares two storages field by field.
 */
#include "warehouse/storageinfo.h"

#include <QDomElement>

void StorageInfo::fromXml(const QDomElement& element)
{
    id = element.attribute(QStringLiteral("id")).toLongLong();
    name = element.attribute(QStringLiteral("name"));
    // The default covers only an absent attribute: state="abc" does not parse and gives 0, not 1.
    state = element.attribute(QStringLiteral("state"), QStringLiteral("1")).toInt();
    is_empty = element.attribute(QStringLiteral("is_empty"), QStringLiteral("1")).toInt() == 1;
    timestamp = element.attribute(QStringLiteral("timestamp")).toULongLong();
}

bool StorageInfo::operator==(const StorageInfo& other) const
{
    return id == other.id && name == other.name && state == other.state && is_empty == other.is_empty
           && timestamp == other.timestamp;
}
