#include "warehouse/materialinfo.h"

#include "warehouse/setattributes.h"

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
