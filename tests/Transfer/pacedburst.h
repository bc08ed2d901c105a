#pragma once

#include "accessMonitoring/accessmonitoringmgr.h"
#include "logcapture.h"
#include "logging.h"
#include "pacedoutput.h"

#include <atomic>

// A burst of requests paced as the service paces them: the server's own
// message handler and journal sink, and a pacing clock held at 0 until
// secondLater() moves it past the burst's second. Everything is put back
// when it goes.
class PacedBurst
{
public:
    PacedBurst()
    {
        PacedOutput::setClock([this] { return m_now.load(); });
        AccessMonitoringMgr::installJournalSink();
    }
    ~PacedBurst()
    {
        Utils::setJournalSink(nullptr);
        PacedOutput::setClock(nullptr);
    }
    PacedBurst(const PacedBurst&) = delete;
    PacedBurst& operator=(const PacedBurst&) = delete;

    void secondLater() { m_now = 1500; }

    LogCapture capture{Utils::messageHandler};

private:
    std::atomic<qint64> m_now{0};
};
