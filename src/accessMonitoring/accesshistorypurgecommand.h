#pragma once

#include "SQL/sqlcommand.h"

// The queued purge of old journal rows; it runs the same purge as
// AccessMonitoringMgr::clearOldHistory(db) on the SQL command thread's
// connection.
class AccessHistoryPurgeCommand : public SQLCommand
{
    Q_OBJECT

public:
    explicit AccessHistoryPurgeCommand(QObject* parent = nullptr);

    bool execute(QSqlDatabase* db) override;
};
