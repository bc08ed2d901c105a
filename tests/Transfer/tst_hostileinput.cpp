// Requests shaped to crash the real server, flood its journal or keep other
// clients out: each is sent on its port from an address of its own, and
// meanwhile a login from another address is answered at once; afterwards the
// server still runs, its journal has grown by a few error rows at most and
// the stored tree is as it was.
#include "boundsserver.h"
#include "fileclient.h"
#include "peerconnections.h"
#include "sessionlogin.h"
#include "soapclient.h"
#include "storagedocrows.h"
#include "waitmargin.h"

#include <QtTest>

namespace {

// How much longer than alone a login may take while an attack runs, or once
// the connections without a login are closed: far below what the attacks
// cost a server that lets them through (seconds, or no answer), and below the
// login wait of 1.5 s that a place still held would make it wait. It also
// takes longer than alone by less than three quarters of the attack's time.
const qint64 kMarginMs = 1000;
// Error rows one attack may add: paced lines, one a second or so.
const int kJournalRows = 4;
const int kDeepLevels = 100000;

enum Channel { Command, File, Soap };

QByteArray nestedBehind(const QByteArray& flaw)
{
    QByteArray text = "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"x\"><SOAP-ENV:Body><ns:getDocuments>" + flaw;
    text.reserve(text.size() + kDeepLevels * 4);
    for (int i = 0; i < kDeepLevels; ++i)
        text += "<ab>";
    return text;
}

QString isAlive()
{
    return QStringLiteral("<command::is_alive session_id=\"1_1\"/>");
}

} // namespace

class tst_HostileInput : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void attackLeavesOthersServed_data();
    void attackLeavesOthersServed();
    void connectionsWithoutLoginAreClosed();
    void crossedMovesLeaveNoCycle();

private:
    BoundsServer m_server;
};

void tst_HostileInput::initTestCase()
{
    QVERIFY(m_server.build());
}

// A stop that is not a clean exit (a crash on the way) fails here.
void tst_HostileInput::cleanup()
{
    QCOMPARE(m_server.stop(), 0);
}

void tst_HostileInput::attackLeavesOthersServed_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<QByteArray>("attack");
    // How the attacker's last request is answered; empty: not at all.
    QTest::addColumn<QByteArray>("answerBegins");

    const QByteArray fault = "HTTP/1.1 500";
    QTest::newRow("SOAP nested deep behind a character reference no XML allows")
        << int(Soap) << SoapClient::post(nestedBehind("&#1;")) << fault;
    QTest::newRow("SOAP nested deep behind a control byte") << int(Soap) << SoapClient::post(nestedBehind("\x01"))
                                                            << fault;
    QTest::newRow("SOAP nested deep behind an attribute given twice")
        << int(Soap) << SoapClient::post(nestedBehind("<t a=\"1\" a=\"2\">")) << fault;

    // A quarter of a million empty requests, then one that would be
    // answered: without a session, each request past the first waits a
    // pause, so the last is not reached while the test runs.
    const QByteArray alive = CommandClient::requestFrame(isAlive());
    QTest::newRow("empty command frames") << int(Command) << QByteArray(1024 * 1024, '\0') + alive << QByteArray();
    QTest::newRow("command nested deep behind a flaw")
        << int(Command)
        << CommandClient::requestFrame(QString::fromLatin1(
               "<command::is_alive a=\"1\" a=\"2\">" + QByteArray(kDeepLevels * 4, 'x').replace("xxxx", "<ab>")))
               + alive
        << QByteArray("<command::session_not_found");
}

void tst_HostileInput::attackLeavesOthersServed()
{
    QFETCH(int, channel);
    QFETCH(QByteArray, attack);
    QFETCH(QByteArray, answerBegins);
    QVERIFY2(m_server.start({}), m_server.failure());
    const QStringList tree = m_server.storedTree();
    const int journal = m_server.journalErrors();

    const qint64 alone = WaitMargin::alone([this] { return m_server.timedLogin(); });
    SoapClient soap;
    CommandClient command;
    QAbstractSocket& attacker = channel == Soap ? soap.socket() : command.socket();
    QVERIFY(connectFrom(attacker, loopbackPeer(2), channel == Soap ? m_server.ports.soap : m_server.ports.cmd));
    QElapsedTimer attackTime;
    attackTime.start();
    QVERIFY(sendOnSocket(attacker, attack, 10000));

    const qint64 loginMs = m_server.timedLogin();

    // The attacker's last request is answered once the rest is through, or
    // not at all.
    const int answerWaitMs = answerBegins.isEmpty() ? 2000 : 30000;
    const QByteArray answer = channel == Soap ? soap.answer(answerWaitMs).head
                                              : CommandClient::codec()->fromUnicode(command.nextReply(answerWaitMs));
    QVERIFY2(answerBegins.isEmpty() ? answer.isEmpty() : answer.startsWith(answerBegins), answer.left(200));
    QVERIFY_WAIT(alone, loginMs, kMarginMs, attackTime.elapsed());
    QVERIFY(m_server.isRunning());
    QVERIFY(m_server.timedLogin() >= 0);
    QTest::qWait(500);
    const int added = m_server.journalErrors() - journal;
    QVERIFY2(added <= kJournalRows, QByteArray::number(added));
    QCOMPARE(m_server.storedTree(), tree);
}

