#pragma once

#include <QHostAddress>

namespace PeerAddress {

// The address a peer is counted under wherever one client's share is
// bounded (connections, password guesses): an IPv4 peer seen through an IPv6
// listener (IPv4-mapped) as the IPv4 address it is, an IPv6 peer as its /64,
// which one host is given whole and may fill with addresses at will.
QHostAddress counted(const QHostAddress& peer);

} // namespace PeerAddress
