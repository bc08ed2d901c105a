// The slots of the three channels against peers that connect and say
// nothing, or say half a request, or ask a download and take none of it:
// the real server on free ports, with short deadlines and low caps through
// its settings, and clients from several loopback addresses.
#include "SOAPServer/soapserver.h"
#include "Transfer/admission.h"
#include "boundsserver.h"
#include "fileclient.h"
#include "peerconnections.h"
#include "soapclient.h"
#include "storagedocrows.h"
#include "testfiles.h"
#include "waitmargin.h"
#include "zimpath.h"

#include <QtTest>

#include <numeric>

#include <sys/ioctl.h>

namespace {

QString isAlive(const QString& sessionId)
{
    return QStringLiteral("<command::is_alive session_id=\"%1\"/>").arg(sessionId);
}

const int kShortDeadlineMs = 1500;
const qint64 kMissingDocument = 987654;
// Rooted's own folder, where a leaving client makes its folders.
const qint64 kOwnFolder = 1101;
// A folder of one document in it, which Rooted copies beside itself.
const qint64 kOwnTree = 1102;
const qint16 kCopyFrame = 11;
// How much longer than alone a newcomer may take to be served beside
// connections that hold the places: a client's patience. Kept out, it would
// be refused, or wait for a holder's deadline (half a minute and more).
const qint64 kPatienceMs = 3000;

// A login whose session no other displaces: one per client type.
QString loginAs(const QString& login, int clientType)
{
    return SessionUsers::loginRequestFor(login, SessionUsers::password())
        .replace(QStringLiteral("client_type=\"2\""), QStringLiteral("client_type=\"%1\"").arg(clientType));
}

// Logs in on a new connection of the client's, from 127.0.0.1.
bool logInOn(CommandClient& client, quint16 port, const QString& request)
{
    return client.connectTo(port) && !ReplyShape::loginSessionId(client.request(request)).isEmpty();
}

int connectedOf(const std::vector<std::unique_ptr<CommandClient>>& clients)
{
    int count = 0;
    for (const auto& client : clients)
        count += client->isConnected() ? 1 : 0;
    return count;
}

// The channels a test attacks.
enum Channel { Command, File, Soap };

quint16 portOf(const ServerPorts& ports, int channel)
{
    switch (channel) {
    case Command:
        return ports.cmd;
    case File:
        return ports.data;
    default:
        return ports.soap;
    }
}

// One request on a connection of its own from the address, answered the
// way its channel answers.
// A line of the log holding both parts.
bool hasLine(const QByteArray& log, const QByteArray& part, const QByteArray& other)
{
    for (const QByteArray& line : log.split('\n')) {
        if (line.contains(part) && line.contains(other))
            return true;
    }
    return false;
}

bool answered(const ServerPorts& ports, int channel, const QHostAddress& from)
{
    switch (channel) {
    case File: {
        FileClient client;
        if (!connectFrom(client.socket(), from, ports.data) || !client.sendRaw(FileClient::frame(FileClient::Echo)))
            return false;
        return client.waitClosed() && client.pending() == QByteArray::fromHex("00000002000c");
    }
    case Soap: {
        SoapClient client;
        if (!connectFrom(client.socket(), from, ports.soap) || !client.sendRaw("GET / HTTP/1.1\r\n\r\n"))
            return false;
        return client.untilClosed().body == "ZIM_STORAGE_SERVER";
    }
    default: {
        CommandClient client;
        if (!connectFrom(client.socket(), from, ports.cmd))
            return false;
        return client.request(isAlive(QStringLiteral("1_1"))).contains(QLatin1String("session_not_found"));
    }
    }
}

// A download asked for on a connection of its own from the address: any
// answer of the channel shows it got in and was served.
bool downloadAnswered(const ServerPorts& ports, const QHostAddress& from, const QString& session)
{
    FileClient client;
    return connectFrom(client.socket(), from, ports.data)
           && client.sendRaw(FileClient::downloadFrame(kMissingDocument, 0, session))
           && client.nextAnswer().received;
}

// Connections from each of peers addresses (127.0.0.70 on), each sending
// the first bytes and then the trickle, reopened as soon as closed.
std::vector<std::unique_ptr<RefillingConnections>> openFlood(quint16 port, int peers, int each,
                                                             const QByteArray& firstBytes,
                                                             const QList<QByteArray>& trickle = {},
                                                             int intervalMs = 0)
{
    std::vector<std::unique_ptr<RefillingConnections>> flood;
    for (int peer = 0; peer < peers; ++peer) {
        flood.push_back(std::make_unique<RefillingConnections>(loopbackPeer(70 + peer), port, 100000));
        flood.back()->setFirstBytes(firstBytes);
        if (!trickle.isEmpty())
            flood.back()->setTrickle(trickle, intervalMs);
        flood.back()->open(each);
    }
    return flood;
}

} // namespace

