/*
 * Fills a change record from the attributes of one XML element, replacing all four fields whatever
 * they held.
 */
#include "records/docchangeinfo.h"

#include <QDomElement>

void DocChangeInfo::fromXml(const QDomElement& element)
{
    attr_type = element.attribute(QStringLiteral("attr_type")).toInt();
    attr = element.attribute(QStringLiteral("attr")).toInt();
    old_value = element.attribute(QStringLiteral("old_value"));
    new_value = element.attribute(QStringLiteral("new_value"));
}
