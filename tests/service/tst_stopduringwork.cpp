// A stop (SIGTERM, as systemd sends it) of the real server while changes run
// on its workers: warehouse changes that each rewrite a whole tree, queued on
// several connections, and the deletion of a folder of many documents. The
// server waits for the work under way and exits 0, no lock is destroyed while
// held, and each change is made whole or not at all: the files it leaves
// show the tree and the folder whole, and the server started again on them
// lists what they hold.
#include "commandclient.h"
#include "fileclient.h"
#include "serverports.h"
#include "serverprocess.h"
#include "sessionlogin.h"
#include "sessionusers.h"
#include "storagedbfile.h"
#include "storagedocrows.h"
#include "wealthtree.h"
#include "zimpath.h"

#include <QElapsedTimer>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// Rows depending on row 1: a request naming row 2 rewrites all of them, in
// one transaction, a tenth of a second or so.
const int kTreeRows = 10000;
// Each connection holds its later requests until its first has run, so
// this many wait in the warehouse's queue at once.
const int kConnections = 4;
const int kPerConnection = 3;
// A folder of Rooted's own per round, whose deletion's check alone takes
// a few tenths of a second.
const int kDocuments = 20000;
const qint64 kOwn = 1101;
const qint64 kFirstFolder = 1200;
const qint64 kFirstDocument = 200000;
const int kRounds = 3;
const QString kUploaded = QStringLiteral("загружен при остановке");

qint64 folderOf(int round)
{
    return kFirstFolder + round;
}

} // namespace

class tst_StopDuringWork : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void stopEndsTheChangesUnderWay_data();
    void stopEndsTheChangesUnderWay();
    void restartFindsTheStoreWhole();
    void stopAnswersTheUploadItFinishes();

private:
    void startServer();
    void sendChanges(int round);
    void checkStoreWhole();
    void checkServerListsTheStore();

    StorageDbFile m_file;
    std::unique_ptr<StorageSchemaTestDb> m_wealth;
    std::unique_ptr<ServerProcess> m_server;
    std::vector<std::unique_ptr<CommandClient>> m_clients;
    ServerPorts m_ports;
    QString m_session;
};

void tst_StopDuringWork::initTestCase()
{
    using namespace StorageDocRows;
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    const StorageSchemaTestDb& db = m_file.db();
    QVERIFY(SessionUsers::write(db));
    QVERIFY(addOwnFolder(db, kOwn, SessionUsers::kRooted, 7));
    for (int round = 0; round < kRounds; ++round) {
        QVERIFY(addDocument(db, folderOf(round), kOwn, Folder, QStringLiteral("round %1").arg(round)));
        QVERIFY(addNumberedRows(db, kFirstDocument + round * kDocuments, kDocuments, folderOf(round), Document,
                                false, QStringLiteral("row ")));
    }
    m_ports = useFreePorts();
    // The server makes the warehouse file as it starts.
    startServer();
    m_wealth = std::make_unique<StorageSchemaTestDb>(zimPath::getPath(zimPath::WealthDb), false);
    QVERIFY(m_wealth->isOpen());
    QVERIFY(m_wealth->exec(wealthTreeInsert(kTreeRows)));
}

void tst_StopDuringWork::cleanupTestCase()
{
    m_clients.clear();
    if (m_server)
        QCOMPARE(m_server->stop(), 0);
    m_server.reset();
    m_wealth.reset();
    m_file.remove();
}

void tst_StopDuringWork::startServer()
{
    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start(m_ports.cmd), m_server->errors());
    m_session = SessionUsers::logIn(m_ports.cmd, QStringLiteral("Rooted"));
    QVERIFY(!m_session.isEmpty());
}

// Rooted, who holds no right, rewrites the tree on every connection and
// deletes his round's folder.
void tst_StopDuringWork::sendChanges(int round)
{
    m_clients.clear();
    for (int c = 0; c < kConnections; ++c) {
        QByteArray frames;
        for (int r = 0; r < kPerConnection; ++r) {
            frames += CommandClient::requestFrame(
                QStringLiteral("<command::update_depend_hash session_id=\"%1\"><item id=\"2\" value=\"r%2c%3n%4\"/>"
                               "</command::update_depend_hash>")
                    .arg(m_session)
                    .arg(round)
                    .arg(c)
                    .arg(r));
        }
        m_clients.push_back(std::make_unique<CommandClient>());
        QVERIFY(m_clients.back()->connectTo(m_ports.cmd));
        QVERIFY(m_clients.back()->sendRaw(frames));
    }
    m_clients.push_back(std::make_unique<CommandClient>());
    QVERIFY(m_clients.back()->connectTo(m_ports.cmd));
    QVERIFY(m_clients.back()->send(
        QStringLiteral("<command::delete_doc session_id=\"%1\" id=\"%2\"/>").arg(m_session).arg(folderOf(round))));
}

