// Work whose client has gone, over the real server's command port: one user
// asks for many listings of a large folder, each on a connection closed as
// soon as the request is out. Another user's small listing and deletion,
// sent right behind them, wait at most about one slice of that work. A
// deletion whose own client leaves as soon as it is sent is still made,
// journal row included, also while another user's listings keep the
// workers busy and when it came over the file channel. Changes sent behind
// listings in one write, or in a request long enough to be read on a
// worker, on a connection closed at once, are made too, while a listing
// queued there is dropped before it begins.
#include "commandclient.h"
#include "fileclient.h"
#include "peerconnections.h"
#include "replyshape.h"
#include "serverports.h"
#include "serverprocess.h"
#include "sessionlogin.h"
#include "sessionusers.h"
#include "storagedbfile.h"
#include "storagedocrows.h"
#include "waitmargin.h"

#include <QElapsedTimer>
#include <QtTest>

#include <memory>

namespace {

// Eight slices of the listing; all the listings asked for together, built
// one after another, take many times kMarginMs.
const int kDocuments = 32768;
const int kListings = 150;
// Rooted's own folder with full access for Rooted: a folder of two and a
// document to delete.
const qint64 kOwn = 1101;
const qint64 kSmall = 1102;
const qint64 kDoomed = 1103;
const qint64 kBig = 1104;
const qint64 kFirstDocument = 200000;
// Documents in Rooted's own folder deleted by requests whose client leaves
// at once, kLeaving a case.
const qint64 kFirstLeaving = 1200;
const int kLeaving = 5;
const int kLeavingCases = 3;
// Another user's listings that keep the workers busy: more than there are
// workers, their answers left unread.
const int kBusyListings = 8;
// Deleted by a request sent behind listings on a connection closed at once.
const qint64 kBehindListings = 1300;
const int kDeleteDocEvent = 4;
const int kCreateFolderEvent = 7;
// A request at least this long is read on a worker.
const int kReadOnWorkerBytes = 64 * 1024;
// Beside the listings a small request waits one slice of them (tens of
// milliseconds), a little more on a busy machine; behind them it took
// seconds, tens of them on a busy machine of two cores.
const qint64 kMarginMs = 2000;

QString request(const QString& root, const QString& session, const QString& attributes)
{
    return QStringLiteral("<%1 session_id=\"%2\" %3/>").arg(root, session, attributes);
}

} // namespace

class tst_AbandonedWorkServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void smallRequestWaitsAtMostASlice_data();
    void smallRequestWaitsAtMostASlice();
    void deletionWhoseClientLeftIsMade_data();
    void deletionWhoseClientLeftIsMade();
    void changesSentBeforeTheCloseAreMade_data();
    void changesSentBeforeTheCloseAreMade();

private:
    void abandonLargeListings();
    int count(const QString& sql) const { return m_file.db().value(sql).toInt(); }
    int journalRows(int event, qint64 id) const
    {
        return count(QStringLiteral("SELECT count(*) FROM access_history WHERE event_type = %1 AND user_id = %2 "
                                    "AND add_info LIKE '%3##%'")
                         .arg(event)
                         .arg(SessionUsers::kRooted)
                         .arg(id));
    }

    StorageDbFile m_file;
    std::unique_ptr<ServerProcess> m_server;
    ServerPorts m_ports;
    QString m_ivanov;
    QString m_rooted;
    CommandClient m_other;
};

void tst_AbandonedWorkServer::initTestCase()
{
    using namespace StorageDocRows;
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    const StorageSchemaTestDb& db = m_file.db();
    QVERIFY(SessionUsers::write(db));
    QVERIFY(addOwnFolder(db, kOwn, SessionUsers::kRooted, 7));
    QVERIFY(addDocument(db, kSmall, kOwn, Folder, "small"));
    QVERIFY(addDocument(db, kDoomed, kOwn, Document, "doomed"));
    QVERIFY(addDocument(db, kBehindListings, kOwn, Document, "behind listings"));
    QVERIFY(addNumberedRows(db, kFirstDocument, 2, kSmall, Document, false, QStringLiteral("row ")));
    QVERIFY(addNumberedRows(db, kFirstLeaving, kLeaving * kLeavingCases, kOwn, Document, false,
                            QStringLiteral("leaving ")));
    QVERIFY(addDocument(db, kBig, -1, Folder, "big"));
    QVERIFY(addNumberedRows(db, kFirstDocument + 2, kDocuments, kBig, Document, false, QStringLiteral("row ")));

    m_ports = useFreePorts();
    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start(m_ports.cmd), m_server->errors());
    m_ivanov = SessionUsers::logIn(m_ports.cmd, QStringLiteral("Ivanov"));
    QVERIFY(!m_ivanov.isEmpty());
    m_rooted = SessionUsers::logIn(m_ports.cmd, QStringLiteral("Rooted"));
    QVERIFY(!m_rooted.isEmpty());
    QVERIFY(m_other.connectTo(m_ports.cmd));
}