class tst_ConnectionBounds : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void silentPeersLoseTheirSlots_data();
    void silentPeersLoseTheirSlots();
    void commandConnectionsAreCapped_data();
    void commandConnectionsAreCapped();
    void halfSentRequestsEndAtTheirDeadline_data();
    void halfSentRequestsEndAtTheirDeadline();
    void idleConnectionsOnEveryPortLeaveRoomForALogin();
    void reopenedSilentConnectionsLeaveRoomForALogin();
    void aLoginSoonAfterConnectingOutlastsAFlood();
    void loggedInConnectionsAreNeverClosedForANewcomer();
    void anAccountLoggedInOnEveryPlaceGivesOneUp();
    void oneUserHoldsAtMostItsShareOfConnections();
    void oneUsersCopiesHoldNoMoreThanHerCap();
    void unreadRepliesOfBothChannelsLeaveOthersAnswered();
    void firstBytesKeepNoPlaceFromANewcomer_data();
    void firstBytesKeepNoPlaceFromANewcomer();
    void unprovenPeersSendingJustEnoughLeaveRoom_data();
    void unprovenPeersSendingJustEnoughLeaveRoom();
    void aFloodOfWaitingNewcomersKeepsNoAddressOut_data();
    void aFloodOfWaitingNewcomersKeepsNoAddressOut();
    void anUpdateDownloadPausedAfterItsHeaderComesWholeBesideAFlood();
    void soapErrorLinesArePacedPerAddress();
    void aGoneConnectionsRequestsRunWithoutItsPlace();

private:
    BoundsServer m_server;
};

void tst_ConnectionBounds::initTestCase()
{
    QVERIFY(m_server.build());
}

void tst_ConnectionBounds::cleanup()
{
    QCOMPARE(m_server.stop(), 0);
}

void tst_ConnectionBounds::silentPeersLoseTheirSlots_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<int>("perPeer");
    QTest::addColumn<QByteArray>("closedLine");
    QTest::newRow("file channel") << int(File)
                                  << QVariantMap{{"file_opening_wait_ms", kShortDeadlineMs},
                                                 {"file_max_connections_per_peer", 8}}
                                  << 8 << QByteArray("no opening frame in time");
    // The SOAP thread's first wait is its opening deadline.
    QTest::newRow("SOAP") << int(Soap)
                          << QVariantMap{{"soap_wait_ms", kShortDeadlineMs}, {"soap_max_connections_per_peer", 4}}
                          << 4 << QByteArray();
}

// More silent connections than the channel has slots, all from one address:
// the address gets its share and no more, another address is answered
// meanwhile, and once the opening deadline has passed the silent ones are
// gone and their own address is answered again.
void tst_ConnectionBounds::silentPeersLoseTheirSlots()
{
    QFETCH(int, channel);
    QFETCH(QVariantMap, settings);
    QFETCH(int, perPeer);
    QFETCH(QByteArray, closedLine);
    QVERIFY2(m_server.start(settings), m_server.failure());
    const quint16 port = portOf(m_server.ports, channel);

    SilentConnections silent;
    QElapsedTimer opening;
    opening.start();
    silent.open(loopbackPeer(1), port, channel == File ? 300 : 40, perPeer);
    QCOMPARE(silent.keptOf(perPeer), perPeer);
    QVERIFY(m_server.errors().contains("refuses a connection: too many from one address; peer: \"127.0.0.1\""));
    // Each line reaches the error journal too: a flood of refusals is
    // counted into a line a second, not written one by one, and its count
    // comes once it has ended, with no refusal after it.
    QVERIFY(m_server.errors().count("refuses a connection") <= opening.elapsed() / 1000 + 2);
    QTRY_VERIFY_WITH_TIMEOUT(hasLine(m_server.errors(), "refuses a connection: too many from one address;",
                                     "more such lines left out)"),
                             5000);
    QVERIFY(answered(m_server.ports, channel, loopbackPeer(2)));

    QVERIFY(silent.waitAllClosed(kShortDeadlineMs + 5000));
    if (!closedLine.isEmpty())
        QVERIFY(m_server.errors().contains(closedLine));
    QVERIFY(answered(m_server.ports, channel, loopbackPeer(1)));
}

void tst_ConnectionBounds::commandConnectionsAreCapped_data()
{
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<int>("opened");
    QTest::addColumn<int>("kept");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("per address") << QVariantMap{{"cmd_max_connections_per_peer", 5}} << 8 << 5
                                 << QByteArray("command server refuses a connection: too many from one address");
    // Three quarters of them, the server's first client being logged in: the
    // rest wait, unread, as a silent newcomer takes no silent one's place.
    QTest::newRow("in all") << QVariantMap{{"cmd_max_connections", 6}} << 7 << 7 << QByteArray();
}

// Past the cap per address a connection is closed at once with a log line;
// past the places, it waits; one that ends gives its place back.
void tst_ConnectionBounds::commandConnectionsAreCapped()
{
    QFETCH(QVariantMap, settings);
    QFETCH(int, opened);
    QFETCH(int, kept);
    QFETCH(QByteArray, line);
    QVERIFY2(m_server.start(settings), m_server.failure());

    SilentConnections idle;
    idle.open(loopbackPeer(5), m_server.ports.cmd, opened, kept);
    QCOMPARE(idle.keptOf(kept), kept);
    QVERIFY(line.isEmpty() || m_server.errors().contains(line));

    for (int i = 0; i < idle.size(); ++i)
        idle.at(i).abort();
    QTRY_VERIFY(answered(m_server.ports, Command, loopbackPeer(5)));
}

void tst_ConnectionBounds::halfSentRequestsEndAtTheirDeadline_data()
{
    const QByteArray alive = CommandClient::requestFrame(isAlive(QStringLiteral("1_1")));
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("half a count") << alive.left(2);
    QTest::newRow("count and half the text") << alive.left(alive.size() / 2);
    QTest::newRow("one whole request and half the next") << alive + alive.left(6);
}

