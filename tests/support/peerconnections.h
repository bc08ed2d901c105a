#pragma once

#include "logcapture.h"
#include "socketwait.h"

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include <unistd.h>

// Connections of many peers to one server, for the tests of its bounds. The
// whole of 127.0.0.0/8 reaches the local machine on Linux, so a socket bound
// to 127.0.0.N before it connects is a peer of its own.

inline QHostAddress loopbackPeer(int n)
{
    return QHostAddress(QStringLiteral("127.0.0.%1").arg(n));
}

// An address no other connection of the test process has come from (none
// of loopbackPeer's): what a peer without a session makes the server write
// is paced per address, so a test that counts those lines comes from an
// address of its own. Millions of them, from 127.1.0.2 on.
inline QHostAddress unusedLoopbackPeer()
{
    static int next = 0;
    ++next;
    return QHostAddress(
        QStringLiteral("127.%1.%2.%3").arg(1 + next / 62500).arg(next / 250 % 250).arg(next % 250 + 1));
}

// Connects from the address; true once connected.
inline bool connectFrom(QAbstractSocket& socket, const QHostAddress& from, quint16 port, int timeoutMs = 10000)
{
    if (!socket.bind(from))
        return false;
    return connectOnSocket(socket, port, timeoutMs);
}

// Connections that send nothing. A server that refuses one closes it right
// after the handshake.
class SilentConnections
{
public:
    // They go in batches small enough for the server's queue of connections
    // not yet accepted: past it, a client counts itself connected while the
    // server has not even seen it. Each batch waits until the server keeps
    // no more than mayKeep of them all.
    void open(const QHostAddress& from, quint16 port, int count, int mayKeep)
    {
        const int kBatch = 20;
        for (int opened = 0; opened < count;) {
            for (int i = 0; i < kBatch && opened < count; ++i, ++opened) {
                auto socket = std::make_unique<QTcpSocket>();
                socket->bind(from);
                socket->connectToHost(QHostAddress::LocalHost, port);
                m_sockets.push_back(std::move(socket));
            }
            waitOnSocket(*m_sockets.back(), [&] { return settled() && connected() <= mayKeep; }, 10000);
        }
    }

    // How many the server keeps: waits until every connection is either
    // accepted or closed and the expected number remain, or the time is up.
    int keptOf(int expected, int timeoutMs = 10000)
    {
        waitOnSocket(*m_sockets.front(), [&] { return settled() && connected() == expected; }, timeoutMs);
        return connected();
    }
    int connected() const
    {
        int count = 0;
        for (const auto& socket : m_sockets)
            count += socket->state() == QAbstractSocket::ConnectedState ? 1 : 0;
        return count;
    }
    // Waits until the server has closed every one; false when it did not in
    // time.
    bool waitAllClosed(int timeoutMs)
    {
        return waitOnSocket(*m_sockets.front(), [this] { return connected() == 0; }, timeoutMs);
    }
    int size() const { return int(m_sockets.size()); }
    QTcpSocket& at(int i) { return *m_sockets.at(size_t(i)); }

private:
    bool settled() const
    {
        for (const auto& socket : m_sockets) {
            const auto state = socket->state();
            if (state != QAbstractSocket::ConnectedState && state != QAbstractSocket::UnconnectedState)
                return false;
        }
        return true;
    }

    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;
};

// The resident memory of a process (VmRSS), in bytes; -1 when unknown.
inline qint64 residentBytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

// The processor time a process has used so far, user and system, in
// milliseconds; -1 when unknown.
inline qint64 processorMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The fields after the name, which may hold blanks: state is the first,
    // utime and stime the twelfth and thirteenth.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    return (fields.at(11).toLongLong() + fields.at(12).toLongLong()) * 1000 / ticks;
}

// Silent connections from one address, each opened again as soon as the
// server closes it or refuses it, as a peer that means to keep a server's
// slots does; or connections that each send the same first bytes (a byte of
// a request) and stop there, or go on sending a trickle of pieces, one every
// interval, round and round. It stops reopening after maxReopens, and when
// it is stopped or destroyed. Made without an address, each connection,
// reopened ones too, comes from an address never used before
// (unusedLoopbackPeer), as a flood spread over a pool of addresses.
class RefillingConnections
{
public:
    RefillingConnections(const QHostAddress& from, quint16 port, int maxReopens)
        : m_from(from)
        , m_port(port)
        , m_reopensLeft(maxReopens)
    {
    }
    RefillingConnections(quint16 port, int maxReopens)
        : RefillingConnections(QHostAddress(), port, maxReopens)
    {
    }
    ~RefillingConnections() { stop(); }

