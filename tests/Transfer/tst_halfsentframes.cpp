// Peers that announce the largest request and send nearly all of it, and
// never the rest: on the command channel and on the file channel's opening
// frame, the real server keeps no more of their bytes than the channel's
// budget, closes the connections that hold the most to make room, and
// answers a real client all along.
#include "boundsserver.h"
#include "fileclient.h"
#include "peerconnections.h"
#include "waitmargin.h"

#include <QtTest>

namespace {

const qint64 kMiB = 1024 * 1024;
// The default budget of either channel.
const qint64 kBudget = 128 * kMiB;
// What else the server may allocate meanwhile (logins, its allocator's own
// rounding).
const qint64 kMargin = 48 * kMiB;
const int kAttackers = 16;
const int kAnnouncedMiB = 64;
const int kSentMiB = 60;
// How much longer than alone a login may take beside the attackers: far
// below the login wait and the frame deadline (30 s and two minutes) that a
// place or a budget they kept would make it wait.
const qint64 kLoginMarginMs = 2000;

} // namespace

class tst_HalfSentFrames : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void heldBytesStayWithinTheBudget_data();
    void heldBytesStayWithinTheBudget();
    void aFullBudgetLeavesRoomForTheOthers_data();
    void aFullBudgetLeavesRoomForTheOthers();

private:
    BoundsServer m_server;
};

void tst_HalfSentFrames::initTestCase()
{
    QVERIFY(m_server.build());
}

void tst_HalfSentFrames::cleanup()
{
    QCOMPARE(m_server.stop(), 0);
}

void tst_HalfSentFrames::heldBytesStayWithinTheBudget_data()
{
    QTest::addColumn<bool>("fileChannel");
    QTest::addColumn<QByteArray>("count");
    QTest::newRow("command channel") << false << CommandClient::count(kAnnouncedMiB * kMiB);
    QTest::newRow("file channel opening frame") << true << FileClient::count(kAnnouncedMiB * kMiB);
}

// The connections go one after the other, from addresses of their own on
// the local machine (one address holds at most half of the budget), each
// sending until it is full or dropped; after each, a new client logs in
// within a second. The budgets are the defaults.
void tst_HalfSentFrames::heldBytesStayWithinTheBudget()
{
    QFETCH(bool, fileChannel);
    QFETCH(QByteArray, count);
    QVERIFY2(m_server.start({}), m_server.failure());
    const quint16 port = fileChannel ? m_server.ports.data : m_server.ports.cmd;
    const qint64 before = m_server.resident();
    QVERIFY(before > 0);
    const qint64 alone = WaitMargin::alone([this] { return m_server.timedLogin(); });

    const QByteArray piece(int(kMiB), 'x');
    std::vector<std::unique_ptr<QTcpSocket>> attackers;
    qint64 peak = before;
    for (int i = 0; i < kAttackers; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        QVERIFY(connectFrom(*socket, loopbackPeer(10 + i), port));
        sendOnSocket(*socket, count, 10000);
        for (int sent = 0; sent < kSentMiB && socket->state() == QAbstractSocket::ConnectedState; ++sent)
            sendOnSocket(*socket, piece, 10000);
        attackers.push_back(std::move(socket));
        QVERIFY_WAIT(alone, m_server.timedLogin(), kLoginMarginMs);
        peak = qMax(peak, m_server.resident());
    }

    // Whole frames of 60 MiB fit twice into the budget, not a third time.
    const int kept = int(kBudget / ((kSentMiB * kMiB) + 4));
    auto connected = [&attackers] {
        return int(std::count_if(attackers.begin(), attackers.end(), [](const auto& socket) {
            return socket->state() == QAbstractSocket::ConnectedState;
        }));
    };
    const bool settled = QTest::qWaitFor([&] { return connected() == kept; });
    peak = qMax(peak, m_server.resident());
    qInfo("resident memory: %lld MiB before, %lld MiB at most during the attack (%d connections kept)",
          before / kMiB, peak / kMiB, connected());
    QVERIFY(settled);
    QCOMPARE(connected(), kept);
    QVERIFY(m_server.errors().contains("over their budget, the connection holding the most closed"));
    QVERIFY2(peak - before <= kBudget + kMargin, QByteArray::number((peak - before) / kMiB) + " MiB more");

    attackers.clear();
    QVERIFY_WAIT(alone, m_server.timedLogin(), kLoginMarginMs);
}

