#include "refusallog.h"

#include "Transfer/peerlimits.h"

bool PeerRefusalLogs::mayWrite(const QHostAddress& peer, int* skipped)
{
    if (m_peers.size() >= kMaxPeersHeld) {
        for (auto it = m_peers.begin(); it != m_peers.end();)
            it = it->isQuiet() ? m_peers.erase(it) : it + 1;
    }
    return m_peers[PeerLimits::key(peer)].mayWrite(skipped);
}
