#include "peerlimits.h"

#include "peeraddress.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <sys/socket.h>

PeerLimits::PeerLimits(int maxPerPeer)
    : m_maxPerPeer(maxPerPeer)
{
}

QHostAddress PeerLimits::key(const QHostAddress& peer)
{
    return PeerAddress::counted(peer);
}

QHostAddress PeerLimits::peerOf(qintptr socketDescriptor)
{
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getpeername(int(socketDescriptor), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return QHostAddress();
    return QHostAddress(reinterpret_cast<const sockaddr*>(&address));
}

bool PeerLimits::tryAdd(const QHostAddress& peer)
{
    const QHostAddress counted = key(peer);
    const int count = m_counts.value(counted);
    if (count >= m_maxPerPeer)
        return false;
    m_counts.insert(counted, count + 1);
    return true;
}

void PeerLimits::remove(const QHostAddress& peer)
{
    const auto it = m_counts.find(key(peer));
    if (it == m_counts.end())
        return;
    if (--it.value() <= 0)
        m_counts.erase(it);
}

double PeerLimits::Recent::at(qint64 nowMs) const
{
    return count * std::exp2(-double(qMax<qint64>(0, nowMs - atMs)) / kRecentHalfLifeMs);
}

void PeerLimits::turnedAway(const QHostAddress& peer, qint64 nowMs)
{
    const QHostAddress counted = key(peer);
    auto it = m_recent.find(counted);
    if (it == m_recent.end()) {
        if (m_recent.size() >= kMaxRecent)
            forgetQuietest(nowMs);
        it = m_recent.insert(counted, Recent());
    }
    it->count = it->at(nowMs) + 1;
    it->atMs = nowMs;
}

double PeerLimits::recentlyTurnedAway(const QHostAddress& peer, qint64 nowMs) const
{
    const auto it = m_recent.constFind(key(peer));
    return it == m_recent.constEnd() ? 0 : it->at(nowMs);
}

// Half the table at once, so a flood of new addresses costs a sweep every
// kMaxRecent / 2 of them, not one each.
void PeerLimits::forgetQuietest(qint64 nowMs)
{
    std::vector<double> counts;
    counts.reserve(size_t(m_recent.size()));
    for (const Recent& recent : qAsConst(m_recent))
        counts.push_back(recent.at(nowMs));
    const auto middle = counts.begin() + std::ptrdiff_t(counts.size() / 2);
    std::nth_element(counts.begin(), middle, counts.end());
    const double keepFrom = *middle;
    int toForget = int(counts.size() / 2);
    for (auto it = m_recent.begin(); it != m_recent.end() && toForget > 0;) {
        if (it->at(nowMs) <= keepFrom) {
            it = m_recent.erase(it);
            --toForget;
        } else {
            ++it;
        }
    }
}
