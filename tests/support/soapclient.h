#pragma once

#include "socketwait.h"

#include <QByteArray>
#include <QDomDocument>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTcpSocket>

// A client of the SOAP endpoint, written from HTTP and SOAP 1.1 rather than
// from the server's code. Its waits run the event loop.
class SoapClient
{
public:
    static constexpr int kWaitMs = 10000;

    // An answer split at its first empty line (LF or CR LF ended).
    struct Answer
    {
        QByteArray head;
        QByteArray body;
        bool complete = false;

        QByteArray statusLine() const { return head.left(head.indexOf('\n')).trimmed(); }
        // The Content-Length header; -1 when there is none.
        qint64 contentLength() const
        {
            const int at = head.indexOf("Content-Length: ");
            return at < 0 ? -1 : head.mid(at + 16, head.indexOf('\n', at) - at - 16).trimmed().toLongLong();
        }
        // The fields of every result item, in order.
        QList<QMap<QString, QString>> items() const
        {
            QDomDocument document;
            document.setContent(body, false);
            QList<QMap<QString, QString>> result;
            const QDomNodeList nodes = document.elementsByTagName(QStringLiteral("item"));
            for (int i = 0; i < nodes.count(); ++i) {
                QMap<QString, QString> fields;
                for (QDomElement field = nodes.at(i).firstChildElement(); !field.isNull();
                     field = field.nextSiblingElement())
                    fields.insert(field.tagName(), field.text());
                result << fields;
            }
            return result;
        }
        QString faultCode() const
        {
            QDomDocument document;
            document.setContent(body, false);
            return document.elementsByTagName(QStringLiteral("faultcode")).at(0).toElement().text();
        }
    };

    static QByteArray post(const QByteArray& body)
    {
        return "POST /razarazuroru.cgi HTTP/1.1\r\nHost: localhost\r\nContent-Type: text/xml; charset=utf-8\r\n"
               "Content-Length: "
               + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }
    // A call of the operation whose element (with its content) is given.
    static QByteArray call(const QString& operation)
    {
        return post(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                   "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                                   "xmlns:ns=\"razarazuroru\"><SOAP-ENV:Body>%1</SOAP-ENV:Body>"
                                   "</SOAP-ENV:Envelope>")
                        .arg(operation)
                        .toUtf8());
    }
    // A getDocuments call with these parameters, the operation under prefix.
    static QByteArray getDocuments(const QMap<QString, QString>& parameters,
                                   const QString& prefix = QStringLiteral("ns"))
    {
        QString fields;
        for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
            fields += QStringLiteral("<%1>%2</%1>").arg(it.key(), it.value().toHtmlEscaped());
        const QString operation = prefix.isEmpty() ? QStringLiteral("getDocuments") : prefix + QStringLiteral(":getDocuments");
        return call(QStringLiteral("<%1>%2</%1>").arg(operation, fields));
    }
    // A getLotInfo call with one LOT per text.
    static QByteArray getLotInfo(const QStringList& lots)
    {
        QString items;
        for (const QString& lot : lots)
            items += QStringLiteral("<LOT>%1</LOT>").arg(lot.toHtmlEscaped());
        return call(QStringLiteral("<ns:getLotInfo><LOTS>%1</LOTS></ns:getLotInfo>").arg(items));
    }

    bool connectTo(quint16 port) { return connectOnSocket(m_socket, port, kWaitMs); }
    bool sendRaw(const QByteArray& bytes) { return sendOnSocket(m_socket, bytes, kWaitMs); }
    // Everything until the server closes; complete when it did in time.
    Answer untilClosed(int timeoutMs = kWaitMs)
    {
        const bool closed = waitOnSocket(m_socket, [this] {
            m_received += m_socket.readAll();
            return m_socket.state() == QAbstractSocket::UnconnectedState;
        }, timeoutMs);
        Answer answer = split(m_received);
        answer.complete = closed;
        return answer;
    }
    // One answer whose Content-Length says where it ends.
    Answer answer(int timeoutMs = kWaitMs)
    {
        Answer answer;
        waitOnSocket(m_socket, [&] {
            m_received += m_socket.readAll();
            answer = split(m_received);
            answer.complete = answer.contentLength() >= 0 && answer.body.size() >= answer.contentLength();
            return answer.complete;
        }, timeoutMs);
        return answer;
    }
    // An exchange on a connection of its own, read until the server closes
    // or the answer is whole.
    static Answer exchange(quint16 port, const QByteArray& request, bool untilClosed = false)
    {
        SoapClient client;
        if (!client.connectTo(port) || !client.sendRaw(request))
            return Answer();
        return untilClosed ? client.untilClosed() : client.answer();
    }

    QTcpSocket& socket() { return m_socket; }

    // What a client read by other means: complete once its Content-Length
    // has come.
    static Answer of(const QByteArray& bytes)
    {
        Answer answer = split(bytes);
        answer.complete = answer.contentLength() >= 0 && answer.body.size() >= answer.contentLength();
        return answer;
    }

private:
    static Answer split(const QByteArray& bytes)
    {
        Answer answer;
        int end = bytes.indexOf("\r\n\r\n");
        int gap = 4;
        const int lf = bytes.indexOf("\n\n");
        if (lf >= 0 && (end < 0 || lf < end)) {
            end = lf;
            gap = 2;
        }
        answer.head = end < 0 ? bytes : bytes.left(end);
        answer.body = end < 0 ? QByteArray() : bytes.mid(end + gap);
        return answer;
    }

    QTcpSocket m_socket;
    QByteArray m_received;
};
