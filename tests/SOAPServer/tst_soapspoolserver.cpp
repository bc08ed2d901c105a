// The answers' spools on a small data disk, end to end: the real server with
// its storage/ folder on a file system of the test's own, the uploads'
// reserve set from that volume's size. The spools take only room that a
// user's upload would find too, and give it back to the users: an idle
// server answers wherever such an upload would be taken, whatever the
// spools' budget; a user's upload that fits without the spools is taken
// beside any number of answers to outsiders; and a writer that announces
// nothing (a backup, the databases) finds the reserve given back.
#include "fileclient.h"
#include "narrowclient.h"
#include "notrun.h"
#include "serverports.h"
#include "serverprocess.h"
#include "sessionlogin.h"
#include "sessionusers.h"
#include "soapclient.h"
#include "storagedbfile.h"
#include "storagedocrows.h"
#include "testvolume.h"

#include <QDomDocument>
#include <QScopeGuard>
#include <QStorageInfo>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

const qint64 kTrust = 1000;  // Ivanov's company root
const qint64 kFolder = 1001; // where the upload makes its document
const qint64 kMebibyte = 1024 * 1024;
// The data disk; only the spools and the uploads write on it.
const qint64 kVolumeMb = 128;
const int kWaitMs = 3000;
const int kDocuments = 1000;

QString createDocRequest(const QString& session)
{
    return QStringLiteral("<command::create_doc session_id=\"%1\" parent_id=\"%2\" type=\"1\" name=\"Смета\" "
                          "extension=\"doc\" first_rev_comment=\"первая\"/>")
        .arg(session)
        .arg(kFolder);
}

QByteArray everyDocument()
{
    return SoapClient::getDocuments({{QStringLiteral("doc_created_from"), QStringLiteral("20000101")}});
}

// The reserve that leaves roomMb of the volume to uploads.
void leaveRoomMb(qint64 roomMb)
{
    writeServerSetting(QStringLiteral("upload_free_space_reserve_mb"), kVolumeMb - roomMb);
}

int itemsOf(const SoapClient::Answer& answer)
{
    return answer.body.count("<item>");
}

} // namespace

class tst_SoapSpoolServer : public QObject
{
    Q_OBJECT

public:
    // While the process has one thread.
    static void initMain() { TestVolume::privateMounts(); }

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void anIdleServerAnswersWhereAnUploadWouldBeTaken_data();
    void anIdleServerAnswersWhereAnUploadWouldBeTaken();
    void aUserUploadThatFitsWithoutTheSpoolsIsTakenBesideThem();
    void theSpoolsGiveWayToWritesThatAnnounceNothing();

private:
    bool startServer();
    // Clients from 20 on asking for every document and reading nothing,
    // once each answer is spooled whole.
    bool holdSpools(int answers, std::vector<std::unique_ptr<NarrowClient>>* nonReaders);

    StorageDbFile m_file;
    TestVolume m_volume;
    std::unique_ptr<ServerProcess> m_server;
    ServerPorts m_ports;
    // Ivanov's, logged in by startServer().
    QString m_session;
};

void tst_SoapSpoolServer::initTestCase()
{
    using namespace StorageDocRows;
    QString why;
    if (!TestVolume::privateMounts(&why))
        NOTRUN_SKIP(qPrintable(why));
    QVERIFY(m_file.build());
    if (!m_volume.mount(QStringLiteral("storage"), kVolumeMb, &why))
        NOTRUN_SKIP(qPrintable(why));
    QVERIFY(m_file.renew());
    const StorageSchemaTestDb& db = m_file.db();
    QVERIFY(SessionUsers::write(db));
    QVERIFY(addDocument(db, kTrust, -1, Folder, "trust"));
    QVERIFY(addDocument(db, kFolder, kTrust, Folder, "Сметы"));
    // Six kilobytes each in their answer: six megabytes in all.
    QVERIFY(db.exec(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
        "INSERT INTO documents (id, parent_id, type, name, owner, date, date_changed, parent_perm, status, code, sum) "
        "SELECT 5000 + i, -1, 1, 'Смета ' || i || ' ' || replace(hex(zeroblob(1500)), '0', 'ж'), 0, "
        "'20010101120000', '20010102120000', 1, 0, 'S-' || (i % 3) || '/' || i || '-2001', i FROM n")
                        .arg(kDocuments)));
    writeServerSetting(QStringLiteral("soap_wait_ms"), kWaitMs);
    m_ports = useFreePorts();
}

// The next test finds its volume empty: an upload's document goes.
void tst_SoapSpoolServer::cleanup()
{
    if (m_server)
        QCOMPARE(m_server->stop(), 0);
    m_server.reset();
    for (const char* key : {"upload_free_space_reserve_mb", "soap_spool_budget_mib"})
        writeServerSetting(QLatin1String(key), QVariant());
    const QDir storage(QStringLiteral("storage"));
    for (const QString& entry : storage.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        QVERIFY(QFileInfo(storage.filePath(entry)).isDir() ? QDir(storage.filePath(entry)).removeRecursively()
                                                           : QFile::remove(storage.filePath(entry)));
    }
}

void tst_SoapSpoolServer::cleanupTestCase()
{
    writeServerSetting(QStringLiteral("soap_wait_ms"), QVariant());
    m_volume.unmount();
    m_file.remove();
}

// The command port listens first and the SOAP port a moment later, on a busy
// machine long enough for a request to find it closed; the caches that the
// answers read (the documents' sums) are filled after both, and logins are
// refused until then.
bool tst_SoapSpoolServer::startServer()
{
    m_server = std::make_unique<ServerProcess>();
    if (!m_server->start(m_ports.cmd))
        return false;
    m_session = SessionUsers::logIn(m_ports.cmd, QStringLiteral("Ivanov"));
    return !m_session.isEmpty() && SoapClient::exchange(m_ports.soap, "GET / HTTP/1.1\r\n\r\n", true).complete;
}

