#pragma once

#include "journalsink.h"

// Turns the core's error lines and lost sessions into journal rows. Installed
// by AccessMonitoringMgr::installJournalSink.
class AccessJournalSink : public IJournalSink
{
public:
    AccessJournalSink() = default;
    // Unregisters itself, so a line logged after it is gone (late in the
    // exit) is only logged.
    ~AccessJournalSink() override;

    // A server error row (event type 11): kind number in full_name, the line
    // without its kind prefix in add_info. Lines logged while this thread
    // writes a journal row are dropped, so a failing write cannot feed itself.
    void logErrorLine(const QString& text) override;
    // A logout row (event type 1) with action 10, "connection lost".
    void logLostConnection(const SessionUserInfo& session) override;
};
