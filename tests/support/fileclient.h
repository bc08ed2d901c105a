#pragma once

#include "scrambler.h"
#include "socketwait.h"

#include <QByteArray>
#include <QDataStream>
#include <QHostAddress>
#include <QList>
#include <QTcpSocket>
#include <QTextCodec>

// A client of the file channel, written from the wire format rather than
// from the server's code: frames are Qt data streams of version 12,
// big-endian, a 32-bit count of the bytes after it, a 16-bit type, then the
// payload; file contents travel as raw chunks of at most kChunk bytes, each
// scrambled by itself with the file key. Its waits run the event loop, so it
// talks to a server in the same thread as well as to another process.
class FileClient
{
public:
    static constexpr int kWaitMs = 10000;
    static constexpr qint64 kChunk = 1048576;

    // Opening frame types and the codes the server answers.
    enum : qint16 {
        Download = 1,
        Upload = 2,
        Ready = 3,
        TextRequest = 4,
        Text = 4,
        WrongPassword = 5,
        NotFound = 8,
        Denied = 9,
        Copy = 11,
        Echo = 12,
        // The client update, asked without a session and an empty payload.
        SendUpdate = 16,
        Header = 2,
        HeaderWithXml = 17,
        DownloadWithTracking = 18,
    };

    struct Answer
    {
        bool received = false;
        qint16 code = 0;
        QByteArray payload;

        template <typename Read>
        void read(Read readFields) const
        {
            QDataStream in(payload);
            in.setVersion(QDataStream::Qt_4_6);
            readFields(in);
        }
        qint64 fileSize() const
        {
            qint64 size = -1;
            read([&](QDataStream& in) { in >> size; });
            return size;
        }
        // The tracking text of a type-18 header.
        QString trackingText() const
        {
            QString text;
            read([&](QDataStream& in) {
                qint64 size = 0;
                in >> size >> text;
            });
            return text;
        }
        // A text answer, decoded from CP1251.
        QString text() const
        {
            QByteArray bytes;
            read([&](QDataStream& in) { in >> bytes; });
            return QTextCodec::codecForName("CP1251")->toUnicode(bytes);
        }
    };

    // type and the fields that fill() writes, with the count in front.
    template <typename Fill>
    static QByteArray frame(qint16 type, Fill fill)
    {
        QByteArray body;
        QDataStream out(&body, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_4_6);
        out << type;
        fill(out);
        QByteArray bytes;
        QDataStream whole(&bytes, QIODevice::WriteOnly);
        whole << qint32(body.size());
        return bytes + body;
    }
    static QByteArray frame(qint16 type)
    {
        return frame(type, [](QDataStream&) {});
    }
    // Four bytes of count whatever follows.
    static QByteArray count(qint32 value)
    {
        QByteArray bytes;
        QDataStream(&bytes, QIODevice::WriteOnly) << value;
        return bytes;
    }
    static QByteArray downloadFrame(qint64 docId, qint32 version, const QString& session,
                                    const QString& password = QString(), qint8 flags = 0,
                                    const QString& extra = QString(), qint16 type = Download)
    {
        return frame(type, [&](QDataStream& out) { out << docId << version << session << password << flags << extra; });
    }
    static QByteArray uploadFrame(qint64 docId, qint32 kind, const QString& session, qint64 size,
                                  const QString& request)
    {
        return frame(Upload, [&](QDataStream& out) { out << docId << kind << session << size << request; });
    }
    // A copy of source (of its version, or whole for 0) into target.
    static QByteArray copyFrame(qint64 source, qint32 version, qint64 target, const QString& name,
                                const QString& session)
    {
        return frame(Copy, [&](QDataStream& out) { out << source << version << target << name << session; });
    }
    static QByteArray textFrame(const QString& request)
    {
        return frame(TextRequest, [&](QDataStream& out) { out << request; });
    }
    static QByteArray scrambled(QByteArray chunk)
    {
        Utils::scrambleBytes(chunk, Utils::kFileKey);
        return chunk;
    }

    bool connectTo(quint16 port) { return connectOnSocket(m_socket, port, kWaitMs); }
    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    void close() { m_socket.abort(); }

    // Exactly these bytes, handed to the network before it returns.
    bool sendRaw(const QByteArray& bytes) { return sendOnSocket(m_socket, bytes, kWaitMs); }

    // The next answer frame; received false when none came in time.
    Answer nextAnswer(int timeoutMs = kWaitMs)
    {
        Answer answer;
        waitOnSocket(m_socket, [&] { return takeFrame(&answer); }, timeoutMs);
        return answer;
    }
    // The next size raw bytes; fewer when they did not come in time.
    QByteArray nextBytes(qint64 size, int timeoutMs = kWaitMs)
    {
        waitOnSocket(m_socket, [&] {
            m_received += m_socket.readAll();
            return m_received.size() >= size;
        }, timeoutMs);
        const QByteArray bytes = m_received.left(int(size));
        m_received.remove(0, bytes.size());
        return bytes;
    }
    // Whether the server closed the connection in time; what it sent before
    // stays readable.
    bool waitClosed(int timeoutMs = kWaitMs)
    {
        return waitOnSocket(m_socket, [this] {
            m_received += m_socket.readAll();
            return m_socket.state() == QAbstractSocket::UnconnectedState;
        }, timeoutMs);
    }
    // Bytes received and not taken yet.
    QByteArray pending()
    {
        m_received += m_socket.readAll();
        return m_received;
    }

    // After the upload's first status 3: sends data chunk by chunk, each
    // only after the status for it, and returns every code received,
    // without that first one. The connection stays open for the answer.
    QList<qint16> sendChunks(const QByteArray& data, bool scramble = true)
    {
        QList<qint16> codes;
        for (qint64 at = 0; at < data.size(); at += kChunk) {
            const QByteArray chunk = data.mid(int(at), int(kChunk));
            if (!sendRaw(scramble ? scrambled(chunk) : chunk))
                break;
            if (at + kChunk >= data.size())
                break;
            const Answer answer = nextAnswer();
            codes << answer.code;
            if (answer.code != Ready)
                break;
        }
        return codes;
    }
    // After a header: asks for chunks until size bytes have come and
    // returns them unscrambled (unless plain).
    QByteArray fetch(qint64 size, bool plain = false)
    {
        QByteArray data;
        while (data.size() < size) {
            if (!sendRaw(frame(Ready)))
                break;
            const QByteArray chunk = nextBytes(qMin(kChunk, size - data.size()));
            if (chunk.isEmpty())
                break;
            data += plain ? chunk : scrambled(chunk);
        }
        return data;
    }

    QTcpSocket& socket() { return m_socket; }

private:
    bool takeFrame(Answer* answer)
    {
        m_received += m_socket.readAll();
        if (m_received.size() < 6)
            return false;
        qint32 size = 0;
        QDataStream(m_received) >> size;
        if (m_received.size() - 4 < size)
            return false;
        QDataStream in(m_received.mid(4, size));
        in >> answer->code;
        answer->payload = m_received.mid(6, size - 2);
        answer->received = true;
        m_received.remove(0, 4 + size);
        return true;
    }

    QTcpSocket m_socket;
    QByteArray m_received;
};
