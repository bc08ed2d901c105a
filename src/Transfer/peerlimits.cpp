#include "peerlimits.h"

#include <sys/socket.h>

namespace {

const int kIPv6NetworkBytes = 8;

} // namespace

PeerLimits::PeerLimits(int maxPerPeer)
    : m_maxPerPeer(maxPerPeer)
{
}

QHostAddress PeerLimits::key(const QHostAddress& peer)
{
    bool isIPv4 = false;
    const quint32 ipv4 = peer.toIPv4Address(&isIPv4);
    if (isIPv4)
        return QHostAddress(ipv4);
    // One host is given a whole /64 and picks addresses in it at will. The
    // scope of a link-local address names the interface, not the peer.
    Q_IPV6ADDR network = peer.toIPv6Address();
    for (int i = kIPv6NetworkBytes; i < 16; ++i)
        network[i] = 0;
    return QHostAddress(network);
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
