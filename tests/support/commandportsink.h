#pragma once

#include "commandclient.h"
#include "scrambler.h"
#include "serversettings.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>
#include <QtTest>

#include <memory>

// The command port of a running service as the administration tools see it:
// listens on 127.0.0.1 at a free port, names that port as the cmd_port
// setting, and reads back the requests the tools send, one frame per
// connection (the tools connect, write and close). The test still makes the
// service look running (ServiceTest::pretendServiceRuns), or the tools send
// nothing. Needs the test to link zimcore.
class CommandPortSink
{
public:
    CommandPortSink()
    {
        QVERIFY(m_server.listen(QHostAddress::LocalHost, 0));
        QVERIFY(ServerSettings::setCmdPort(m_server.serverPort()));
    }

    // The requests sent so far, as text; a frame whose length does not match
    // its bytes reads as "<bad frame>". Waits up to waitMs for the first.
    QStringList takeRequests(int waitMs = CommandClient::kWaitMs)
    {
        QStringList requests;
        if (!m_server.hasPendingConnections())
            m_server.waitForNewConnection(waitMs);
        while (m_server.hasPendingConnections()) {
            std::unique_ptr<QTcpSocket> peer(m_server.nextPendingConnection());
            requests << readFrame(peer.get());
        }
        return requests;
    }

private:
    static QString readFrame(QTcpSocket* socket)
    {
        QByteArray data;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < CommandClient::kWaitMs) {
            data += socket->readAll();
            if (socket->state() != QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0)
                break;
            socket->waitForReadyRead(100);
        }
        data += socket->readAll();
        if (data.size() < 4 || qFromLittleEndian<qint32>(data.constData()) != data.size() - 4)
            return QStringLiteral("<bad frame>");
        QByteArray body = data.mid(4);
        Utils::scrambleBytes(body, Utils::kCommandChannelKey);
        return CommandClient::codec()->toUnicode(body);
    }

    QTcpServer m_server;
};
