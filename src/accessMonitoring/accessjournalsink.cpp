/*
 * Turns error lines and lost connections into records that AccessMonitoringMgr stamps and writes.
 */
#include "accessMonitoring/accessjournalsink.h"

#include "accessMonitoring/accessmonitoringmgr.h"
#include "accessMonitoring/journalwritescope.h"

namespace {

const int kActionConnectionLost = 10;

} // namespace

AccessJournalSink::~AccessJournalSink()
{
    // A sink registered since then stays in place.
    if (Utils::journalSink() == this)
        Utils::setJournalSink(nullptr);
}

void AccessJournalSink::logErrorLine(const QString& text)
{
    if (JournalWriteScope::active())
        return;
    QString line = text;
    AccessHistoryRecord record;
    // Must run before add_info is filled: it strips the prefix from line while finding the kind.
    record.full_name = QString::number(AccessMonitoringMgr::takeErrorKind(line));
    record.add_info = line;
    AccessMonitoringMgr::logServerEvent(AccessEventType::ErrorServer, record);
}

void AccessJournalSink::logLostConnection(const SessionUserInfo& session)
{
    AccessHistoryRecord record;
    // The rest of the row's stamp comes from session.
    record.action = kActionConnectionLost;
    AccessMonitoringMgr::logEvent(AccessEventType::Logout, record, session);
}
