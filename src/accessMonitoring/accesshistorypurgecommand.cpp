/*
 * Clears old journal rows as an SQL command, passing its connection to AccessMonitoringMgr and
 * returning that result.
 */
#include "accessMonitoring/accesshistorypurgecommand.h"

#include "accessMonitoring/accessmonitoringmgr.h"

AccessHistoryPurgeCommand::AccessHistoryPurgeCommand(QObject* parent)
    : SQLCommand(parent)
{
}

bool AccessHistoryPurgeCommand::execute(QSqlDatabase* db)
{
    return AccessMonitoringMgr::clearOldHistory(db);
}
