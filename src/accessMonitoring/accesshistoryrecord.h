#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// One access_history row in memory. A writer fills the object fields
// (full_name, params, tag, add_info, action) and hands the record to
// AccessMonitoringMgr, which stamps the rest.
//
// Null and empty texts differ on purpose: a null text is stored as NULL, an
// empty one as ''.
class AccessHistoryRecord
{
public:
    AccessHistoryRecord();

    qint64 user_id = 0;     // 0 for the server itself
    QString userLabel;      // the user as shown; filled by readers, never written
    int action = -1;        // sub-code of the event
    int event_type = -1;    // an AccessEventType number
    QDateTime date;
    int client_type = 0;
    QStringList params;     // stored joined with "##"
    QString full_name;
    QString tag;
    QString ip;
    QString add_info;
};
