// The answers' spools beside a user's upload on a nearly full data disk, end
// to end: the real server with the uploads' reserve set so that little room
// is left, SOAP clients asking for every document and reading nothing, and
// a user uploading a document meanwhile. Answers to outsiders take disk only
// where it is plentiful: they wait for room and are told the server is
// busy, and the upload finds its room.
#include "fileclient.h"
#include "narrowclient.h"
#include "serverports.h"
#include "serverprocess.h"
#include "sessionlogin.h"
#include "sessionusers.h"
#include "soapclient.h"
#include "storagedbfile.h"
#include "storagedocrows.h"

#include <QDir>
#include <QDomDocument>
#include <QStorageInfo>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

const qint64 kTrust = 1000;  // Ivanov's company root
const qint64 kFolder = 1001; // where the upload makes its document
const qint64 kMebibyte = 1024 * 1024;
// What the reserve leaves to uploads, the upload, and what the answers
// would spool (eight of six megabytes): the upload fits the room alone,
// not beside the spools. Other work on the machine moves the free space a
// little, so each is far from the edge.
const qint64 kRoomMb = 64;
const qint64 kUploadMb = 40;
const int kAnswers = 8;
const int kWaitMs = 3000;

QString createDocRequest(const QString& session)
{
    return QStringLiteral("<command::create_doc session_id=\"%1\" parent_id=\"%2\" type=\"1\" name=\"Смета\" "
                          "extension=\"doc\" first_rev_comment=\"первая\"/>")
        .arg(session)
        .arg(kFolder);
}

} // namespace

class tst_SoapSpoolServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void aUserUploadsBesideAnswersThatFindNoRoom();

private:
    StorageDbFile m_file;
    std::unique_ptr<ServerProcess> m_server;
    ServerPorts m_ports;
};

void tst_SoapSpoolServer::initTestCase()
{
    using namespace StorageDocRows;
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    const StorageSchemaTestDb& db = m_file.db();
    QVERIFY(SessionUsers::write(db));
    QVERIFY(addDocument(db, kTrust, -1, Folder, "trust"));
    QVERIFY(addDocument(db, kFolder, kTrust, Folder, "Сметы"));
    // A thousand documents of six kilobytes each in their answer.
    QVERIFY(db.exec(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
        "INSERT INTO documents (id, parent_id, type, name, owner, date, date_changed, parent_perm, status, code, sum) "
        "SELECT 5000 + i, -1, 1, 'Смета ' || i || ' ' || replace(hex(zeroblob(1500)), '0', 'ж'), 0, "
        "'20010101120000', '20010102120000', 1, 0, 'S-' || (i % 3) || '/' || i || '-2001', i FROM n")));
    const qint64 freeMb = QStorageInfo(QDir::currentPath()).bytesAvailable() / kMebibyte;
    writeServerSetting(QStringLiteral("upload_free_space_reserve_mb"), freeMb - kRoomMb);
    writeServerSetting(QStringLiteral("soap_wait_ms"), kWaitMs);
    m_ports = useFreePorts();
    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start(m_ports.cmd), m_server->errors());
}

void tst_SoapSpoolServer::cleanupTestCase()
{
    writeServerSetting(QStringLiteral("upload_free_space_reserve_mb"), QVariant());
    writeServerSetting(QStringLiteral("soap_wait_ms"), QVariant());
    if (m_server)
        QCOMPARE(m_server->stop(), 0);
    m_server.reset();
    m_file.remove();
}

// Before, each answer was spooled whole at once (48 MB), the clients held
// them, and the upload was refused for want of room.
void tst_SoapSpoolServer::aUserUploadsBesideAnswersThatFindNoRoom()
{
    const QString session = SessionUsers::logIn(m_ports.cmd, QStringLiteral("Ivanov"));
    QVERIFY(!session.isEmpty());
    const QByteArray everyDocument =
        SoapClient::getDocuments({{QStringLiteral("doc_created_from"), QStringLiteral("20000101")}});
    std::vector<std::unique_ptr<NarrowClient>> nonReaders;
    for (int i = 0; i < kAnswers; ++i) {
        nonReaders.push_back(std::make_unique<NarrowClient>(20 + i, m_ports.soap));
        QVERIFY(nonReaders.back()->send(everyDocument));
    }
    // The answers are made meanwhile, or wait for room.
    QTest::qWait(kWaitMs / 3);

    const QByteArray data(int(kUploadMb * kMebibyte), 'u');
    FileClient upload;
    QVERIFY(upload.connectTo(m_ports.data));
    QVERIFY(upload.sendRaw(FileClient::uploadFrame(-1, 1, session, data.size(), createDocRequest(session))));
    QCOMPARE(upload.nextAnswer().code, qint16(FileClient::Ready));
    upload.sendChunks(data);
    const FileClient::Answer answer = upload.nextAnswer();
    QDomDocument reply;
    QVERIFY(answer.code == FileClient::Text && reply.setContent(answer.text()));
    QCOMPARE(reply.documentElement().tagName(), QStringLiteral("command::create_doc"));

    for (const auto& client : nonReaders) {
        QVERIFY(client->readUntilClosed(2 * kWaitMs));
        QCOMPARE(SoapClient::of(client->received()).statusLine(), QByteArray("HTTP/1.1 500 Internal Server Error"));
        QVERIFY2(client->received().contains("The server is busy"), client->received().constData());
    }
}

QTEST_GUILESS_MAIN(tst_SoapSpoolServer)
#include "tst_soapspoolserver.moc"
