// The server base: listening once, a taken port, and no proxy ever.
#include "Transfer/abstractserver.h"

#include "logcapture.h"

#include <QNetworkProxy>
#include <QTcpSocket>
#include <QtTest>

class tst_AbstractServer : public QObject
{
    Q_OBJECT

private slots:
    void startingTwiceListensOnce();
    void takenPortFails();
    void applicationProxyDoesNotApply();
};

void tst_AbstractServer::startingTwiceListensOnce()
{
    AbstractServer server;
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
    AbstractServer server;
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
    AbstractServer server;
    const bool started = server.start(0);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QVERIFY(started);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(server.waitForNewConnection(5000));
}

QTEST_GUILESS_MAIN(tst_AbstractServer)
#include "tst_abstractserver.moc"
