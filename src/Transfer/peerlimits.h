#pragma once

#include <QHash>
#include <QHostAddress>

// How many connections each peer address holds on one server, so that one
// address cannot take every slot. An IPv4 peer seen through an IPv6 listener
// (IPv4-mapped) counts as the IPv4 address it is; an IPv6 peer counts as its
// /64, which one host may fill with addresses. Lives in the thread that
// accepts the server's connections.
//
// It also keeps how many connections of each address were turned away
// lately (refused, or closed for a newcomer having proven nothing): each
// counts 1, halved every kRecentHalfLifeMs. A peer that opens a connection
// again as soon as it loses one stands out from a client whose connections
// are served, though both hold as many at any moment and may open them as
// often. The table keeps at most kMaxRecent addresses; past that the half
// turned away the least lately are forgotten (counted 0, as a quiet address
// is), so peers spread over many addresses cannot make it grow.
class PeerLimits
{
public:
    static constexpr qint64 kRecentHalfLifeMs = 2000;
    static constexpr int kMaxRecent = 4096;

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

    // A connection of the peer was turned away; nowMs on a steady clock.
    void turnedAway(const QHostAddress& peer, qint64 nowMs);
    // Its connections turned away lately, decayed to nowMs.
    double recentlyTurnedAway(const QHostAddress& peer, qint64 nowMs) const;

private:
    struct Recent
    {
        double count = 0;
        qint64 atMs = 0;
        double at(qint64 nowMs) const;
    };

    void forgetQuietest(qint64 nowMs);

    QHash<QHostAddress, int> m_counts;
    int m_maxPerPeer;
    QHash<QHostAddress, Recent> m_recent;
};
