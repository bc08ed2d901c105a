// The command channel's requests against their bounds, on the real server:
// what connections without a session make the command thread do, and the
// requests refused at a user's cap of connections, which the client sees as
// refused and which change nothing.
#include "boundsserver.h"
#include "peerconnections.h"
#include "storagedocrows.h"
#include "waitmargin.h"

#include <QScopeGuard>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// Rooted's own folder, where his held changes make their folders.
const qint64 kOwnFolder = 1101;

QString isAlive(const QString& sessionId)
{
    return QStringLiteral("<command::is_alive session_id=\"%1\"/>").arg(sessionId);
}

// A login whose session no other client type displaces.
QString loginAs(const QString& login, int clientType)
{
    return SessionUsers::loginRequestFor(login, SessionUsers::password())
        .replace(QStringLiteral("client_type=\"2\""), QStringLiteral("client_type=\"%1\"").arg(clientType));
}

} // namespace

class tst_RequestBounds : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void emptyRequestsAtARateCostOthersNothing();
    void refusalsAtAUsersCapChangeNothing_data();
    void refusalsAtAUsersCapChangeNothing();

private:
    BoundsServer m_server;
};

void tst_RequestBounds::initTestCase()
{
    QVERIFY(m_server.build());
}

void tst_RequestBounds::cleanup()
{
    QCOMPARE(m_server.stop(), 0);
}

// Connections without a session from several addresses, on every place
// they may take, each streaming whole empty requests at 80 KiB/s and
// reopened as soon as it is closed: another address logs in within seconds
// of its login alone, and the server spends a fraction of a core on them.
// Before, every empty request cost the command thread a turn, and the
// server ran at a full core for as long as they came.
void tst_RequestBounds::emptyRequestsAtARateCostOthersNothing()
{
    QVERIFY2(m_server.start({{"cmd_max_connections", 64}}), m_server.failure());
    const qint64 alone = WaitMargin::alone([this] { return m_server.timedLogin(loopbackPeer(200)); });
    // 8 KiB every tenth of a second, from 127.0.0.70 on.
    const QByteArray empties = CommandClient::count(0).repeated(2048);
    std::vector<std::unique_ptr<RefillingConnections>> flood;
    for (int peer = 0; peer < 6; ++peer) {
        flood.push_back(std::make_unique<RefillingConnections>(loopbackPeer(70 + peer), m_server.ports.cmd, 100000));
        flood.back()->setFirstBytes(empties);
        flood.back()->setTrickle({empties}, 100);
        flood.back()->open(8);
    }
    // Past a client's grace.
    QTest::qWait(2500);

    const qint64 pid = m_server.process->process().processId();
    const qint64 usedBefore = processorMs(pid);
    QVERIFY(usedBefore >= 0);
    QElapsedTimer window;
    window.start();
    // A login queued behind the flood's requests would wait a turn of the
    // command thread for each of them: many seconds at this rate.
    for (int attempt = 0; attempt < 3; ++attempt)
        QVERIFY_WAIT(alone, m_server.timedLogin(loopbackPeer(200)), 3000);
    QTest::qWait(int(qMax<qint64>(0, 3000 - window.elapsed())));
    const qint64 used = processorMs(pid) - usedBefore;
    qInfo("the server used %lld ms of processor time in %lld ms", used, window.elapsed());
    QVERIFY2(used < window.elapsed() / 2, QByteArray::number(used));
    QVERIFY(m_server.firstClient->isConnected());
}

void tst_RequestBounds::refusalsAtAUsersCapChangeNothing_data()
{
    // Sent on a connection of its own by the user whose two connections,
    // his cap, are both busy.
    QTest::addColumn<bool>("login");
    QTest::newRow("a login of the same client") << true;
    QTest::newRow("a request whose command has no refusal answer") << false;
}

// Rooted's cap is two command connections, both busy with a change held
// at its write by the test: a third request of his is refused, and the
// client sees it so, its connection closed unanswered. A refused login
// displaces nothing and journals nothing: his older session still works.
// Before, such a login displaced that session and journalled a login, and
// a request without a refusal answer was dropped with its connection left
// open.
void tst_RequestBounds::refusalsAtAUsersCapChangeNothing()
{
    QFETCH(bool, login);
    QVERIFY2(m_server.start({{"cmd_max_connections_per_user", 2}},
                            [](const StorageSchemaTestDb& db) {
                                return StorageDocRows::addOwnFolder(db, kOwnFolder, SessionUsers::kRooted, 7);
                            }),
             m_server.failure());
    const auto logins = [this] {
        return m_server.db()
            .rows(QStringLiteral("SELECT COUNT(*) FROM access_history WHERE event_type = 0 AND action = 0 "
                                 "AND user_id = %1")
                      .arg(SessionUsers::kRooted))
            .value(0)
            .toInt();
    };
    const auto createFolder = [](const QString& session, const QString& name) {
        return CommandClient::requestFrame(
            QStringLiteral("<command::create_folder session_id=\"%1\" parent_id=\"%2\" name=\"%3\"/>")
                .arg(session)
                .arg(kOwnFolder)
                .arg(name));
    };
    CommandClient loggedIn;
    QVERIFY(loggedIn.connectTo(m_server.ports.cmd));
    const QString session = ReplyShape::loginSessionId(loggedIn.request(loginAs(QStringLiteral("Rooted"), 2)));
    QVERIFY(!session.isEmpty());
    QTRY_COMPARE(logins(), 1);

    // Well within the time the server waits for the file's lock (5 s). Each
    // connection's change runs in the same turn as the request answered
    // before it, so it is busy by the time that answer comes.
    QVERIFY(m_server.db().exec("BEGIN IMMEDIATE"));
    auto commit = qScopeGuard([this] { m_server.db().exec("COMMIT"); });
    CommandClient naming;
    QVERIFY(connectFrom(naming.socket(), loopbackPeer(61), m_server.ports.cmd));
    for (CommandClient* busy : {&loggedIn, &naming}) {
        QVERIFY(busy->sendRaw(CommandClient::requestFrame(isAlive(session)) + createFolder(session, "held")));
        QVERIFY(busy->nextReply().startsWith(QLatin1String("<command::is_alive")));
    }

    CommandClient refused;
    QVERIFY(connectFrom(refused.socket(), loopbackPeer(62), m_server.ports.cmd));
    QVERIFY(refused.send(login ? loginAs(QStringLiteral("Rooted"), 2) : isAlive(session)));
    QCOMPARE(refused.repliesUntilClosed(4000), QStringList());
    QVERIFY(!refused.isConnected());
    commit.dismiss();
    QVERIFY(m_server.db().exec("COMMIT"));

    for (CommandClient* busy : {&loggedIn, &naming})
        QVERIFY(busy->nextReply().contains(QLatin1String("<command::create_folder")));
    QVERIFY(loggedIn.request(isAlive(session)).startsWith(QLatin1String("<command::is_alive")));
    // Written after every journal row the server queued before.
    QVERIFY(loggedIn.sendRaw(createFolder(session, "after")));
    QVERIFY(loggedIn.nextReply().contains(QLatin1String("<command::create_folder")));
    QCOMPARE(logins(), 1);
    QVERIFY(m_server.errors().contains("command server refuses a request: its user's connections at their cap, "
                                       "each busy; user: 104"));
}

QTEST_GUILESS_MAIN(tst_RequestBounds)
#include "tst_requestbounds.moc"
