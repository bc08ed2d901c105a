#pragma once

#include <QHash>
#include <QHostAddress>

// How many connections each peer address holds on one server, so that one
// address cannot take every slot. An IPv4 peer seen through an IPv6 listener
// (IPv4-mapped) counts as the IPv4 address it is; an IPv6 peer counts as its
// /64, which one host may fill with addresses. Lives in the thread that
// accepts the server's connections.
class PeerLimits
{
public:
    explicit PeerLimits(int maxPerPeer);

    // The address a peer is counted under (PeerAddress::counted).
    static QHostAddress key(const QHostAddress& peer);
    // The peer address of an accepted socket descriptor; null when it cannot
    // be read.
    static QHostAddress peerOf(qintptr socketDescriptor);

    // Counts one more connection of the peer; false (and nothing counted)
    // when the peer holds its maximum already.
    bool tryAdd(const QHostAddress& peer);
    // Forgets one connection of the peer counted by tryAdd.
    void remove(const QHostAddress& peer);

    int count(const QHostAddress& peer) const { return m_counts.value(key(peer)); }
    int maxPerPeer() const { return m_maxPerPeer; }
    // Peers above a lowered maximum keep what they hold.
    void setMaxPerPeer(int maxPerPeer) { m_maxPerPeer = maxPerPeer; }

private:
    QHash<QHostAddress, int> m_counts;
    int m_maxPerPeer;
};
