#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QList>
#include <QTimer>

// Waits of the test clients: each runs the event loop, so a client talks to
// a server in the same thread as well as to another process.

// Runs the event loop until done() holds or the time is up, waking on every
// event of the socket, so a test client talks to a server in the same thread
// as well as to another process. False when the time ran out.
template <typename Done>
bool waitOnSocket(QAbstractSocket& socket, Done done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(&socket, &QIODevice::readyRead, &loop, &QEventLoop::quit);
        QObject::connect(&socket, &QIODevice::bytesWritten, &loop, &QEventLoop::quit);
        QObject::connect(&socket, &QAbstractSocket::stateChanged, &loop, &QEventLoop::quit);
        timer.start(int(qMin<qint64>(deadline.remainingTime(), 50)));
        loop.exec();
    }
    return true;
}

// Connects to the local machine; true once connected, false when refused
// or not in time.
inline bool connectOnSocket(QAbstractSocket& socket, quint16 port, int timeoutMs,
                            const QHostAddress& host = QHostAddress(QHostAddress::LocalHost))
{
    socket.connectToHost(host, port);
    waitOnSocket(socket, [&socket] {
        return socket.state() == QAbstractSocket::ConnectedState
               || socket.state() == QAbstractSocket::UnconnectedState;
    }, timeoutMs);
    return socket.state() == QAbstractSocket::ConnectedState;
}

// Writes exactly these bytes and waits until the network has taken them.
inline bool sendOnSocket(QAbstractSocket& socket, const QByteArray& bytes, int timeoutMs)
{
    if (socket.write(bytes) != bytes.size())
        return false;
    return waitOnSocket(socket, [&socket] { return socket.bytesToWrite() == 0; }, timeoutMs);
}

// A byte stream cut into pieces of pieceSize bytes (the last one shorter),
// as a network may hand it over.
inline QList<QByteArray> cutInPieces(const QByteArray& stream, int pieceSize)
{
    QList<QByteArray> pieces;
    for (int at = 0; at < stream.size(); at += pieceSize)
        pieces << stream.mid(at, pieceSize);
    return pieces;
}