void tst_AbandonedWorkServer::cleanupTestCase()
{
    if (m_server)
        QCOMPARE(m_server->stop(), 0);
    m_server.reset();
    m_file.remove();
}

// Ivanov reads everything: each listing is of the whole large folder.
void tst_AbandonedWorkServer::abandonLargeListings()
{
    const QString listing =
        request(QStringLiteral("command::get_folder_data"), m_ivanov, QStringLiteral("id=\"%1\"").arg(kBig));
    for (int i = 0; i < kListings; ++i) {
        CommandClient gone;
        QVERIFY(gone.connectTo(m_ports.cmd));
        QVERIFY(gone.send(listing));
    }
}

void tst_AbandonedWorkServer::smallRequestWaitsAtMostASlice_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("entries");

    QTest::newRow("listing of two entries")
        << "command::get_folder_data" << QStringLiteral("id=\"%1\"").arg(kSmall) << "command::folder_data" << 2;
    QTest::newRow("deletion") << "command::delete_doc" << QStringLiteral("id=\"%1\"").arg(kDoomed)
                              << "command::delete_doc" << 0;
}

void tst_AbandonedWorkServer::smallRequestWaitsAtMostASlice()
{
    QFETCH(QString, root);
    QFETCH(QString, attributes);
    QFETCH(QString, answer);
    QFETCH(int, entries);

    // The small listing alone stands for either: the deletion is made once.
    const qint64 alone = WaitMargin::alone([this] {
        return WaitMargin::timed([this] {
            const QString small = QStringLiteral("id=\"%1\"").arg(kSmall);
            return m_other.request(request(QStringLiteral("command::get_folder_data"), m_rooted, small))
                .contains(QLatin1String("<command::folder_data"));
        });
    });
    abandonLargeListings();
    QElapsedTimer clock;
    clock.start();
    QVERIFY(m_other.send(request(root, m_rooted, attributes)));
    // Waited for well past the bound, so that a late answer shows its time.
    const QString reply = m_other.nextReply(60000);
    const qint64 answeredMs = clock.elapsed();
    QVERIFY2(reply.contains(QLatin1Char('<') + answer), qPrintable(reply.left(200)));
    QCOMPARE(reply.count(QStringLiteral("<item_info ")), entries);
    QVERIFY_WAIT(alone, answeredMs, kMarginMs);
}

void tst_AbandonedWorkServer::deletionWhoseClientLeftIsMade_data()
{
    QTest::addColumn<qint64>("first");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("fileChannel");

    QTest::newRow("quiet") << kFirstLeaving << false << false;
    QTest::newRow("workers busy with another user's listings") << kFirstLeaving + kLeaving << true << false;
    QTest::newRow("over the file channel") << kFirstLeaving + 2 * kLeaving << true << true;
}

void tst_AbandonedWorkServer::deletionWhoseClientLeftIsMade()
{
    QFETCH(qint64, first);
    QFETCH(bool, busy);
    QFETCH(bool, fileChannel);

    std::vector<std::unique_ptr<CommandClient>> listings;
    for (int i = 0; busy && i < kBusyListings; ++i) {
        listings.push_back(std::make_unique<CommandClient>());
        QVERIFY(listings.back()->connectTo(m_ports.cmd));
        QVERIFY(listings.back()->send(
            request(QStringLiteral("command::get_folder_data"), m_ivanov, QStringLiteral("id=\"%1\"").arg(kBig))));
    }
    // Each sent whole, then the connection closed; from an address of its
    // own, as the listings of before may still hold all of theirs.
    for (qint64 id = first; id < first + kLeaving; ++id) {
        const QHostAddress from = loopbackPeer(int(40 + id - kFirstLeaving));
        const QString deletion =
            request(QStringLiteral("command::delete_doc"), m_rooted, QStringLiteral("id=\"%1\"").arg(id));
        QTcpSocket* socket = nullptr;
        CommandClient commands;
        FileClient files;
        if (fileChannel) {
            QVERIFY(connectFrom(files.socket(), from, m_ports.data));
            QVERIFY(files.sendRaw(FileClient::textFrame(deletion)));
            socket = &files.socket();
        } else {
            QVERIFY(connectFrom(commands.socket(), from, m_ports.cmd));
            QVERIFY(commands.send(deletion));
            socket = &commands.socket();
        }
        socket->disconnectFromHost();
        QVERIFY(socket->state() == QAbstractSocket::UnconnectedState || socket->waitForDisconnected());
    }

    const QString range = QStringLiteral("BETWEEN %1 AND %2").arg(first).arg(first + kLeaving - 1);
    QTRY_COMPARE_WITH_TIMEOUT(count(QStringLiteral("SELECT count(*) FROM documents WHERE id ") + range), 0, 30000);
    QTRY_COMPARE(count(QStringLiteral("SELECT count(DISTINCT add_info) FROM access_history "
                                      "WHERE event_type = %1 AND user_id = %2 AND CAST(substr(add_info, 1, "
                                      "instr(add_info, '##') - 1) AS INTEGER) ")
                           .arg(kDeleteDocEvent)
                           .arg(SessionUsers::kRooted)
                       + range),
                 kLeaving);
}

