// The file channel and the SOAP endpoint of the real server: the executable
// runs in a fresh program directory on free ports, and the test speaks to it
// as the clients and outside systems do.
#include "fileclient.h"
#include "serverports.h"
#include "serverprocess.h"
#include "soapclient.h"
#include "testprogramdir.h"

#include <QTcpServer>
#include <QtTest>

#include <memory>

class tst_FileChannel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void echo();
    void textRequestIsAnsweredInTextFrames();
    void unknownSessionsAreRefused_data();
    void unknownSessionsAreRefused();
    void soapBannerWsdlAndQuery();
    void takenPorts();

private:
    std::unique_ptr<TestProgramDir> m_dir;
    std::unique_ptr<ServerProcess> m_server;
    ServerPorts m_ports;
};

void tst_FileChannel::initTestCase()
{
    m_dir = std::make_unique<TestProgramDir>();
    m_ports = useFreePorts();
    QVERIFY(ServerProcess::install());
    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start(m_ports.cmd), m_server->errors());
}

void tst_FileChannel::cleanupTestCase()
{
    if (m_server)
        QCOMPARE(m_server->stop(), 0);
    m_server.reset();
    m_dir.reset();
}

void tst_FileChannel::echo()
{
    FileClient client;
    QVERIFY(client.connectTo(m_ports.data));
    QVERIFY(client.sendRaw(FileClient::frame(FileClient::Echo)));
    QVERIFY(client.waitClosed());
    QCOMPARE(client.pending(), QByteArray::fromHex("00000002000c"));
}

// A request of the command channel's kind, sent plain: no session exists,
// so the answer says so, in a text frame on this connection.
void tst_FileChannel::textRequestIsAnsweredInTextFrames()
{
    FileClient client;
    QVERIFY(client.connectTo(m_ports.data));
    QVERIFY(client.sendRaw(FileClient::textFrame(QStringLiteral("<command::is_alive session_id=\"1_1\"/>"))));
    const FileClient::Answer answer = client.nextAnswer();
    QCOMPARE(answer.code, qint16(FileClient::Text));
    QCOMPARE(answer.text(), QStringLiteral("<command::session_not_found replaced=\"0\"/>\n"));
    QVERIFY(client.isConnected());
}

void tst_FileChannel::unknownSessionsAreRefused_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("logged");
    QTest::newRow("upload") << FileClient::uploadFrame(-1, 1, QStringLiteral("77_7"), 10,
                                                       QStringLiteral("<command::create_doc/>"))
                            << QByteArray("access denied!! -1 0");
    QTest::newRow("download") << FileClient::downloadFrame(5, 0, QStringLiteral("77_7"))
                              << QByteArray("session not found!");
}

void tst_FileChannel::unknownSessionsAreRefused()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, logged);
    FileClient client;
    QVERIFY(client.connectTo(m_ports.data));
    QVERIFY(client.sendRaw(request));
    QCOMPARE(client.nextAnswer().code, qint16(FileClient::Denied));
    QTRY_VERIFY(m_server->errors().contains(logged));
    QCOMPARE(QDir(QStringLiteral("storage/temp")).entryList(QDir::Files), QStringList());
}

void tst_FileChannel::soapBannerWsdlAndQuery()
{
    const SoapClient::Answer banner = SoapClient::exchange(m_ports.soap, "GET / HTTP/1.1\r\n\r\n", true);
    QCOMPARE(banner.body, QByteArray("ZIM_STORAGE_SERVER"));
    const SoapClient::Answer wsdl = SoapClient::exchange(m_ports.soap, "GET /razorerozora.zuda HTTP/1.1\r\n\r\n", true);
    QVERIFY(wsdl.body.contains(QStringLiteral("location=\"http://127.0.0.1:%1/razarazuroru.cgi\"")
                                   .arg(m_ports.soap)
                                   .toUtf8()));
    const SoapClient::Answer documents = SoapClient::exchange(m_ports.soap, SoapClient::getDocuments({}));
    QCOMPARE(documents.statusLine(), QByteArray("HTTP/1.1 200 OK"));
    QVERIFY(documents.body.contains("ns:DocInfo[0]"));
}

// Without the file channel the server does not run; without SOAP it does.
void tst_FileChannel::takenPorts()
{
    TestProgramDir dir;
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::Any, 0));
    const ServerPorts ports = useFreePorts();
    writeServerSetting(QStringLiteral("data_port"), holder.serverPort());
    QVERIFY(ServerProcess::install());
    ServerProcess withoutFiles;
    withoutFiles.process().setProcessEnvironment(ServerProcess::environment());
    withoutFiles.process().start(ServerProcess::executable(), QStringList{QStringLiteral("-e")});
    QVERIFY(withoutFiles.finish() != 0);
    QVERIFY2(withoutFiles.errors().contains(QByteArray("port: ") + QByteArray::number(holder.serverPort())),
             withoutFiles.errors());

    writeServerSetting(QStringLiteral("data_port"), ports.data);
    writeServerSetting(QStringLiteral("soap_port"), holder.serverPort());
    ServerProcess withoutSoap;
    QVERIFY2(withoutSoap.start(ports.cmd), withoutSoap.errors());
    QTRY_VERIFY(withoutSoap.errors().contains("SOAP init error:"));
    FileClient client;
    QVERIFY(client.connectTo(ports.data));
    QCOMPARE(withoutSoap.stop(), 0);
}

QTEST_GUILESS_MAIN(tst_FileChannel)
#include "tst_filechannel.moc"
