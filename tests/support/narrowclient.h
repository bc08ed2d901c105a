#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QtGlobal>

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// A client of the local machine from 127.0.0.<address> whose kernel takes a
// few kilobytes of what the server sends and no more until it reads: a
// plain socket with a small receive buffer, set before it connects. What a
// server holds for a client that stops reading then shows after kilobytes
// rather than the megabytes a loopback connection takes in by itself. Its
// calls never wait, but for the connection.
class NarrowClient
{
public:
    NarrowClient(int address, quint16 port)
        : m_fd(::socket(AF_INET, SOCK_STREAM, 0))
    {
        const int small = 4096;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK + quint32(address - 1));
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0
                      && ::connect(m_fd, reinterpret_cast<sockaddr*>(&server), sizeof(server)) == 0;
    }
    ~NarrowClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    NarrowClient(const NarrowClient&) = delete;
    NarrowClient& operator=(const NarrowClient&) = delete;

    bool send(const QByteArray& bytes)
    {
        return m_connected && ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }
    // At most size bytes of what has come, without waiting; false once the
    // server has closed the connection.
    bool readSome(int size)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        const ssize_t got = ::recv(m_fd, bytes.data(), size_t(size), MSG_DONTWAIT);
        if (got > 0)
            m_received += bytes.left(int(got));
        return got > 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }
    const QByteArray& received() const { return m_received; }
    // Reads at a client's pace from here on (a wide buffer) until the server
    // closes the connection; false when it is still open after timeoutMs.
    bool readUntilClosed(int timeoutMs)
    {
        const int wide = 1024 * 1024;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &wide, sizeof(wide));
        QElapsedTimer reading;
        reading.start();
        while (readSome(wide) && reading.elapsed() < timeoutMs)
            QCoreApplication::processEvents();
        return reading.elapsed() < timeoutMs;
    }
    // Whether bytes have come, and whether the server has closed the
    // connection: looked at without reading them.
    bool hasBytes() const { return polled() & POLLIN; }
    bool closedByServer() const { return polled() & (POLLRDHUP | POLLHUP | POLLERR); }
    // For poll().
    int descriptor() const { return m_fd; }

private:
    short polled() const
    {
        pollfd entry{m_fd, POLLIN | POLLRDHUP, 0};
        return ::poll(&entry, 1, 0) > 0 ? entry.revents : 0;
    }

    int m_fd;
    bool m_connected = false;
    QByteArray m_received;
};
