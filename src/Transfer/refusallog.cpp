#include "refusallog.h"

#include "Transfer/peerlimits.h"

bool RefusalLog::mayWrite(int* skipped)
{
    if (m_lastLine.isValid() && !m_lastLine.hasExpired(kIntervalMs)) {
        ++m_skipped;
        return false;
    }
    m_lastLine.start();
    *skipped = m_skipped;
    m_skipped = 0;
    return true;
}

bool RefusalLog::isQuiet() const
{
    return !m_lastLine.isValid() || (m_lastLine.hasExpired(kIntervalMs) && m_skipped == 0);
}

bool PeerRefusalLogs::mayWrite(const QHostAddress& peer, int* skipped)
{
    if (m_peers.size() >= kMaxPeersHeld) {
        for (auto it = m_peers.begin(); it != m_peers.end();)
            it = it->isQuiet() ? m_peers.erase(it) : it + 1;
    }
    return m_peers[PeerLimits::key(peer)].mayWrite(skipped);
}
