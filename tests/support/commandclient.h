#pragma once

#include "scrambler.h"
#include "socketwait.h"

#include <QByteArray>
#include <QHostAddress>
#include <QStringList>
#include <QTcpSocket>
#include <QTextCodec>
#include <QtEndian>

// A client of the command channel, written from the wire format rather than
// from the server's code: a request is a 32-bit little-endian byte count and
// the CP1251 text scrambled with the command-channel key; a reply is the
// count and the plain CP1251 text. Its waits run the event loop, so it talks
// to a server in the same thread as well as to another process.
class CommandClient
{
public:
    static constexpr int kWaitMs = 10000;

    static QTextCodec* codec() { return QTextCodec::codecForName("CP1251"); }

    // count + bytes, the count taken from bytes.
    static QByteArray frame(const QByteArray& bytes)
    {
        QByteArray count(4, Qt::Uninitialized);
        qToLittleEndian<qint32>(qint32(bytes.size()), count.data());
        return count + bytes;
    }
    // A frame whose count says what the test wants, whatever follows.
    static QByteArray count(qint32 value)
    {
        QByteArray bytes(4, Qt::Uninitialized);
        qToLittleEndian<qint32>(value, bytes.data());
        return bytes;
    }
    // The body of a request: CP1251 bytes (a NUL may be among them),
    // scrambled.
    static QByteArray body(const QByteArray& cp1251)
    {
        QByteArray scrambled = cp1251;
        Utils::scrambleBytes(scrambled, Utils::kCommandChannelKey);
        return scrambled;
    }
    static QByteArray requestFrame(const QString& text)
    {
        return frame(body(codec()->fromUnicode(text)));
    }

    bool connectTo(quint16 port, const QHostAddress& host = QHostAddress(QHostAddress::LocalHost))
    {
        return connectOnSocket(m_socket, port, kWaitMs, host);
    }

    // Connects and sends the request at once, as a client sends its first
    // request right after its connection. Its waits block on this socket
    // alone, so the server must be another process: a test whose event loop
    // also runs a flood's thousands of sockets would hear of the connection,
    // and send, tens of milliseconds late, a silence that a flood of fresh
    // addresses leaves no newcomer.
    bool connectAndSend(quint16 port, const QString& request)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        if (!m_socket.waitForConnected(kWaitMs))
            return false;
        // flush() hands the bytes to the network now, not at the event
        // loop's next pass.
        const QByteArray bytes = requestFrame(request);
        if (m_socket.write(bytes) != bytes.size())
            return false;
        m_socket.flush();
        return waitFor([this] { return m_socket.bytesToWrite() == 0; }, kWaitMs);
    }

    // Exactly these bytes, handed to the network before it returns.
    bool sendRaw(const QByteArray& bytes) { return sendOnSocket(m_socket, bytes, kWaitMs); }
    bool send(const QString& request) { return sendRaw(requestFrame(request)); }

    // The next reply's text; a null text when none came in time.
    QString nextReply(int timeoutMs = kWaitMs)
    {
        QString reply;
        waitFor([&] { return takeReply(&reply); }, timeoutMs);
        return reply;
    }
    QString request(const QString& text) { return send(text) ? nextReply() : QString(); }

    // Every reply until the server closes the connection.
    QStringList repliesUntilClosed(int timeoutMs = kWaitMs)
    {
        waitFor([this] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
        QStringList replies;
        QString reply;
        while (takeReply(&reply))
            replies << reply;
        return replies;
    }
    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }

    QTcpSocket& socket() { return m_socket; }

private:
    bool takeReply(QString* reply)
    {
        m_received += m_socket.readAll();
        if (m_received.size() < 4)
            return false;
        const qint32 size = qFromLittleEndian<qint32>(m_received.constData());
        if (m_received.size() - 4 < size)
            return false;
        *reply = codec()->toUnicode(m_received.mid(4, size));
        m_received.remove(0, 4 + size);
        return true;
    }

    template <typename Done>
    bool waitFor(Done done, int timeoutMs)
    {
        return waitOnSocket(m_socket, done, timeoutMs);
    }

    QTcpSocket m_socket;
    QByteArray m_received;
};