// A request begun and not finished loses its connection after the frame
// deadline; connections idle between requests, logged in or not, stay and
// are answered afterwards.
void tst_ConnectionBounds::halfSentRequestsEndAtTheirDeadline()
{
    QFETCH(QByteArray, bytes);
    QVERIFY2(m_server.start({{"frame_timeout_ms", kShortDeadlineMs}}),
             m_server.failure());

    CommandClient& loggedIn = *m_server.firstClient;
    const QString session = m_server.firstSession;
    CommandClient idle;
    QVERIFY(idle.connectTo(m_server.ports.cmd));

    CommandClient halfway;
    QVERIFY(halfway.connectTo(m_server.ports.cmd));
    QVERIFY(halfway.sendRaw(bytes));
    QElapsedTimer sent;
    sent.start();
    halfway.repliesUntilClosed(kShortDeadlineMs + 5000);
    QVERIFY(!halfway.isConnected());
    QVERIFY2(sent.elapsed() >= kShortDeadlineMs - 200, QByteArray::number(sent.elapsed()));
    QVERIFY(m_server.errors().contains("request not whole in time, connection closed; peer: \"127.0.0.1\""));

    QVERIFY(loggedIn.isConnected());
    QVERIFY(loggedIn.request(isAlive(session)).startsWith(QLatin1String("<command::is_alive")));
    QVERIFY(idle.isConnected());
    QVERIFY(idle.request(isAlive(QStringLiteral("1_1"))).contains(QLatin1String("session_not_found")));
}

// Three hundred idle connections over the three ports, from addresses that
// each stay within their share: a new login is answered at once, and every
// idle connection is still there.
void tst_ConnectionBounds::idleConnectionsOnEveryPortLeaveRoomForALogin()
{
    QVERIFY2(m_server.start({}), m_server.failure());
    const qint64 alone = WaitMargin::alone([this] { return m_server.timedLogin(); });
    struct Crowd
    {
        int channel;
        int firstPeer;
        int peers;
        int each;
    };
    const QList<Crowd> crowds{{Command, 10, 4, 50}, {File, 20, 4, 20}, {Soap, 30, 4, 5}};
    std::vector<std::unique_ptr<SilentConnections>> opened;
    int total = 0;
    for (const Crowd& crowd : crowds) {
        for (int peer = crowd.firstPeer; peer < crowd.firstPeer + crowd.peers; ++peer) {
            opened.push_back(std::make_unique<SilentConnections>());
            opened.back()->open(loopbackPeer(peer), portOf(m_server.ports, crowd.channel), crowd.each, crowd.each);
            total += crowd.each;
        }
    }
    QCOMPARE(total, 300);

    // Idle connections that kept it out would make it wait for their login
    // wait (30 s) or refuse it.
    QVERIFY_WAIT(alone, m_server.timedLogin(), 2000);
    QVERIFY(answered(m_server.ports, File, loopbackPeer(40)));
    QVERIFY(answered(m_server.ports, Soap, loopbackPeer(41)));
    int connected = 0;
    for (const auto& connections : opened)
        connected += connections->connected();
    QCOMPARE(connected, 300);
    QVERIFY(!m_server.errors().contains("refuses a connection"));
}

// Silent connections from several addresses, each opened again as soon as
// the server closes it, more than the server holds: logins from another
// address are answered all along, and the client logged in before keeps its
// connection.
void tst_ConnectionBounds::reopenedSilentConnectionsLeaveRoomForALogin()
{
    QVERIFY2(m_server.start({{"cmd_max_connections", 24},
                             {"cmd_max_connections_per_peer", 8},
                             {"login_wait_ms", 300}}),
             m_server.failure());
    const qint64 alone = WaitMargin::alone([this] { return m_server.timedLogin(loopbackPeer(200)); });
    std::vector<std::unique_ptr<RefillingConnections>> flood;
    for (int peer = 50; peer < 54; ++peer) {
        flood.push_back(std::make_unique<RefillingConnections>(loopbackPeer(peer), m_server.ports.cmd, 3000));
        flood.back()->open(16);
    }
    // Their places turn over as the login wait closes them.
    QTRY_VERIFY(reopenedOf(flood) > 0);

    for (int login = 0; login < 5; ++login)
        QVERIFY_WAIT(alone, m_server.timedLogin(loopbackPeer(200)), kPatienceMs);
    const int reopened = reopenedOf(flood);
    qInfo("the flood reopened %d connections meanwhile", reopened);
    QVERIFY(reopened > 0);
    // Its session was displaced by the logins of the same user and client,
    // which it is told.
    QVERIFY(m_server.firstClient->isConnected());
    QVERIFY(!m_server.firstClient->request(isAlive(m_server.firstSession)).isEmpty());
}

// Silent connections from many addresses, one each, each opened again as
// soon as the server closes it, more than the server lets in without a
// login: every address ties, and the flood's newcomers come much faster
// than a client logs in. Clients that log in half a second after connecting
// all get in, however long they wait for their turn to come in.
void tst_ConnectionBounds::aLoginSoonAfterConnectingOutlastsAFlood()
{
    QVERIFY2(m_server.start({{"cmd_max_connections", 24}}), m_server.failure());
    std::vector<std::unique_ptr<RefillingConnections>> flood;
    for (int peer = 100; peer < 130; ++peer) {
        flood.push_back(std::make_unique<RefillingConnections>(loopbackPeer(peer), m_server.ports.cmd, 100000));
        flood.back()->open(1);
    }
    // The server holds every one of them, in a place or waiting for one.
    QTRY_VERIFY_WITH_TIMEOUT(std::accumulate(flood.cbegin(), flood.cend(), 0,
                                             [](int sum, const auto& peer) { return sum + peer->connected(); })
                                 == int(flood.size()),
                             20000);

    for (int login = 0; login < 6; ++login) {
        CommandClient client;
        QVERIFY(connectFrom(client.socket(), loopbackPeer(200), m_server.ports.cmd));
        QTest::qWait(500);
        const QString reply = client.request(BoundsServer::loginRequest());
        QVERIFY2(!ReplyShape::loginSessionId(reply).isEmpty(), qPrintable(QString::number(login) + ": " + reply));
    }
    const int reopened = reopenedOf(flood);
    qInfo("the flood reopened %d connections meanwhile", reopened);
    QVERIFY(reopened > 0);
}

