#pragma once

#include <QList>
#include <QSharedPointer>

// The ids of records (anything with an id member), in list order.
template<typename Record>
QList<qint64> idsOf(const QList<Record>& records)
{
    QList<qint64> ids;
    for (const Record& record : records)
        ids << record.id;
    return ids;
}

template<typename Record>
QList<qint64> idsOf(const QList<QSharedPointer<Record>>& records)
{
    QList<qint64> ids;
    for (const QSharedPointer<Record>& record : records)
        ids << record->id;
    return ids;
}
