#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QHostAddress>
#include <QTcpSocket>

// A client of the benchmarks with blocking calls, for a thread of its own
// (the servers run their event loops on other threads).
class BlockingClient
{
public:
    static constexpr int kWaitMs = 10000;

    bool connectTo(quint16 port)
    {
        m_socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        return m_socket.waitForConnected(kWaitMs);
    }
    // Returns once the network has taken every byte.
    bool write(const QByteArray& bytes)
    {
        if (m_socket.write(bytes) != bytes.size())
            return false;
        while (m_socket.bytesToWrite() > 0) {
            if (!m_socket.waitForBytesWritten(kWaitMs))
                return false;
        }
        return true;
    }
    // Exactly size bytes; fewer when the connection fails.
    QByteArray read(qint64 size)
    {
        QByteArray bytes(int(size), Qt::Uninitialized);
        bytes.resize(int(readInto(bytes.data(), size)));
        return bytes;
    }
    // Fills size bytes at data; what it got, less than size when the
    // connection fails.
    qint64 readInto(char* data, qint64 size)
    {
        qint64 got = 0;
        while (got < size) {
            if (m_socket.bytesAvailable() == 0 && !m_socket.waitForReadyRead(kWaitMs))
                break;
            got += m_socket.read(data + got, size - got);
        }
        return got;
    }
    // The type of the next file-channel frame (a big-endian count, then the
    // type), its payload in payload; -1 on failure.
    qint16 readFileFrame(QByteArray* payload = nullptr)
    {
        qint32 count = 0;
        QDataStream(read(4)) >> count;
        const QByteArray body = read(count);
        if (count < 2 || body.size() != count)
            return -1;
        qint16 type = 0;
        QDataStream(body) >> type;
        if (payload)
            *payload = body.mid(2);
        return type;
    }

    QTcpSocket& socket() { return m_socket; }

private:
    QTcpSocket m_socket;
};