// Once every connection has logged in, none of a user holding more than a
// client opens, a newcomer is refused: no logged-in connection is closed to
// make room.
void tst_ConnectionBounds::loggedInConnectionsAreNeverClosedForANewcomer()
{
    QVERIFY2(m_server.start({{"cmd_max_connections", 4}}), m_server.failure());
    std::vector<std::unique_ptr<CommandClient>> loggedIn;
    for (int clientType = 3; clientType < 6; ++clientType) {
        loggedIn.push_back(std::make_unique<CommandClient>());
        QVERIFY(logInOn(*loggedIn.back(), m_server.ports.cmd, loginAs(QStringLiteral("Ivanov"), clientType)));
    }
    CommandClient newcomer;
    newcomer.connectTo(m_server.ports.cmd);
    newcomer.repliesUntilClosed();
    QVERIFY(!newcomer.isConnected());
    QVERIFY(m_server.errors().contains("command server refuses a connection: too many at once"));
    QCOMPARE(connectedOf(loggedIn), 3);
    QVERIFY(m_server.firstClient->request(isAlive(m_server.firstSession)).startsWith(QLatin1String("<command::is_alive")));
}

// One account logged in on every place, each connection idle: another
// user's login gets the place of the one that has been idle the longest
// (before, every logged-in connection was kept and the login refused).
void tst_ConnectionBounds::anAccountLoggedInOnEveryPlaceGivesOneUp()
{
    const int places = 8;
    QVERIFY2(m_server.start({{"cmd_max_connections", places}}), m_server.failure());
    const auto otherLogin = [this](CommandClient& other) {
        return WaitMargin::timed([&] {
            return connectFrom(other.socket(), loopbackPeer(200), m_server.ports.cmd)
                   && !ReplyShape::loginSessionId(other.request(loginAs(QStringLiteral("Rooted"), 2))).isEmpty();
        });
    };
    const qint64 alone = WaitMargin::alone([&] {
        CommandClient other;
        return otherLogin(other);
    });
    std::vector<std::unique_ptr<CommandClient>> loggedIn;
    for (int clientType = 3; clientType < 2 + places; ++clientType) {
        loggedIn.push_back(std::make_unique<CommandClient>());
        QVERIFY(logInOn(*loggedIn.back(), m_server.ports.cmd, loginAs(QStringLiteral("Ivanov"), clientType)));
    }
    // The first client is Ivanov too, idle since its login.
    CommandClient other;
    QVERIFY_WAIT(alone, otherLogin(other), kPatienceMs);
    QTRY_VERIFY(!m_server.firstClient->isConnected());
    QCOMPARE(connectedOf(loggedIn), places - 1);
    QVERIFY(m_server.errors().contains("command server full, the connection of the user holding the most that moved "
                                       "least recently closed for a newcomer; user: 102"));
}

// One account logs in on more connections than the server holds: it keeps
// its latest few, and another user still gets in.
void tst_ConnectionBounds::oneUserHoldsAtMostItsShareOfConnections()
{
    const int perUser = 4;
    QVERIFY2(m_server.start({{"cmd_max_connections", 12}, {"cmd_max_connections_per_user", perUser}}),
             m_server.failure());
    std::vector<std::unique_ptr<CommandClient>> flood;
    for (int login = 0; login < 16; ++login) {
        flood.push_back(std::make_unique<CommandClient>());
        QVERIFY(logInOn(*flood.back(), m_server.ports.cmd, loginAs(QStringLiteral("Ivanov"), 3 + login)));
    }
    QTRY_COMPARE(connectedOf(flood), perUser);
    for (int login = 16 - perUser; login < 16; ++login)
        QVERIFY(flood.at(size_t(login))->isConnected());
    // Ivanov too, the first to log in.
    QTRY_VERIFY(!m_server.firstClient->isConnected());
    QVERIFY(m_server.errors().contains("command server: a user's connections over their cap, the one silent longest "
                                       "closed; user: 102"));

    CommandClient other;
    QVERIFY(logInOn(other, m_server.ports.cmd, loginAs(QStringLiteral("Rooted"), 2)));
}

