/*
 * Builds a subscription from a table row by column name. A column the row lacks reads as 0, not as
 * the record's default, and the masks are narrowed to their field widths.
 */
#include "Cache/subscribeinfo.h"

#include <QSqlRecord>
#include <QVariant>

SubscribeInfo SubscribeInfo::fromSqlRecord(const QSqlRecord& record)
{
    SubscribeInfo subscription;
    subscription.id_user = record.value(QStringLiteral("id_user")).toLongLong();
    subscription.mask_subscribe = qint8(record.value(QStringLiteral("mask_subscribe")).toInt());
    subscription.mask_types_changes = qint16(record.value(QStringLiteral("mask_types_changes")).toInt());
    subscription.auto_subscribe = qint8(record.value(QStringLiteral("auto_subscribe")).toInt());
    return subscription;
}