bool tst_SoapSpoolServer::holdSpools(int answers, std::vector<std::unique_ptr<NarrowClient>>* nonReaders)
{
    for (int i = 0; i < answers; ++i) {
        nonReaders->push_back(std::make_unique<NarrowClient>(20 + i, m_ports.soap));
        if (!nonReaders->back()->send(everyDocument()))
            return false;
    }
    // Each answer is sent once it is spooled whole.
    for (const auto& client : *nonReaders) {
        if (!QTest::qWaitFor([&] { return client->hasBytes(); }, 2 * kWaitMs))
            return false;
    }
    return QStorageInfo(QStringLiteral("storage")).bytesAvailable() < (kVolumeMb - 20) * kMebibyte;
}

void tst_SoapSpoolServer::anIdleServerAnswersWhereAnUploadWouldBeTaken_data()
{
    QTest::addColumn<QVariant>("budgetMib");
    QTest::newRow("the default budget, more than the room") << QVariant();
    QTest::newRow("a budget larger than the disk") << QVariant(4096);
}

// Forty megabytes left to uploads, an answer of six: before, the spools
// kept the budget free once more beside the reserve, and every answer waited
// its whole wait for room no one would free and was told the server was
// busy.
void tst_SoapSpoolServer::anIdleServerAnswersWhereAnUploadWouldBeTaken()
{
    QFETCH(QVariant, budgetMib);
    writeServerSetting(QStringLiteral("soap_spool_budget_mib"), budgetMib);
    leaveRoomMb(40);
    QVERIFY2(startServer(), m_server->errors());
    const SoapClient::Answer answer = SoapClient::exchange(m_ports.soap, everyDocument());
    QVERIFY2(answer.complete, answer.head.constData());
    QCOMPARE(itemsOf(answer), kDocuments);
}

// Sixty-four megabytes left to uploads; four answers that nobody reads
// hold twenty-four of them; a user uploads forty-eight, which fits without
// the spools but not beside them. The upload is taken and written whole;
// the spools give back what it needs, their clients cut short or told the
// server is busy. Before, the upload was refused for the outsiders'
// answers.
void tst_SoapSpoolServer::aUserUploadThatFitsWithoutTheSpoolsIsTakenBesideThem()
{
    writeServerSetting(QStringLiteral("soap_spool_budget_mib"), 32);
    leaveRoomMb(64);
    QVERIFY2(startServer(), m_server->errors());
    std::vector<std::unique_ptr<NarrowClient>> nonReaders;
    QVERIFY(holdSpools(4, &nonReaders));

    const QByteArray data(int(48 * kMebibyte), 'u');
    FileClient upload;
    QVERIFY(upload.connectTo(m_ports.data));
    QVERIFY(upload.sendRaw(FileClient::uploadFrame(-1, 1, m_session, data.size(), createDocRequest(m_session))));
    QCOMPARE(upload.nextAnswer().code, qint16(FileClient::Ready));
    upload.sendChunks(data);
    const FileClient::Answer answer = upload.nextAnswer();
    QDomDocument reply;
    QVERIFY(answer.code == FileClient::Text && reply.setContent(answer.text()));
    QCOMPARE(reply.documentElement().tagName(), QStringLiteral("command::create_doc"));

    int whole = 0;
    for (const auto& client : nonReaders) {
        QVERIFY(client->readUntilClosed(2 * kWaitMs));
        const SoapClient::Answer got = SoapClient::of(client->received());
        if (got.complete && itemsOf(got) == kDocuments)
            ++whole;
    }
    QVERIFY2(whole < int(nonReaders.size()), "no answer gave its spool back");
}

// The same spools; another writer (a backup, the databases) takes
// forty-eight megabytes of the volume without a word to the server, leaving
// less free than the reserve: within a second or so the spools give back
// until the reserve is free again, their clients cut short. Before, they
// held it for as long as their clients did not read (here, ten seconds).
void tst_SoapSpoolServer::theSpoolsGiveWayToWritesThatAnnounceNothing()
{
    writeServerSetting(QStringLiteral("soap_spool_budget_mib"), 32);
    writeServerSetting(QStringLiteral("soap_wait_ms"), 10000);
    const auto shortWait = qScopeGuard([] { writeServerSetting(QStringLiteral("soap_wait_ms"), kWaitMs); });
    leaveRoomMb(64);
    QVERIFY2(startServer(), m_server->errors());
    std::vector<std::unique_ptr<NarrowClient>> nonReaders;
    QVERIFY(holdSpools(4, &nonReaders));

    QFile backup(QStringLiteral("storage/backup.7z"));
    QVERIFY(backup.open(QIODevice::WriteOnly));
    QCOMPARE(backup.write(QByteArray(int(48 * kMebibyte), 'b')), 48 * kMebibyte);
    backup.close();
    const auto reserveFree = [] {
        return QStorageInfo(QStringLiteral("storage")).bytesAvailable() >= (kVolumeMb - 64) * kMebibyte;
    };
    QTRY_VERIFY_WITH_TIMEOUT(reserveFree(), 3000);
    int cut = 0;
    for (const auto& client : nonReaders)
        cut += client->closedByServer() ? 1 : 0;
    QVERIFY(cut >= 1);
}

NOTRUN_GUILESS_MAIN(tst_SoapSpoolServer)
#include "tst_soapspoolserver.moc"