// Copies of one user, each on a file connection of its own, all held at
// their write by the test (a transaction of its own holds the storage file):
// each is busy and none may be closed, so past her cap the next is refused
// at once with the copy's failure and copies nothing; another user is still
// served, and the held copies are made once the file is free. Before, every
// copy took a place of its own, whatever the cap.
void tst_ConnectionBounds::oneUsersCopiesHoldNoMoreThanHerCap()
{
    const int perUser = 2;
    QVERIFY2(m_server.start({{"file_max_connections_per_user", perUser}},
                            [](const StorageSchemaTestDb& db) {
                                return StorageDocRows::addOwnFolder(db, kOwnFolder, SessionUsers::kRooted, 7)
                                       && StorageDocRows::addDocument(db, kOwnTree, kOwnFolder,
                                                                      StorageDocRows::Folder, "tree")
                                       && StorageDocRows::addDocument(db, kOwnTree + 1, kOwnTree,
                                                                      StorageDocRows::Document, "doc");
                            }),
             m_server.failure());
    CommandClient rooted;
    QVERIFY(rooted.connectTo(m_server.ports.cmd));
    const QString session = ReplyShape::loginSessionId(rooted.request(loginAs(QStringLiteral("Rooted"), 2)));
    QVERIFY(!session.isEmpty());
    const QByteArray copy = FileClient::frame(kCopyFrame, [&](QDataStream& out) {
        out << kOwnTree << qint32(0) << kOwnFolder << QString() << session;
    });

    // Well within the time the server waits for the file's lock (5 s).
    QVERIFY(m_server.db().exec("BEGIN IMMEDIATE"));
    auto commit = qScopeGuard([this] { m_server.db().exec("COMMIT"); });
    std::vector<std::unique_ptr<FileClient>> copiers;
    for (int i = 0; i <= perUser; ++i) {
        copiers.push_back(std::make_unique<FileClient>());
        QVERIFY(connectFrom(copiers.back()->socket(), loopbackPeer(60 + i), m_server.ports.data));
        QVERIFY(copiers.back()->sendRaw(copy));
    }
    // Whichever came last past the cap is answered at once; the others are
    // held at their write.
    QElapsedTimer waited;
    waited.start();
    std::vector<FileClient::Answer> answers(copiers.size());
    int answered = 0;
    while (answered == 0 && waited.elapsed() < 3000) {
        for (size_t i = 0; i < copiers.size(); ++i) {
            answers[i] = copiers[i]->nextAnswer(10);
            answered += answers[i].received ? 1 : 0;
        }
    }
    qInfo("a copy past the cap answered after %lld ms", waited.elapsed());
    QCOMPARE(answered, 1);
    const auto refused = std::find_if(answers.begin(), answers.end(), [](const FileClient::Answer& answer) {
        return answer.received;
    });
    QVERIFY2(refused->text().contains(QLatin1String("<information::error "))
                 && refused->text().contains(QLatin1String("code=\"4\"")),
             qPrintable(refused->text()));
    QVERIFY(downloadAnswered(m_server.ports, loopbackPeer(200), m_server.firstSession));
    commit.dismiss();
    QVERIFY(m_server.db().exec("COMMIT"));

    for (size_t i = 0; i < copiers.size(); ++i) {
        if (!answers[i].received)
            QVERIFY(copiers[i]->nextAnswer().text().contains(QLatin1String("<command::create_doc ")));
    }
    QTRY_COMPARE(m_server.db()
                     .rows(QStringLiteral("SELECT COUNT(*) FROM documents WHERE parent_id = %1").arg(kOwnFolder))
                     .value(0)
                     .toInt(),
                 1 + perUser);
    QVERIFY(m_server.errors().contains("file server refuses a request: its user's connections at their cap, each "
                                       "busy; user: 104"));
}

// Listings asked for on both channels and never read, many times what the
// reply budget holds: the clients that left the most unread lose their
// connections, and a client that reads gets its listing whole on either
// channel.
void tst_ConnectionBounds::unreadRepliesOfBothChannelsLeaveOthersAnswered()
{
    const qint64 folder = 1;
    const int documents = 4000;
    QVERIFY2(m_server.start({{"cmd_reply_budget_mib", 4}},
                            [&](const StorageSchemaTestDb& db) {
                                return StorageDocRows::addDocument(db, folder, -1, StorageDocRows::Folder, "Папка")
                                       && StorageDocRows::addNumberedRows(db, folder + 1, documents, folder,
                                                                          StorageDocRows::Document, false, "документ ");
                            }),
             m_server.failure());
    const QString listing = QStringLiteral("<command::get_folder_data session_id=\"%1\" id=\"%2\" path=\"\"/>")
                                .arg(m_server.firstSession)
                                .arg(folder);
    const QString whole = m_server.firstClient->request(listing);
    qInfo("a listing takes %d characters", whole.size());
    QVERIFY(whole.size() > 100 * documents);

    std::vector<std::unique_ptr<CommandClient>> commandSleepers;
    std::vector<std::unique_ptr<FileClient>> fileSleepers;
    for (int i = 0; i < 6; ++i) {
        commandSleepers.push_back(std::make_unique<CommandClient>());
        CommandClient& sleeper = *commandSleepers.back();
        sleeper.socket().setReadBufferSize(4096);
        QVERIFY(connectFrom(sleeper.socket(), loopbackPeer(60), m_server.ports.cmd));
        QVERIFY(sleeper.sendRaw(CommandClient::requestFrame(listing).repeated(12)));
        fileSleepers.push_back(std::make_unique<FileClient>());
        FileClient& fileSleeper = *fileSleepers.back();
        fileSleeper.socket().setReadBufferSize(4096);
        QVERIFY(connectFrom(fileSleeper.socket(), loopbackPeer(61), m_server.ports.data));
        QVERIFY(fileSleeper.sendRaw(FileClient::textFrame(listing)));
    }
    QTRY_VERIFY_WITH_TIMEOUT(m_server.errors().contains("replies waiting over their budget, connection closed")
                                 && m_server.errors().contains("file channel connection closed: replies waiting over "
                                                               "their budget"),
                             20000);

    // The reader asks once no sleeper's listing is still to be built: all
    // of them are the reader's user, and one begun beside the reader's
    // would close the user's largest connection, the reader's. A sleeper
    // is done once gone or answered (its next listing waits behind the
    // answer it does not read).
    const auto doneWith = [](QTcpSocket& socket) {
        return socket.state() != QAbstractSocket::ConnectedState || socket.bytesAvailable() > 0;
    };
    const auto sleepersDone = [&] {
        for (size_t i = 0; i < commandSleepers.size(); ++i) {
            if (!doneWith(commandSleepers[i]->socket()) || !doneWith(fileSleepers[i]->socket()))
                return false;
        }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(sleepersDone(), 20000);
    // A sleeper's first listing may fit whole in the system's buffers, and
    // its next is then made: it is done once what reached it stays the same.
    const auto reached = [&] {
        std::vector<qint64> bytes;
        for (size_t i = 0; i < commandSleepers.size(); ++i) {
            for (QTcpSocket* socket : {&commandSleepers[i]->socket(), &fileSleepers[i]->socket()}) {
                int queued = 0;
                if (socket->state() != QAbstractSocket::ConnectedState
                    || ::ioctl(int(socket->socketDescriptor()), FIONREAD, &queued) != 0)
                    queued = -1;
                bytes.push_back(queued < 0 ? -1 : socket->bytesAvailable() + queued);
            }
        }
        return bytes;
    };
    QElapsedTimer settled, waited;
    settled.start();
    waited.start();
    for (std::vector<qint64> last = reached(); settled.elapsed() < 2000 && waited.elapsed() < 20000;) {
        QTest::qWait(100);
        const std::vector<qint64> now = reached();
        if (now != last) {
            last = now;
            settled.restart();
        }
    }
    QCOMPARE(m_server.firstClient->request(listing), whole);
    FileClient reader;
    QVERIFY(reader.connectTo(m_server.ports.data));
    QVERIFY(reader.sendRaw(FileClient::textFrame(listing)));
    QCOMPARE(reader.nextAnswer().text(), whole);
}

void tst_ConnectionBounds::firstBytesKeepNoPlaceFromANewcomer_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<int>("peers");
    QTest::addColumn<int>("each");
    QTest::addColumn<QByteArray>("firstBytes");
    // Every place a connection without a session may take (three quarters
    // of 24, the first client being logged in), each holding the first
    // byte of a request's length.
    QTest::newRow("command") << int(Command)
                             << QVariantMap{{"cmd_max_connections", 24}, {"cmd_max_connections_per_peer", 6}} << 4 << 6
                             << QByteArray(1, '\x20');
    // Every place of the channel, each holding a byte of an opening frame.
    QTest::newRow("file") << int(File) << QVariantMap{} << 8 << 32 << QByteArray(1, '\0');
    QTest::newRow("SOAP") << int(Soap) << QVariantMap{} << SOAPServer::kMaxConnections / 8 << 8
                          << QByteArray("POST / HTTP/1.1\r\n");
}