// Silent connections from several addresses fill the command channel's
// room for connections that have not logged in: a newcomer takes the place
// of the oldest, once the login wait has passed they are all closed, a login
// is answered, and a connection that has logged in stays.
void tst_HostileInput::connectionsWithoutLoginAreClosed()
{
    const int kWaitMs = 1500;
    const int kPeers = 4;
    const int kEach = 10;
    // The first client holds one slot.
    QVERIFY2(m_server.start({{"login_wait_ms", kWaitMs},
                             {"cmd_max_connections", kPeers * kEach + 1},
                             {"cmd_max_connections_per_peer", kEach}}),
             m_server.failure());
    // Another user's than the first client's, whose session stays.
    const auto otherLogin = [this] {
        return SessionUsers::timedLoginAs(m_server.ports.cmd, QStringLiteral("Rooted"), SessionUsers::password());
    };
    const qint64 alone = WaitMargin::alone(otherLogin);
    const int journal = m_server.journalErrors();
    std::vector<std::unique_ptr<SilentConnections>> silent;
    for (int peer = 0; peer < kPeers; ++peer) {
        silent.push_back(std::make_unique<SilentConnections>());
        silent.back()->open(loopbackPeer(10 + peer), m_server.ports.cmd, kEach, kEach);
        QCOMPARE(silent.back()->keptOf(kEach), kEach);
    }
    // The first bytes of a request: a newcomer that has sent nothing takes
    // no silent place.
    CommandClient newcomer;
    QVERIFY(newcomer.connectTo(m_server.ports.cmd));
    QVERIFY(newcomer.sendRaw(QByteArray("\x40\x00\x00\x00", 4)));
    QTRY_VERIFY(m_server.errors().contains("a connection that has not logged in closed for a newcomer"));

    for (const auto& connections : silent)
        QVERIFY(connections->waitAllClosed(kWaitMs + 5000));
    QVERIFY(m_server.errors().contains("no login in time, connection closed"));
    QVERIFY(m_server.firstClient->isConnected());
    QVERIFY(m_server.firstClient->request(QStringLiteral("<command::is_alive session_id=\"%1\"/>")
                                              .arg(m_server.firstSession))
                .startsWith(QLatin1String("<command::is_alive")));
    QVERIFY_WAIT(alone, otherLogin(), kMarginMs);
    QTest::qWait(500);
    // Each address's lines are paced on their own, the newcomer's too (it
    // never logs in): of each kind (a place taken, a close) its first line
    // and one with the count of the others. Unpaced, each close would be a
    // row; one more for the start's own.
    const int added = m_server.journalErrors() - journal;
    qInfo("%d connections closed added %d journal rows", kPeers * kEach + 1, added);
    QVERIFY2(added <= 2 * 2 * (kPeers + 1) + 1, QByteArray::number(added));
}

// A into B on the file channel (its connection's own thread) and B into A
// on the command channel, sent together, many times: at most one of each
// pair is stored, and the two folders never point at each other.
void tst_HostileInput::crossedMovesLeaveNoCycle()
{
    const qint64 a = 500;
    const qint64 b = 501;
    QVERIFY2(m_server.start({}, [&](const StorageSchemaTestDb& db) {
                 return StorageDocRows::addDocument(db, a, -1, StorageDocRows::Folder, "A")
                        && StorageDocRows::addDocument(db, b, -1, StorageDocRows::Folder, "B");
             }),
             m_server.failure());
    const QString session = m_server.firstSession;
    auto move = [&](qint64 id, qint64 parent) {
        return QStringLiteral("<command::replace_doc session_id=\"%1\" id=\"%2\" parent_id=\"%3\"/>")
            .arg(session)
            .arg(id)
            .arg(parent);
    };
    CommandClient& commands = *m_server.firstClient;
    const int kRounds = 40;
    for (int round = 0; round < kRounds; ++round) {
        FileClient file;
        QVERIFY(file.connectTo(m_server.ports.data));
        QVERIFY(file.sendRaw(FileClient::textFrame(move(a, b))));
        QVERIFY(commands.send(move(b, a)));
        QVERIFY(!commands.nextReply().isEmpty());
        QVERIFY(file.nextAnswer().received);
        const QStringList parents = m_server.db().rows(
            QStringLiteral("SELECT parent_id FROM documents WHERE id IN (%1, %2) ORDER BY id").arg(a).arg(b));
        QVERIFY2(parents != QStringList({QString::number(b), QString::number(a)}), qPrintable(parents.join(',')));
        // Both back at the top for the next round.
        QVERIFY(!commands.request(move(a, -1)).isEmpty());
        QVERIFY(!commands.request(move(b, -1)).isEmpty());
    }
}

QTEST_GUILESS_MAIN(tst_HostileInput)
#include "tst_hostileinput.moc"
