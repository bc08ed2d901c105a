#include "Transfer/socketwrite.h"

#include <QAbstractSocket>

#include <cerrno>

#include <sys/socket.h>

namespace SocketWrite {

namespace {

// Up to 64 MiB, far more than the system holds unread for one connection.
const int kDropRounds = 64;
const size_t kDropBytesPerRound = 1024 * 1024;

} // namespace

bool writeNow(QIODevice* socket, const QByteArray& bytes)
{
    auto* tcp = qobject_cast<QAbstractSocket*>(socket);
    if (!tcp || tcp->socketType() != QAbstractSocket::TcpSocket || tcp->state() != QAbstractSocket::ConnectedState
        || tcp->bytesToWrite() > 0 || tcp->socketDescriptor() < 0)
        return socket->write(bytes) == bytes.size();
    const int descriptor = int(tcp->socketDescriptor());
    qint64 sent = 0;
    while (sent < bytes.size()) {
        const ssize_t taken =
            ::send(descriptor, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (taken > 0)
            sent += taken;
        else if (taken < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    if (sent == bytes.size())
        return true;
    // A full network buffer or a failed connection: the socket writes the
    // rest, or reports the failure, its usual way.
    const QByteArray rest = sent == 0 ? bytes : bytes.mid(int(sent));
    return socket->write(rest) == rest.size();
}

void dropUnread(QAbstractSocket* socket)
{
    if (socket->socketType() != QAbstractSocket::TcpSocket || socket->socketDescriptor() < 0)
        return;
    const int descriptor = int(socket->socketDescriptor());
    // A TCP socket discards what MSG_TRUNC asks for without copying it.
    for (int round = 0; round < kDropRounds; ++round) {
        const ssize_t dropped =
            ::recv(descriptor, nullptr, kDropBytesPerRound, MSG_TRUNC | MSG_DONTWAIT);
        if (dropped < 0 && errno == EINTR)
            continue;
        if (dropped <= 0)
            return;
    }
}

} // namespace SocketWrite