// Peers that take every place a newcomer could have and send the first
// bytes of a request and no more, opening a connection again as soon as one
// is closed: another address still gets in within seconds, as the places of
// stalled requests are taken for newcomers. Before, a begun request kept
// its place until its deadline (two minutes on the file channel).
void tst_ConnectionBounds::firstBytesKeepNoPlaceFromANewcomer()
{
    QFETCH(int, channel);
    QFETCH(QVariantMap, settings);
    QFETCH(int, peers);
    QFETCH(int, each);
    QFETCH(QByteArray, firstBytes);
    QVERIFY2(m_server.start(settings), m_server.failure());
    const auto served = [&] {
        switch (channel) {
        case Command:
            return m_server.timedLogin(loopbackPeer(200));
        case File:
            return WaitMargin::timed(
                [&] { return downloadAnswered(m_server.ports, loopbackPeer(200), m_server.firstSession); });
        default:
            return WaitMargin::timed([&] { return answered(m_server.ports, Soap, loopbackPeer(200)); });
        }
    };
    const qint64 alone = WaitMargin::alone(served);
    const auto flood = openFlood(portOf(m_server.ports, channel), peers, each, firstBytes);
    // The flood holds every place (each of its connections has one or was
    // turned away), however long a busy machine takes to open them, and has
    // held it past a client's grace.
    QTRY_VERIFY_WITH_TIMEOUT(std::accumulate(flood.cbegin(), flood.cend(), 0,
                                             [](int sum, const auto& peer) {
                                                 return sum + peer->connected() + peer->reopened();
                                             })
                                 >= peers * each,
                             20000);
    QTest::qWait(2500);

    // Seconds of margin, as the flood reopens a connection for each place
    // taken: a begun request that kept its place would keep it until its
    // deadline (half a minute and more, two minutes on the file channel).
    for (int attempt = 0; attempt < 3; ++attempt)
        QVERIFY_WAIT(alone, served(), 8000);
    // Logged on the newcomer's thread, among what the flood's peers make the
    // server write: its kind's line comes once a second over all of them.
    QTRY_VERIFY_WITH_TIMEOUT(m_server.errors().contains("closed for a newcomer"), 5000);
    const int reopened = reopenedOf(flood);
    qInfo("the flood reopened %d connections meanwhile", reopened);
    // Logged in, it keeps its connection (its session was displaced by the
    // logins of the same user and client, which it is told).
    QVERIFY(m_server.firstClient->isConnected());
    QVERIFY(!m_server.firstClient->request(isAlive(m_server.firstSession)).isEmpty());
}

