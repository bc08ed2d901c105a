#include "warehouse/wealthinfo.h"

#include "warehouse/setattributes.h"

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
    element.setAttribute(QStringLiteral("plan_unit_price_valid"),
                         plan_unit_price_valid ? QStringLiteral("1") : QStringLiteral("0"));
}