    // Sent by each connection once connected.
    void setFirstBytes(const QByteArray& bytes) { m_firstBytes = bytes; }
    // Sent by each connection after its first bytes, a piece every interval.
    void setTrickle(const QList<QByteArray>& pieces, int intervalMs)
    {
        m_trickle = pieces;
        m_trickleMs = intervalMs;
    }
    void open(int count)
    {
        for (int i = 0; i < count; ++i)
            openOne();
    }
    void stop()
    {
        m_reopensLeft = 0;
        m_owner.reset();
    }
    int reopened() const { return m_reopened; }
    // Its connections connected now.
    int connected() const
    {
        const QList<QTcpSocket*> sockets = m_owner->findChildren<QTcpSocket*>(QString(), Qt::FindDirectChildrenOnly);
        return int(std::count_if(sockets.cbegin(), sockets.cend(), [](const QTcpSocket* socket) {
            return socket->state() == QAbstractSocket::ConnectedState;
        }));
    }

private:
    void openOne()
    {
        auto* socket = new QTcpSocket(m_owner.get());
        QObject::connect(socket, &QAbstractSocket::stateChanged, m_owner.get(),
                         [this, socket](QAbstractSocket::SocketState state) {
                             if (state != QAbstractSocket::UnconnectedState || m_reopensLeft <= 0)
                                 return;
                             --m_reopensLeft;
                             ++m_reopened;
                             // Replaced, not reused from within its own signal.
                             socket->disconnect();
                             socket->deleteLater();
                             QTimer::singleShot(0, m_owner.get(), [this] { openOne(); });
                         });
        if (!m_firstBytes.isEmpty())
            QObject::connect(socket, &QAbstractSocket::connected, m_owner.get(),
                             [this, socket] { socket->write(m_firstBytes); });
        if (!m_trickle.isEmpty()) {
            // Owned by the socket, so it stops with it.
            auto* timer = new QTimer(socket);
            auto next = std::make_shared<int>(0);
            QObject::connect(timer, &QTimer::timeout, socket, [this, socket, next] {
                if (socket->state() == QAbstractSocket::ConnectedState)
                    socket->write(m_trickle.at((*next)++ % m_trickle.size()));
            });
            QObject::connect(socket, &QAbstractSocket::connected, timer, [timer, this] { timer->start(m_trickleMs); });
        }
        socket->bind(m_from.isNull() ? unusedLoopbackPeer() : m_from);
        socket->connectToHost(QHostAddress::LocalHost, m_port);
    }

    QHostAddress m_from;
    quint16 m_port;
    int m_reopensLeft;
    int m_reopened = 0;
    QByteArray m_firstBytes;
    QList<QByteArray> m_trickle;
    int m_trickleMs = 0;
    std::unique_ptr<QObject> m_owner = std::make_unique<QObject>();
};

// What a flood of several addresses reopened, over all of them.
inline int reopenedOf(const std::vector<std::unique_ptr<RefillingConnections>>& flood)
{
    int sum = 0;
    for (const auto& peer : flood)
        sum += peer->reopened();
    return sum;
}

// A quiet client's request timed again and again while silent connections,
// each from an address never used before, flood a channel past its places
// and its list of waiting newcomers.
struct FreshFlood
{
    // Each attempt's milliseconds, -1 for one that failed.
    QList<qint64> timings;
    int reopened = 0;
    // The lines of the refusal asked for that the server wrote meanwhile.
    int refused = 0;
};

// connections of the flood are opened, waitMs waited, then timed() runs
// attempts times.
inline FreshFlood timedUnderFreshFlood(quint16 port, int connections, int waitMs, const QString& refusalLine,
                                       const std::function<qint64()>& timed, int attempts = 3)
{
    FreshFlood result;
    // The flood's refusals are the server's lines, not the test's.
    LogCapture capture;
    RefillingConnections flood(port, 1000000);
    flood.open(connections);
    QTest::qWait(waitMs);
    for (int attempt = 0; attempt < attempts; ++attempt)
        result.timings << timed();
    result.reopened = flood.reopened();
    result.refused = capture.errorCount(refusalLine);
    return result;
}