void tst_ConnectionBounds::unprovenPeersSendingJustEnoughLeaveRoom_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<int>("peers");
    QTest::addColumn<int>("each");
    QTest::addColumn<QByteArray>("firstBytes");
    QTest::addColumn<QList<QByteArray>>("trickle");
    QTest::addColumn<int>("intervalMs");
    // Every place a connection without a session may take (three quarters
    // of 24, the first client being logged in): a zero byte, then one and
    // three by turns, so that every fourth byte ends an empty request and
    // the request under way is never more than two bytes old.
    QTest::newRow("command, empty requests")
        << int(Command) << QVariantMap{{"cmd_max_connections", 24}} << 3 << 6 << QByteArray(1, '\0')
        << QList<QByteArray>{QByteArray(1, '\0'), QByteArray(3, '\0')} << 600;
    // The same places, each sending a whole request of 8 KiB that is no XML
    // every tenth of a second (80 KiB/s, above the rate that spares a first
    // request still coming): whole requests prove nothing at any rate.
    const QByteArray junk = CommandClient::requestFrame(QString(8 * 1024 - 4, QLatin1Char('x')));
    QTest::newRow("command, whole requests at 80 KiB/s")
        << int(Command) << QVariantMap{{"cmd_max_connections", 24}} << 3 << 6 << junk << QList<QByteArray>{junk}
        << 100;
    // Every place of the channel: a large body announced, sent at 72 KiB/s.
    QTest::newRow("SOAP, a large body") << int(Soap) << QVariantMap{} << 4 << 8
                                        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 16000000\r\n\r\n")
                                        << QList<QByteArray>{QByteArray(7373, 'a')} << 100;
}

// Peers without a session that send just enough to look alive, on every
// place they may take, each reopened as soon as it is closed: a newcomer of
// another address is served within seconds, again and again.
void tst_ConnectionBounds::unprovenPeersSendingJustEnoughLeaveRoom()
{
    QFETCH(int, channel);
    QFETCH(QVariantMap, settings);
    QFETCH(int, peers);
    QFETCH(int, each);
    QFETCH(QByteArray, firstBytes);
    QFETCH(QList<QByteArray>, trickle);
    QFETCH(int, intervalMs);
    QVERIFY2(m_server.start(settings), m_server.failure());
    const auto served = [&] {
        return channel == Command
                   ? m_server.timedLogin(loopbackPeer(200))
                   : WaitMargin::timed([&] { return answered(m_server.ports, Soap, loopbackPeer(200)); });
    };
    const qint64 alone = WaitMargin::alone(served);
    const auto flood = openFlood(portOf(m_server.ports, channel), peers, each, firstBytes, trickle, intervalMs);
    // Past a client's grace.
    QTest::qWait(2500);

    for (int attempt = 0; attempt < 3; ++attempt)
        QVERIFY_WAIT(alone, served(), kPatienceMs);
    QVERIFY(m_server.firstClient->isConnected());
}

void tst_ConnectionBounds::aFloodOfWaitingNewcomersKeepsNoAddressOut_data()
{
    QTest::addColumn<int>("peers");
    QTest::addColumn<int>("each");
    QTest::addColumn<QVariantMap>("settings");
    QTest::newRow("a few addresses, many each") << 5 << 48 << QVariantMap{{"cmd_max_connections", 24}};
    // Every address ties with the login's, as many waiting (one).
    QTest::newRow("more addresses than places, one each")
        << 175 << 1 << QVariantMap{{"cmd_max_connections", 24}, {"login_wait_ms", 1000}};
}

// Silent connections from several addresses, reopened as soon as they are
// closed or refused, many more than the places: once every one of them is
// held by the server (in a place or waiting for one), a login from another
// address, sent at once, gets the next place that may be taken, not one
// behind every waiting connection of the flood.
void tst_ConnectionBounds::aFloodOfWaitingNewcomersKeepsNoAddressOut()
{
    QFETCH(int, peers);
    QFETCH(int, each);
    QFETCH(QVariantMap, settings);
    QVERIFY2(m_server.start(settings), m_server.failure());
    const qint64 alone = WaitMargin::alone([this] { return m_server.timedLogin(loopbackPeer(251)); });
    const auto flood = openFlood(m_server.ports.cmd, peers, each, QByteArray());
    // However long a busy machine takes to open them, the flood's
    // connections are all open and past a client's grace before the logins.
    QTRY_VERIFY_WITH_TIMEOUT(std::accumulate(flood.cbegin(), flood.cend(), 0,
                                             [](int sum, const auto& peer) { return sum + peer->connected(); })
                                 >= peers * each,
                             20000);
    QTest::qWait(2500);

    // The next place is taken within a second (a silent place's guard);
    // behind every waiting connection of the flood a login would wait for
    // ten and more.
    for (int login = 0; login < 5; ++login)
        QVERIFY_WAIT(alone, m_server.timedLogin(loopbackPeer(250)), 4000);
    QVERIFY(m_server.firstClient->isConnected());
}

// Update downloads without a session, each from an address never used
// before, more than the file channel has places, each asked again as soon
// as its connection ends and never pulled past its header: a client's own
// update download, whose first chunk it asks 2 s after the header (it
// opens its file first), comes whole. Before, the flood's next request took
// its place after the header.
void tst_ConnectionBounds::anUpdateDownloadPausedAfterItsHeaderComesWholeBesideAFlood()
{
    const int kFlood = 300;
    const int kPauseMs = 2000;
    // The flood's places, kept for their grace, turn over as it ends.
    const int kPlaceWithinMs = 3 * Admission::kNextPartGraceMs;
    QByteArray update(8 * 1024, Qt::Uninitialized);
    for (int i = 0; i < update.size(); ++i)
        update[i] = char(i * 7 + i / 256);
    zimPath::makePath(zimPath::UpdateDir);
    QVERIFY(writeFile(zimPath::getPath(zimPath::UpdateDir) + QStringLiteral("SetupZIM-storage1.0.0.1-x64.exe"),
                      update));
    QVERIFY2(m_server.start({}), m_server.failure());
    RefillingConnections flood(m_server.ports.data, 1000000);
    flood.setFirstBytes(FileClient::frame(FileClient::SendUpdate));
    flood.open(kFlood);
    // The server holds every one of them, in a place or waiting for one.
    QTRY_VERIFY_WITH_TIMEOUT(flood.connected() == kFlood, 20000);

    FileClient client;
    QVERIFY(connectFrom(client.socket(), unusedLoopbackPeer(), m_server.ports.data));
    QVERIFY(client.sendRaw(FileClient::frame(FileClient::SendUpdate)));
    const FileClient::Answer header = client.nextAnswer(kPlaceWithinMs);
    QCOMPARE(header.code, qint16(FileClient::Header));
    QCOMPARE(header.fileSize(), qint64(update.size()));
    const int reopenedBefore = flood.reopened();
    QTest::qWait(kPauseMs);
    QCOMPARE(client.fetch(update.size(), true), update);
    qInfo("the flood reopened %d connections before the header came, %d more until the download ended",
          reopenedBefore, flood.reopened() - reopenedBefore);
    QVERIFY(flood.reopened() > 0);
}

