#include "estimates/vidsmetinfo.h"

#include <QSqlRecord>
#include <QVariant>

void VidSmetInfo::fromSqlRecord(const QSqlRecord& record)
{
    id = record.value(QStringLiteral("id")).toLongLong();
    name = record.value(QStringLiteral("name")).toString();
    duration = record.value(QStringLiteral("duration")).toInt();
    bool ok = false;
    is_deleted = record.value(QStringLiteral("is_deleted")).toLongLong(&ok) == 1 && ok;
    ord = record.value(QStringLiteral("ord")).toInt();
}
