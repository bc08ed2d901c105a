#pragma once

#include <QtGlobal>

class QIODevice;

namespace SocketRead {

// Reads at most maxSize bytes into data without waiting: what the socket's
// buffer holds comes first; once it is empty, what the network has for a
// TCP socket is read straight from its descriptor, which saves the copy
// through that buffer. 0 when nothing has come. The end of the connection is
// left to the socket, which finds it on its next read notification; a
// failure read here shows to it as that end.
qint64 readNow(QIODevice* socket, char* data, qint64 maxSize);

enum class Waiting { Nothing, Bytes, Ended };
// What an accepted descriptor not read yet holds, without taking anything:
// bytes from its peer, its end (closed by the peer, or failed), or nothing
// yet.
Waiting peek(qintptr descriptor);

} // namespace SocketRead