// Requests of an unknown operation and malformed ones, as fast as one
// address sends them: each error line is also a row of the journal, and
// they come at about one a second, with the ones left out counted.
void tst_ConnectionBounds::soapErrorLinesArePacedPerAddress()
{
    QVERIFY2(m_server.start({}), m_server.failure());
    const QByteArray unknown = SoapClient::call(QStringLiteral("<ns:noSuchOperation/>"));
    const QByteArray malformed = SoapClient::post("<a><b></a>");
    const int before = m_server.journalErrors();
    QElapsedTimer flood;
    flood.start();
    int sent = 0;
    while (flood.elapsed() < 3000) {
        SoapClient client;
        QVERIFY(connectFrom(client.socket(), loopbackPeer(90), m_server.ports.soap));
        // The server closes after the banner; a fault it leaves open.
        const bool fault = sent++ % 2 == 1;
        QVERIFY(client.sendRaw(fault ? malformed : unknown));
        QVERIFY(fault ? client.answer().complete : client.untilClosed().complete);
    }
    const qint64 floodMs = flood.elapsed();
    // The burst's count comes once it has ended, with no request after it.
    QTRY_VERIFY_WITH_TIMEOUT(hasLine(m_server.errors(), "; peer: \"127.0.0.90\"", "more such lines left out)"),
                             5000);
    const qint64 untilCountedMs = flood.elapsed();
    const int rows = m_server.journalErrors() - before;
    qInfo("%d requests in %lld ms added %d journal rows in %lld ms", sent, floodMs, rows, untilCountedMs);
    QVERIFY(sent > 20);
    QVERIFY2(rows >= 1 && rows <= untilCountedMs / 1000 + 1, QByteArray::number(rows));
}

// Every place is held by a logged-in connection when one of them sends a
// few hundred changes and closes at once: its place is free at once, so a
// newcomer logs in while those changes are still being made (before, the
// closed connection kept its place until they had all run, and the
// newcomer was refused), and every change is made.
void tst_ConnectionBounds::aGoneConnectionsRequestsRunWithoutItsPlace()
{
    const int changes = 400;
    QVERIFY2(m_server.start({{"cmd_max_connections", 3}},
                            [](const StorageSchemaTestDb& db) {
                                return StorageDocRows::addDocument(db, kOwnFolder, -1, StorageDocRows::Folder, "own",
                                                                   {{"parent_perm", 0}})
                                       && StorageDocRows::addPermission(db, kOwnFolder, SessionUsers::kRooted, 7);
                            }),
             m_server.failure());
    CommandClient leaving;
    QVERIFY(leaving.connectTo(m_server.ports.cmd));
    const QString rooted = ReplyShape::loginSessionId(leaving.request(loginAs(QStringLiteral("Rooted"), 2)));
    QVERIFY(!rooted.isEmpty());
    CommandClient staying;
    QVERIFY(logInOn(staying, m_server.ports.cmd, loginAs(QStringLiteral("Ivanov"), 3)));

    QByteArray frames;
    for (int i = 0; i < changes; ++i)
        frames += CommandClient::requestFrame(
            QStringLiteral("<command::create_folder session_id=\"%1\" parent_id=\"%2\" name=\"gone %3\"/>")
                .arg(rooted)
                .arg(kOwnFolder)
                .arg(i));
    QVERIFY(leaving.sendRaw(frames));
    leaving.socket().disconnectFromHost();
    QVERIFY(leaving.socket().state() == QAbstractSocket::UnconnectedState || leaving.socket().waitForDisconnected());

    const auto made = [this] {
        return m_server.db()
            .rows(QStringLiteral("SELECT COUNT(*) FROM documents WHERE parent_id = %1").arg(kOwnFolder))
            .value(0)
            .toInt();
    };
    // The server has seen the close once it runs the requests for nobody.
    QTRY_VERIFY(m_server.errors().contains("reply dropped: its connection has closed"));
    const qint64 loginMs = m_server.timedLogin(loopbackPeer(201));
    const int madeByThen = made();
    qInfo("a newcomer logged in after %lld ms, %d of %d changes made by then", loginMs, madeByThen, changes);
    QVERIFY(loginMs >= 0);
    QVERIFY(madeByThen < changes);
    QTRY_COMPARE_WITH_TIMEOUT(made(), changes, 60000);
    QVERIFY(!m_server.errors().contains("refuses a connection"));
}

QTEST_GUILESS_MAIN(tst_ConnectionBounds)
#include "tst_connectionbounds.moc"
