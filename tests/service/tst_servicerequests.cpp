// The administration tools' requests to the running service: the frame that
// reaches the command port, and nothing at all while the service is stopped.
#include "scrambler.h"
#include "serversettings.h"
#include "service/servicemanager.h"
#include "service/servicerequests.h"
#include "service/servicerunfiles.h"
#include "servicetesthelpers.h"
#include "testprogramdir.h"
#include "texts.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextCodec>
#include <QtTest>

#include <memory>

namespace {

// The upper bound for each wait on the peer. A passing run ends sooner, when the connection
// arrives or closes.
const int kWaitMs = 5000;

// Collects what the client sent until it closes the connection, or until 5 seconds have passed.
// The tests run no event loop here, so the blocking wait calls are what move the data.
QByteArray readAll(QTcpSocket* socket)
{
    QByteArray data;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kWaitMs) {
        data += socket->readAll();
        // A closed socket can still hold unread bytes, so the loop ends only when it is both
        // disconnected and drained.
        if (socket->state() != QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0)
            break;
        // The short wait returns to the loop condition, so both a disconnect and the deadline are
        // noticed.
        socket->waitForReadyRead(100);
    }
    return data + socket->readAll();
}

} // namespace

class tst_ServiceRequests : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void nothingSentWhileStopped();
    void frame_data();
    void frame();
    void tenBytesMakeFourteen();
    void closedPortFails();

private:
    void listen();

    std::unique_ptr<TestProgramDir> m_dir;
    std::unique_ptr<QTcpServer> m_server;
};

void tst_ServiceRequests::init()
{
    m_dir = std::make_unique<TestProgramDir>();
    ServerSettings::loadCachedSettings();
}

void tst_ServiceRequests::cleanup()
{
    ServiceRunFiles(g_serviceName).removeOwnPid();
    m_server.reset();
    m_dir.reset();
}

void tst_ServiceRequests::listen()
{
    m_server = std::make_unique<QTcpServer>();
    // Port 0 lets the system pick a free port. The real number is then stored as the command port,
    // which is how sendCommandToServer() finds this listener.
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
    QVERIFY(ServerSettings::setCmdPort(m_server->serverPort()));
}

void tst_ServiceRequests::nothingSentWhileStopped()
{
    listen();
    // With the service stopped the call still returns true, so only the missing connection below
    // shows that nothing was sent.
    QVERIFY(Utils::sendCommandToServer(QStringLiteral("<command::update_backup_timer/>")));
    QVERIFY(!m_server->waitForNewConnection(300));
}

void tst_ServiceRequests::frame_data()
{
    QTest::addColumn<QString>("request");
    QTest::newRow("xml request")
        << QStringLiteral("<!DOCTYPE request>\n<command::add_user_to_cache id=\"12\" login=\"Иванов\"/>\n");
    QTest::newRow("empty") << QString();
    // U+0436 takes one byte in CP1251, so the body is 100000 bytes and the whole frame 100004.
    QTest::newRow("larger than one socket write") << QString(100000, QChar(0x0436));
}

void tst_ServiceRequests::frame()
{
    QFETCH(QString, request);
    ServiceTest::pretendServiceRuns();
    listen();

    QVERIFY(Utils::sendCommandToServer(request));
    QVERIFY(m_server->waitForNewConnection(kWaitMs));
    std::unique_ptr<QTcpSocket> peer(m_server->nextPendingConnection());
    const QByteArray received = readAll(peer.get());

    QByteArray body = QTextCodec::codecForName("CP1251")->fromUnicode(request);
    // The size is compared first, so the four length bytes read next are known to be there.
    QCOMPARE(received.size(), 4 + body.size());
    QCOMPARE(qFromLittleEndian<quint32>(received.constData()), quint32(body.size()));
    // Scrambling changes the expected body in place, so this comes after the checks on its length.
    Utils::scrambleBytes(body, Utils::kCommandChannelKey);
    QCOMPARE(received.mid(4), body);
}

void tst_ServiceRequests::tenBytesMakeFourteen()
{
    ServiceTest::pretendServiceRuns();
    listen();
    const QString request = QStringLiteral("Привет мир");
    QVERIFY(Utils::sendCommandToServer(request));
    QVERIFY(m_server->waitForNewConnection(kWaitMs));
    std::unique_ptr<QTcpSocket> peer(m_server->nextPendingConnection());
    const QByteArray received = readAll(peer.get());

    QCOMPARE(received.size(), 14);
    // Ten characters are ten CP1251 bytes, and 10 as a little-endian 32-bit number is 0a 00 00 00.
    QCOMPARE(received.left(4), QByteArray::fromHex("0a000000"));
    // Unscrambled with the same key, the body is the CP1251 text again.
    QByteArray body = received.mid(4);
    QVERIFY(body != QTextCodec::codecForName("CP1251")->fromUnicode(request));
    Utils::scrambleBytes(body, Utils::kCommandChannelKey);
    QCOMPARE(QTextCodec::codecForName("CP1251")->toUnicode(body), request);
}

void tst_ServiceRequests::closedPortFails()
{
    ServiceTest::pretendServiceRuns();
    listen();
    // The setting keeps the port number while nobody listens on it any more, so the connection is
    // refused.
    m_server->close();

    // The expected warning has to be announced before the call that logs it.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("socket can not connect to server")));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!Utils::sendCommandToServer(QStringLiteral("<command::set_root_perms/>")));
    QVERIFY(clock.elapsed() < 3500);
}

QTEST_GUILESS_MAIN(tst_ServiceRequests)
#include "tst_servicerequests.moc"
