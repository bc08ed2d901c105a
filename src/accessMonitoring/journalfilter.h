#pragma once

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include "accessMonitoring/accesseventtype.h"

// The administrator's journal filter: the journal page owns it, the filter
// dialog edits it and AccessMonitoringMgr::getJournalRecords reads it. Empty
// lists and an empty ip let everything through.
class JournalFilter
{
public:
    QString ip;
    QList<qint64> objectIds;        // a row's document id, item 0 of add_info
    QMap<qint64, QString> objects;  // names of the picked objects, for the dialog only
    QList<qint64> userIds;
    QStringList userNames;          // names of the picked users, for the dialog only
    QDateTime dateFrom = QDateTime(QDate::currentDate(), QTime(0, 0, 0));
    QDateTime dateTo = QDateTime(QDate::currentDate(), QTime(23, 59, 59));
    QList<AccessEventType> eventTypes = allEventTypes();

    static QList<AccessEventType> allEventTypes()
    {
        QList<AccessEventType> types;
        for (int type = int(AccessEventType::Login); type <= int(AccessEventType::CreateBuilding); ++type)
            types << AccessEventType(type);
        return types;
    }
};
