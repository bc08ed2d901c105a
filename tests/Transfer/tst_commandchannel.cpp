// The command channel of the real server: the executable runs in a fresh
// program directory on free ports, and the test speaks to it as a client.
#include "Transfer/framereader.h"
#include "commandclient.h"
#include "peerconnections.h"
#include "serverports.h"
#include "serverprocess.h"
#include "service/servicemanager.h"
#include "service/servicerunfiles.h"
#include "testfiles.h"
#include "testprogramdir.h"
#include "texts.h"

#include <QTcpServer>

#include <QtTest>

#include <memory>

namespace {

const QString kNotFound = QStringLiteral("<command::session_not_found replaced=\"0\"/>\n");

QString isAlive(const QString& sessionId = QStringLiteral("123_4"))
{
    return QStringLiteral("<command::is_alive session_id=\"%1\"/>").arg(sessionId);
}

// A count over the bound makes the server close the connection: everything
// it answered before has arrived once the connection is closed.
QByteArray closingFrame()
{
    return CommandClient::count(kMaxFrameLength + 1);
}

} // namespace

class tst_CommandChannel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void requestInPiecesIsAnsweredOnce();
    void requests_data();
    void requests();
    void takenPortEndsTheServer();

private:
    std::unique_ptr<TestProgramDir> m_dir;
    std::unique_ptr<ServerProcess> m_server;
    ServerPorts m_ports;
};

void tst_CommandChannel::initTestCase()
{
    m_dir = std::make_unique<TestProgramDir>();
    m_ports = useFreePorts();
    QVERIFY(ServerProcess::install());
    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start(m_ports.cmd), m_server->errors());
}

void tst_CommandChannel::cleanupTestCase()
{
    if (m_server)
        QCOMPARE(m_server->stop(), 0);
    m_server.reset();
    m_dir.reset();
}

void tst_CommandChannel::requestInPiecesIsAnsweredOnce()
{
    CommandClient client;
    QVERIFY(client.connectTo(m_ports.cmd));
    const QByteArray frame = CommandClient::requestFrame(isAlive());
    for (const QByteArray& piece : {frame.left(2), frame.mid(2, 3), frame.mid(5, 10), frame.mid(15)})
        QVERIFY(client.sendRaw(piece));
    QCOMPARE(client.nextReply(), kNotFound);
    QVERIFY(client.sendRaw(closingFrame()));
    QCOMPARE(client.repliesUntilClosed(), QStringList());
}

void tst_CommandChannel::requests_data()
{
    auto body = [](const QByteArray& cp1251) { return CommandClient::frame(CommandClient::body(cp1251)); };
    const QByteArray alive = CommandClient::requestFrame(isAlive());
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("replies");
    QTest::addColumn<QByteArray>("logged");
    QTest::newRow("three in one write") << alive + alive + alive << 3 << QByteArray();
    QTest::newRow("unknown root") << CommandClient::requestFrame("<command::no_such_thing/>") + alive << 1
                                  << QByteArray("invalid tag: \"command::no_such_thing\"");
    QTest::newRow("empty body") << CommandClient::count(0) + alive << 1 << QByteArray("empty request");
    QTest::newRow("not XML") << CommandClient::requestFrame("is_alive please") + alive << 1
                             << QByteArray("invalid tag: \"\"");
    QTest::newRow("upload request on the command channel")
        << CommandClient::requestFrame("<command::create_doc session_id=\"1_2\" name=\"x\"/>") + alive << 1
        << QByteArray("invalid tag: \"command::create_doc\"");
    QTest::newRow("cut at the NUL")
        << body(CommandClient::codec()->fromUnicode(isAlive()) + QByteArray("\0<<not xml", 10)) << 1
        << QByteArray();
}

// Each answered request answers session_not_found (no session exists), in
// the order sent; a refused one gets no reply, and what follows it on the
// same connection is still answered.
void tst_CommandChannel::requests()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, replies);
    QFETCH(QByteArray, logged);
    // A peer of its own each: one peer's refusals are logged a line an
    // interval.
    static int peer = 50;
    CommandClient client;
    QVERIFY(connectFrom(client.socket(), loopbackPeer(peer++), m_ports.cmd));
    QVERIFY(client.sendRaw(bytes + closingFrame()));
    QCOMPARE(client.repliesUntilClosed(), QStringList(QVector<QString>(replies, kNotFound).toList()));
    if (!logged.isEmpty())
        QTRY_VERIFY(m_server->errors().contains("command server refuses a request: " + logged));
}

// A port someone else holds: run as an application the server exits with
// an error, and the installed service stops itself; both say why.
void tst_CommandChannel::takenPortEndsTheServer()
{
    TestProgramDir dir;
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::Any, 0));
    useFreePorts();
    writeServerSetting(QStringLiteral("cmd_port"), holder.serverPort());
    QVERIFY(ServerProcess::install());

    ServerProcess foreground;
    foreground.process().setProcessEnvironment(ServerProcess::environment());
    foreground.process().start(ServerProcess::executable(), QStringList{QStringLiteral("-e")});
    QVERIFY(foreground.finish() != 0);
    const QByteArray reason = QByteArray("server starting error:");
    QVERIFY2(foreground.errors().contains(reason), foreground.errors());
    QVERIFY(foreground.errors().contains(QByteArray("port: ") + QByteArray::number(holder.serverPort())));

    ServerProcess service;
    service.process().setProcessEnvironment(ServerProcess::environment());
    service.process().start(ServerProcess::executable(), QStringList());
    // The start waits for the service and fails with it (-4).
    QCOMPARE(service.finish(), 252);
    ServiceManager::ServiceStatus status;
    QTRY_VERIFY_WITH_TIMEOUT(ServiceManager::queryServiceStatus(g_serviceName, &status)
                                 && status.currentState == ServiceManager::Stopped
                                 && !ServiceRunFiles(g_serviceName).livePid(),
                             ServerProcess::kWaitMs);
    const QByteArray setting = "cannot listen on port " + QByteArray::number(holder.serverPort())
                               + " (setting cmd_port)";
    QVERIFY(readFile(ServiceManager::eventLogPath(g_serviceName)).contains(setting));
    QVERIFY2(service.errors().contains(setting), service.errors());
}

QTEST_GUILESS_MAIN(tst_CommandChannel)
#include "tst_commandchannel.moc"
