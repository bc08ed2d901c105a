// The server base: listening once, a taken port, no proxy ever, and turns
// of accepting that leave the thread's other events their place.
#include "Transfer/abstractserver.h"

#include "logcapture.h"

#include <QNetworkProxy>
#include <QTcpSocket>
#include <QtTest>

#include <unistd.h>

namespace {

// Closes what it accepts, counting it; at the first, posts an event that
// notes how many had been accepted when it ran.
class Server : public AbstractServer
{
public:
    int accepts = 0;
    int acceptsBeforePosted = -1;

protected:
    void accepted(qintptr socketDescriptor) override
    {
        ::close(int(socketDescriptor));
        if (accepts++ == 0)
            QMetaObject::invokeMethod(
                this, [this] { acceptsBeforePosted = accepts; }, Qt::QueuedConnection);
    }
};

} // namespace

class tst_AbstractServer : public QObject
{
    Q_OBJECT

private slots:
    void startingTwiceListensOnce();
    void takenPortFails();
    void applicationProxyDoesNotApply();
    void aTurnOfAcceptsLetsPostedEventsRun();
};

void tst_AbstractServer::startingTwiceListensOnce()
{
    Server server;
    LogCapture capture;
    QVERIFY(server.start(0));
    const quint16 port = server.serverPort();
    QCOMPARE(capture.count(QStringLiteral("server started on port: %1").arg(port)), 1);
    QVERIFY(server.start(port));
    QCOMPARE(capture.count(QStringLiteral("LocalServer is listening on port: %1").arg(port)), 1);
    QCOMPARE(server.serverPort(), port);
}

void tst_AbstractServer::takenPortFails()
{
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::Any, 0));
    Server server;
    LogCapture capture;
    QVERIFY(!server.start(holder.serverPort()));
    QVERIFY(!server.isListening());
    const QStringList errors = capture.errors();
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().contains("server starting error:")
                 && errors.first().endsWith(QStringLiteral("port: %1").arg(holder.serverPort())),
             qPrintable(errors.first()));
}

void tst_AbstractServer::applicationProxyDoesNotApply()
{
    // A proxy nobody runs: a server that used it could not listen.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, "127.0.0.1", 9));
    Server server;
    const bool started = server.start(0);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QVERIFY(started);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(server.waitForNewConnection(5000));
}

// Before, Qt took every connection waiting before the thread ran anything
// else: under a flood that never ended, the requests of clients let in
// waited as long.
void tst_AbstractServer::aTurnOfAcceptsLetsPostedEventsRun()
{
    const int waiting = 3 * AbstractServer::kAcceptsPerTurn;
    Server server;
    QVERIFY(server.start(0));
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < waiting; ++i) {
        clients.push_back(std::make_unique<QTcpSocket>());
        clients.back()->connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(clients.back()->waitForConnected(5000));
    }
    QTRY_COMPARE(server.accepts, waiting);
    QTRY_VERIFY(server.acceptsBeforePosted > 0);
    QVERIFY2(server.acceptsBeforePosted <= AbstractServer::kAcceptsPerTurn,
             qPrintable(QStringLiteral("%1 accepted first").arg(server.acceptsBeforePosted)));
}

QTEST_GUILESS_MAIN(tst_AbstractServer)
#include "tst_abstractserver.moc"
