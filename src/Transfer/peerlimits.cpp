#include "peerlimits.h"

#include "peeraddress.h"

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
