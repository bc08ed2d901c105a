#include "peeraddress.h"

namespace {

const int kIPv6NetworkBytes = 8;

} // namespace

namespace PeerAddress {

QHostAddress counted(const QHostAddress& peer)
{
    bool isIPv4 = false;
    const quint32 ipv4 = peer.toIPv4Address(&isIPv4);
    if (isIPv4)
        return QHostAddress(ipv4);
    // The scope of a link-local address names the interface, not the peer.
    Q_IPV6ADDR network = peer.toIPv6Address();
    for (int i = kIPv6NetworkBytes; i < 16; ++i)
        network[i] = 0;
    return QHostAddress(network);
}

QHostAddress computer(const QHostAddress& peer)
{
    bool isIPv4 = false;
    const quint32 ipv4 = peer.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(ipv4) : QHostAddress(peer.toIPv6Address());
}

} // namespace PeerAddress
