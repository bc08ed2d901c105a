#pragma once

#include <QHostAddress>

namespace PeerAddress {

// The address a peer is counted under wherever one client's share is
// bounded (connections, password guesses): an IPv4 peer seen through an IPv6
// listener (IPv4-mapped) as the IPv4 address it is, an IPv6 peer as its /64,
// which one host is given whole and may fill with addresses at will.
QHostAddress counted(const QHostAddress& peer);

// The computer a peer is: its whole address, an IPv4-mapped one as the IPv4
// address it is, without the scope of a link-local one. What a person's own
// standing is kept under (his desks), never a network: one colleague's
// computer in his /64 must not count as his.
QHostAddress computer(const QHostAddress& peer);

} // namespace PeerAddress
