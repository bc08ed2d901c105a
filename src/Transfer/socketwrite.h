#pragma once

#include <QByteArray>

class QIODevice;

namespace SocketWrite {

// Writes bytes to a connection's socket without waiting: what the network
// takes at once goes to it straight from this thread, and only the rest is
// left in the socket's buffer for the event loop to write, as QIODevice::write
// leaves all of it. Saves the event loop's round of wake-ups for a reply that
// fits the network's buffer. Bytes already buffered go first: then all of
// them are buffered. False when the socket refused them.
bool writeNow(QIODevice* socket, const QByteArray& bytes);

} // namespace SocketWrite
