#pragma once

#include <QByteArray>

class QAbstractSocket;
class QIODevice;

namespace SocketWrite {

// How long what a connection was answered, still leaving, may hold up its
// close: a client that reads holds it no longer than the network takes, one
// that reads nothing holds the descriptor no longer than this.
constexpr int kLastAnswerMs = 2000;

// Writes bytes to a connection's socket without waiting: what the network
// takes at once goes to it straight from this thread, and only the rest is
// left in the socket's buffer for the event loop to write, as QIODevice::write
// leaves all of it. Saves the event loop's round of wake-ups for a reply that
// fits the network's buffer. Bytes already buffered go first: then all of
// them are buffered. False when the socket refused them.
bool writeNow(QIODevice* socket, const QByteArray& bytes);

// Drops what the system holds of the peer's bytes, unread by the socket
// (what the socket has taken into its own buffer stays for its reader).
// Called before a close: closed with bytes unread, a connection ends in a
// reset, which also drops what is still on its way to the peer, an answer
// written just before. Bounded: a peer that goes on sending is not waited
// for.
void dropUnread(QAbstractSocket* socket);

} // namespace SocketWrite
