// The file channel and the SOAP endpoint of the real server: the executable
// runs in a fresh program directory on free ports, with the session test's
// users and one stored document in its storage database, and the test speaks
// to it as the clients and outside systems do.
#include "commandclient.h"
#include "fileclient.h"
#include "replyshape.h"
#include "serverports.h"
#include "serverprocess.h"
#include "sessionusers.h"
#include "soapclient.h"
#include "storagedbfile.h"
#include "storagedocrows.h"
#include "testfiles.h"

#include <QTcpServer>
#include <QtTest>

#include <memory>

namespace {

// Ivanov may read it; its only version is two chunks long.
const qint64 kStoredDoc = 200;
const QString kStoredVersion = QStringLiteral("storage/200_1.ver");

QByteArray patternBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

} // namespace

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
    void loginUploadAndDownload();
    void takenPorts();

private:
    StorageDbFile m_file;
    std::unique_ptr<ServerProcess> m_server;
    ServerPorts m_ports;
};

void tst_FileChannel::initTestCase()
{
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    QVERIFY(SessionUsers::write(m_file.db()));
    QVERIFY(StorageDocRows::addDocument(m_file.db(), kStoredDoc, -1, StorageDocRows::Document, QStringLiteral("d200"),
                                        {{QStringLiteral("parent_perm"), 0}}));
    QVERIFY(StorageDocRows::addPermission(m_file.db(), kStoredDoc, SessionUsers::kIvanov, 1));
    QVERIFY(m_file.db().exec(QStringLiteral("INSERT INTO doc_versions (doc_id, version) VALUES (%1, 1)").arg(kStoredDoc)));
    QVERIFY(QDir().mkpath(QStringLiteral("storage")));
    QVERIFY(writeFile(kStoredVersion, patternBytes(int(FileClient::kChunk) + 9)));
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
    m_file.remove();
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

// A client's whole road: a login on the command port opens the session
// under which the data port takes an upload, chunk by chunk, and sends a
// stored version back. The upload's request names no file command, so the
// server keeps nothing of it.
void tst_FileChannel::loginUploadAndDownload()
{
    CommandClient commands;
    QVERIFY(commands.connectTo(m_ports.cmd));
    const QString loginRequest =
        QStringLiteral("<command::login client_type=\"2\" protocol_version=\"10\" version=\"202201\" "
                       "login=\"Ivanov\" password=\"%1\" host=\"pc-7\" system_login=\"ivanov\" ip=\"10.0.0.9\"/>")
            .arg(SessionUsers::password());
    // Refused with a code while the caches still load.
    QString session;
    QTRY_VERIFY_WITH_TIMEOUT(!(session = ReplyShape::loginSessionId(commands.request(loginRequest))).isEmpty(),
                             10000);

    const QByteArray upload = patternBytes(int(FileClient::kChunk) + 1);
    FileClient uploader;
    QVERIFY(uploader.connectTo(m_ports.data));
    QVERIFY(uploader.sendRaw(FileClient::uploadFrame(-1, 1, session, upload.size(),
                                                     QStringLiteral("<command::no_file_command/>"))));
    QCOMPARE(uploader.nextAnswer().code, qint16(FileClient::Ready));
    QCOMPARE(uploader.sendChunks(upload), QList<qint16>{FileClient::Ready});
    QTRY_VERIFY(m_server->errors().contains("upload dropped: its request builds no command"));
    QCOMPARE(QDir(QStringLiteral("storage/temp")).entryList(QDir::Files), QStringList());

    FileClient downloader;
    QVERIFY(downloader.connectTo(m_ports.data));
    QVERIFY(downloader.sendRaw(FileClient::downloadFrame(kStoredDoc, 0, session)));
    const FileClient::Answer header = downloader.nextAnswer();
    QCOMPARE(header.code, qint16(FileClient::Header));
    const QByteArray stored = readFile(kStoredVersion);
    QCOMPARE(header.fileSize(), qint64(stored.size()));
    QCOMPARE(downloader.fetch(stored.size()), stored);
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
