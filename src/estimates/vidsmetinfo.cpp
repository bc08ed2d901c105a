/*
 * Moves an estimate kind between its database row, its XML element and memory; a row fills every
 * field, while XML replaces two and leaves the id, the deleted mark and the order as they were.
 */
#include "estimates/vidsmetinfo.h"

#include <QDomElement>
#include <QSqlRecord>
#include <QVariant>

void VidSmetInfo::fromSqlRecord(const QSqlRecord& record)
{
    id = record.value(QStringLiteral("id")).toLongLong();
    name = record.value(QStringLiteral("name")).toString();
    duration = record.value(QStringLiteral("duration")).toInt();
    bool ok = false;
    // The conversion on the left sets ok before && reads it; 0, 2 or text that is no number leaves
    // the kind not deleted.
    is_deleted = record.value(QStringLiteral("is_deleted")).toLongLong(&ok) == 1 && ok;
    ord = record.value(QStringLiteral("ord")).toInt();
}

void VidSmetInfo::toXml(QDomElement& element) const
{
    element.setAttribute(QStringLiteral("name"), name);
    element.setAttribute(QStringLiteral("duration"), QString::number(duration));
}

void VidSmetInfo::fromXml(const QDomElement& element)
{
    name = element.attribute(QStringLiteral("name"));
    duration = element.attribute(QStringLiteral("duration")).toInt();
}

bool VidSmetInfo::operator==(const VidSmetInfo& other) const
{
    return id == other.id && name == other.name && duration == other.duration
           && is_deleted == other.is_deleted;
}
