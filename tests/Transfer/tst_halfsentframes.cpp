// Peers that announce the largest request and send nearly all of it, and
// never the rest: on the command channel and on the file channel's opening
// frame, the real server keeps no more of their bytes than the channel's
// budget, drops the connections that would pass it, and answers a real
// client all along. The budgets are the defaults.
#include "boundsserver.h"
#include "fileclient.h"
#include "peerconnections.h"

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

} // namespace

class tst_HalfSentFrames : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void heldBytesStayWithinTheBudget_data();
    void heldBytesStayWithinTheBudget();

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

// The connections go one after the other, each sending until it is full or
// dropped; after each, a new client logs in within a second.
void tst_HalfSentFrames::heldBytesStayWithinTheBudget()
{
    QFETCH(bool, fileChannel);
    QFETCH(QByteArray, count);
    QVERIFY2(m_server.start({}), m_server.failure());
    const quint16 port = fileChannel ? m_server.ports.data : m_server.ports.cmd;
    const qint64 before = m_server.resident();
    QVERIFY(before > 0);

    const QByteArray piece(int(kMiB), 'x');
    std::vector<std::unique_ptr<QTcpSocket>> attackers;
    qint64 peak = before;
    for (int i = 0; i < kAttackers; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        QVERIFY(connectOnSocket(*socket, port, 10000));
        sendOnSocket(*socket, count, 10000);
        for (int sent = 0; sent < kSentMiB && socket->state() == QAbstractSocket::ConnectedState; ++sent)
            sendOnSocket(*socket, piece, 10000);
        attackers.push_back(std::move(socket));
        const qint64 loginMs = m_server.timedLogin();
        QVERIFY2(loginMs >= 0 && loginMs < 1000, QByteArray::number(loginMs));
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
    QCOMPARE(m_server.errors().count("over their budget"), kAttackers - kept);
    QVERIFY2(peak - before <= kBudget + kMargin, QByteArray::number((peak - before) / kMiB) + " MiB more");

    attackers.clear();
    const qint64 loginMs = m_server.timedLogin();
    QVERIFY2(loginMs >= 0 && loginMs < 1000, QByteArray::number(loginMs));
}

QTEST_GUILESS_MAIN(tst_HalfSentFrames)
#include "tst_halfsentframes.moc"