void tst_HalfSentFrames::aFullBudgetLeavesRoomForTheOthers_data()
{
    QTest::addColumn<bool>("fileChannel");
    QTest::newRow("command channel") << false;
    QTest::newRow("file channel opening frames") << true;
}

// Two connections that have not logged in (on the file channel: whose
// opening frame has not come whole) fill a budget of 2 MiB to within 64
// bytes; they come from the local machine, as from elsewhere such a
// connection holds no more than 16 KiB. A login still gets in, a download
// still starts, and a request of a logged-in user larger than those closes
// the connection holding the most.
void tst_HalfSentFrames::aFullBudgetLeavesRoomForTheOthers()
{
    QFETCH(bool, fileChannel);
    QVERIFY2(m_server.start({{fileChannel ? "file_frame_budget_mib" : "cmd_frame_budget_mib", 2}}),
             m_server.failure());
    const quint16 port = fileChannel ? m_server.ports.data : m_server.ports.cmd;
    const QByteArray count = fileChannel ? FileClient::count(kAnnouncedMiB * kMiB)
                                         : CommandClient::count(kAnnouncedMiB * kMiB);
    QTcpSocket most;
    QTcpSocket less;
    QVERIFY(connectFrom(most, loopbackPeer(20), port));
    QVERIFY(connectFrom(less, loopbackPeer(21), port));
    QVERIFY(sendOnSocket(most, count + QByteArray(int(kMiB) - 4 - 16, 'x'), 10000));
    QVERIFY(sendOnSocket(less, count + QByteArray(int(kMiB) - 4 - 48, 'x'), 10000));
    // The server reads what they sent.
    QTest::qWait(500);
    QVERIFY(most.state() == QAbstractSocket::ConnectedState && less.state() == QAbstractSocket::ConnectedState);

    auto alive = [](const QString& session, int padding) {
        return QStringLiteral("<command::is_alive session_id=\"%1\"%2/>")
            .arg(session, QString(padding, QLatin1Char(' ')));
    };
    const int kLarge = 64 * 1024;
    if (fileChannel) {
        FileClient reader;
        QVERIFY(reader.connectTo(port));
        QVERIFY(reader.sendRaw(FileClient::downloadFrame(999999, 1, m_server.firstSession)));
        QCOMPARE(reader.nextAnswer().code, qint16(FileClient::NotFound));
        FileClient writer;
        QVERIFY(writer.connectTo(port));
        QVERIFY(writer.sendRaw(FileClient::textFrame(alive(m_server.firstSession, kLarge))));
        QVERIFY(writer.nextAnswer().text().startsWith(QLatin1String("<command::is_alive")));
    } else {
        // Another user, so that the first keeps his session.
        CommandClient client;
        QVERIFY(client.connectTo(port));
        const QString session = ReplyShape::loginSessionId(
            client.request(SessionUsers::loginRequestFor(QStringLiteral("Rooted"), SessionUsers::password())));
        QVERIFY(!session.isEmpty());
        QVERIFY(client.request(alive(session, 0)).startsWith(QLatin1String("<command::is_alive")));
        QVERIFY(client.request(alive(session, kLarge)).startsWith(QLatin1String("<command::is_alive")));
    }
    QVERIFY(waitOnSocket(most, [&most] { return most.state() == QAbstractSocket::UnconnectedState; }, 10000));
    QCOMPARE(less.state(), QAbstractSocket::ConnectedState);
    QVERIFY(m_server.errors().contains("over their budget, the connection holding the most closed"));
}

QTEST_GUILESS_MAIN(tst_HalfSentFrames)
#include "tst_halfsentframes.moc"
