/*
 * Receives with MSG_DONTWAIT, either taking a connection's bytes past Qt's buffer or peeking at
 * one byte to tell its state.
 */
#include "Transfer/socketread.h"

#include <QAbstractSocket>

#include <cerrno>

#include <sys/socket.h>

namespace SocketRead {

qint64 readNow(QIODevice* socket, char* data, qint64 maxSize)
{
    const qint64 buffered = socket->read(data, maxSize);
    // Only an empty buffer leads on to the descriptor, as newer bytes would otherwise overtake
    // buffered ones; a negative result goes back unchanged.
    if (buffered != 0 || maxSize <= 0)
        return buffered;
    auto* tcp = qobject_cast<QAbstractSocket*>(socket);
    if (!tcp || tcp->socketType() != QAbstractSocket::TcpSocket || tcp->state() != QAbstractSocket::ConnectedState
        || tcp->socketDescriptor() < 0)
        return 0;
    for (;;) {
        const ssize_t taken = ::recv(int(tcp->socketDescriptor()), data, size_t(maxSize), MSG_DONTWAIT);
        if (taken > 0)
            return taken;
        if (taken < 0 && errno == EINTR)
            continue;
        return 0;
    }
}

Waiting peek(qintptr descriptor)
{
    for (;;) {
        char byte = 0;
        const ssize_t seen = ::recv(int(descriptor), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (seen > 0)
            return Waiting::Bytes;
        if (seen == 0)
            return Waiting::Ended;
        if (errno == EINTR)
            continue;
        // EAGAIN means an open connection with no bytes yet; other errors count as its end.
        return errno == EAGAIN || errno == EWOULDBLOCK ? Waiting::Nothing : Waiting::Ended;
    }
}

} // namespace SocketRead