// Every request rewrote the whole tree or none of it; every folder is there
// whole or gone whole, leaving no row of its documents behind.
void tst_StopDuringWork::checkStoreWhole()
{
    QCOMPARE(m_wealth->rows(QStringLiteral("SELECT count(*), count(DISTINCT depend_hash) FROM wealth")),
             QStringList{QStringLiteral("%1|1").arg(kTreeRows + 1)});
    const StorageSchemaTestDb& db = m_file.db();
    for (int round = 0; round < kRounds; ++round) {
        const int left = StorageDocRows::countSubtree(db, folderOf(round));
        QVERIFY2(left == 0 || left == kDocuments + 1, qPrintable(QStringLiteral("round %1: %2").arg(round).arg(left)));
    }
    QCOMPARE(db.rows(QStringLiteral("SELECT count(*) FROM documents WHERE parent_id NOT IN (SELECT id FROM documents) "
                                    "AND parent_id > 0")),
             QStringList{"0"});
    for (const StorageSchemaTestDb* file : {&db, static_cast<const StorageSchemaTestDb*>(m_wealth.get())})
        QCOMPARE(file->rows(QStringLiteral("PRAGMA integrity_check")), QStringList{"ok"});
}

// The server's tree, read afresh from the files, holds the folders they
// hold.
void tst_StopDuringWork::checkServerListsTheStore()
{
    CommandClient client;
    QVERIFY(client.connectTo(m_ports.cmd));
    const QString listing =
        client.request(QStringLiteral("<command::get_folder_data session_id=\"%1\" id=\"%2\"/>").arg(m_session).arg(kOwn));
    QVERIFY(!listing.isEmpty());
    for (int round = 0; round < kRounds; ++round) {
        const bool stored = StorageDocRows::countSubtree(m_file.db(), folderOf(round)) != 0;
        QCOMPARE(listing.contains(QStringLiteral("id=\"%1\"").arg(folderOf(round))), stored);
    }
}

void tst_StopDuringWork::stopEndsTheChangesUnderWay_data()
{
    QTest::addColumn<int>("round");
    QTest::addColumn<int>("stopAfterMs");
    // Here the whole of it takes over a second. The first two stops come
    // while warehouse requests and the deletion's check run on workers; the
    // last once the deletion is being written, its journal rows and news on
    // a worker. Wherever a slower machine puts them, each stop meets work
    // under way.
    QTest::newRow("at the first requests") << 0 << 20;
    QTest::newRow("during the deletion's check") << 1 << 150;
    QTest::newRow("while the deletion is written") << 2 << 400;
}

void tst_StopDuringWork::stopEndsTheChangesUnderWay()
{
    QFETCH(int, round);
    QFETCH(int, stopAfterMs);
    if (!m_server)
        startServer();
    checkServerListsTheStore();
    sendChanges(round);
    QTest::qWait(stopAfterMs);

    QElapsedTimer stopping;
    stopping.start();
    const int code = m_server->stop();
    qInfo("stopped %d ms after the requests, in %lld ms", stopAfterMs, stopping.elapsed());
    const QByteArray errors = m_server->errors();
    m_server.reset();
    QCOMPARE(code, 0);
    QVERIFY2(!errors.contains("destroying locked mutex"), errors.right(2000));
    checkStoreWhole();
}

void tst_StopDuringWork::restartFindsTheStoreWhole()
{
    startServer();
    checkServerListsTheStore();
}

// The stop (SIGTERM) comes right after an upload's last byte: the upload
// is stored and answered before its connection closes, so the client does
// not send it again, and the server still exits 0. The store holds the
// document once, with the bytes sent.
void tst_StopDuringWork::stopAnswersTheUploadItFinishes()
{
    if (!m_server)
        startServer();
    QByteArray data(int(2 * FileClient::kChunk + 1000), Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + i / 4099);
    const QString request =
        QStringLiteral("<command::create_doc session_id=\"%1\" parent_id=\"%2\" type=\"1\" name=\"%3\" "
                       "extension=\"doc\" first_rev_comment=\"первая\"/>")
            .arg(m_session)
            .arg(kOwn)
            .arg(kUploaded);
    FileClient client;
    QVERIFY(client.connectTo(m_ports.data));
    QVERIFY(client.sendRaw(FileClient::uploadFrame(-1, 1, m_session, data.size(), request)));
    QCOMPARE(client.nextAnswer().code, qint16(FileClient::Ready));
    QCOMPARE(client.sendChunks(data), QList<qint16>({FileClient::Ready, FileClient::Ready}));

    QElapsedTimer stopping;
    stopping.start();
    m_server->process().terminate();
    const FileClient::Answer answer = client.nextAnswer();
    QCOMPARE(answer.code, qint16(FileClient::Text));
    QVERIFY2(answer.text().contains(QLatin1String("<command::create_doc ")), qPrintable(answer.text()));
    QCOMPARE(m_server->finish(), 0);
    m_server.reset();
    qInfo("stopped in %lld ms", stopping.elapsed());

    const QStringList stored = m_file.db().rows(
        QStringLiteral("SELECT id FROM documents WHERE parent_id = %1 AND name = '%2'").arg(kOwn).arg(kUploaded));
    QCOMPARE(stored.size(), 1);
    QFile version(zimPath::getPath(zimPath::StorageDir) + QStringLiteral("%1_1.ver").arg(stored.first()));
    QVERIFY(version.open(QIODevice::ReadOnly));
    QCOMPARE(version.readAll(), data);
}

QTEST_GUILESS_MAIN(tst_StopDuringWork)
#include "tst_stopduringwork.moc"