void tst_AbandonedWorkServer::changesSentBeforeTheCloseAreMade_data()
{
    // Sent in one write, then the connection closed; "@I" stands for
    // Ivanov's session, "@R" for Rooted's.
    QTest::addColumn<QStringList>("requests");
    // Deleted by them; 0 for none.
    QTest::addColumn<qint64>("deleted");
    // The name of the folder they make in Rooted's own folder.
    QTest::addColumn<QString>("folder");
    // Rooted's listings among them, which wait behind Ivanov's until after
    // the close, and so are dropped before they begin.
    QTest::addColumn<int>("dropped");

    const auto listing = [](const QString& session, qint64 folder) {
        return request(QStringLiteral("command::get_folder_data"), session, QStringLiteral("id=\"%1\"").arg(folder));
    };
    const auto makeFolder = [](const QString& name, const QString& more) {
        return request(QStringLiteral("command::create_folder"), QStringLiteral("@R"),
                       QStringLiteral("parent_id=\"%1\" name=\"%2\" %3").arg(kOwn).arg(name, more));
    };
    QTest::newRow("behind a large listing and a small one")
        << QStringList{listing(QStringLiteral("@I"), kBig), listing(QStringLiteral("@R"), kSmall),
                       request(QStringLiteral("command::delete_doc"), QStringLiteral("@R"),
                               QStringLiteral("id=\"%1\"").arg(kBehindListings)),
                       makeFolder(QStringLiteral("made behind listings"), QString())}
        << kBehindListings << "made behind listings" << 1;
    QTest::newRow("read on a worker") << QStringList{makeFolder(
        QStringLiteral("read on a worker"), QStringLiteral("pad=\"%1\"").arg(QString(kReadOnWorkerBytes, 'p')))}
                                      << qint64(0) << "read on a worker" << 0;
}

void tst_AbandonedWorkServer::changesSentBeforeTheCloseAreMade()
{
    QFETCH(QStringList, requests);
    QFETCH(qint64, deleted);
    QFETCH(QString, folder);
    QFETCH(int, dropped);

    const QByteArray droppedLine =
        "work dropped before it began: its client has gone; user: " + QByteArray::number(SessionUsers::kRooted);
    const int droppedBefore = m_server->errors().count(droppedLine);
    QByteArray frames;
    for (QString text : qAsConst(requests))
        frames += CommandClient::requestFrame(text.replace(QStringLiteral("@I"), m_ivanov)
                                                  .replace(QStringLiteral("@R"), m_rooted));
    // From an address of its own, as the listings of before may still hold
    // all of theirs.
    CommandClient client;
    QVERIFY(connectFrom(client.socket(), loopbackPeer(60), m_ports.cmd));
    QVERIFY(client.sendRaw(frames));
    client.socket().disconnectFromHost();
    QVERIFY(client.socket().state() == QAbstractSocket::UnconnectedState || client.socket().waitForDisconnected());

    const QString made = QStringLiteral(" FROM documents WHERE parent_id = %1 AND name = '%2'").arg(kOwn).arg(folder);
    QTRY_COMPARE_WITH_TIMEOUT(count(QStringLiteral("SELECT count(*)") + made), 1, 30000);
    QTRY_COMPARE(journalRows(kCreateFolderEvent, count(QStringLiteral("SELECT id") + made)), 1);
    if (deleted != 0) {
        QTRY_COMPARE(count(QStringLiteral("SELECT count(*) FROM documents WHERE id = %1").arg(deleted)), 0);
        QTRY_COMPARE(journalRows(kDeleteDocEvent, deleted), 1);
    }
    QCOMPARE(m_server->errors().count(droppedLine) - droppedBefore, dropped);
}

QTEST_GUILESS_MAIN(tst_AbandonedWorkServer)
#include "tst_abandonedworkserver.moc"
