// Newcomers waiting for a place, watched as bare descriptors: what they send
// while they wait, and their peers leaving, reach the admission.
#include "Transfer/waitingwatch.h"

#include "Transfer/requestevidence.h"
#include "socketwait.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>
#include <QtTest>

#include <memory>
#include <vector>

#include <sys/socket.h>

namespace {

constexpr int kWaitMs = 5000;
// Long enough for the listener to have heard of a peer's bytes or end.
constexpr int kSettleMs = 300;

// A frame of the command channel's form: a little-endian count, the body.
QByteArray frame(const QByteArray& body)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian<qint32>(body.size(), bytes.data());
    return bytes + body;
}

// Hands every accepted descriptor to the watch, as the channels do.
class Listener : public QTcpServer
{
public:
    explicit Listener(WaitingWatch& watch)
        : m_watch(watch)
    {
    }

    // Descriptors that have entered, with their places, in order.
    struct Entered
    {
        qintptr descriptor;
        std::shared_ptr<Admission::Place> place;
    };
    std::vector<Entered> entered;
    int taken = 0;

    ~Listener() override
    {
        for (const Entered& one : entered)
            WaitingWatch::closeDescriptor(one.descriptor);
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        m_watch.offer(descriptor, [this](qintptr accepted, std::shared_ptr<Admission::Place> place) {
            // Called with the admission's lock held: only noted.
            place->setTake([this] { ++taken; });
            entered.push_back(Entered{accepted, std::move(place)});
        });
    }

private:
    WaitingWatch& m_watch;
};

// One place, held by a first connection.
struct Channel
{
    Channel()
        : admission(bounds())
        , watch(&admission,
                [this](const QByteArray& head) {
                    heads << head;
                    return RequestEvidence::ofFrame(head, QDataStream::LittleEndian);
                })
        , listener(watch)
    {
    }

    static Admission::Bounds bounds()
    {
        Admission::Bounds bounds;
        bounds.name = "test server";
        bounds.maxPlaces = 1;
        bounds.maxPerPeer = 8;
        return bounds;
    }

    // Its holder's request has been answered and proved nothing (only a
    // newcomer with a whole request takes the place), or is still to be
    // (none does).
    bool start(bool answered)
    {
        if (!listener.listen(QHostAddress::LocalHost, 0) || !connectOnSocket(holder, listener.serverPort(), kWaitMs))
            return false;
        if (!QTest::qWaitFor([this] { return listener.entered.size() == 1; }, kWaitMs))
            return false;
        const std::shared_ptr<Admission::Place>& place = listener.entered.front().place;
        place->requestCame();
        if (answered)
            place->requestAnswered();
        return true;
    }

    // A newcomer that waits.
    bool connectWaiting(QTcpSocket& socket)
    {
        const int before = admission.waiting();
        return connectOnSocket(socket, listener.serverPort(), kWaitMs)
               && QTest::qWaitFor([this, before] { return admission.waiting() == before + 1; }, kWaitMs);
    }

    Admission admission;
    WaitingWatch watch;
    QByteArrayList heads;
    // After the watch: its entered descriptors close before the watch goes.
    Listener listener;
    QTcpSocket holder;
};

} // namespace

class tst_WaitingWatch : public QObject
{
    Q_OBJECT

private slots:
    void aRequestInTwoPartsIsSeenWholeWhenItsLastPartComes();
    void aPeerThatLeavesWhileWaitingIsWithdrawn_data();
    void aPeerThatLeavesWhileWaitingIsWithdrawn();
};

// An older newcomer of the same address waits with part of a request
// before it, so the admission's own looks at the first in turn never reach
// this one: only its bytes' arrival shows it whole.
void tst_WaitingWatch::aRequestInTwoPartsIsSeenWholeWhenItsLastPartComes()
{
    Channel channel;
    QVERIFY(channel.start(true));
    QTcpSocket older;
    QVERIFY(channel.connectWaiting(older));
    QVERIFY(sendOnSocket(older, frame("older").left(6), kWaitMs));

    QTcpSocket newcomer;
    QVERIFY(channel.connectWaiting(newcomer));
    const QByteArray request = frame("a login of eight");
    const QByteArray firstPart = request.left(9);
    QVERIFY(sendOnSocket(newcomer, firstPart, kWaitMs));
    QVERIFY(QTest::qWaitFor([&] { return channel.heads.contains(firstPart); }, kWaitMs));
    QTest::qWait(kSettleMs);
    QCOMPARE(channel.listener.entered.size(), size_t(1));

    QVERIFY(sendOnSocket(newcomer, request.mid(firstPart.size()), kWaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(channel.listener.entered.size(), size_t(2), kWaitMs);
    QCOMPARE(channel.listener.taken, 1);
    QCOMPARE(channel.admission.waiting(), 1);
    // It entered unread, with its whole request.
    QByteArray held(request.size() + 1, '\0');
    const ssize_t seen =
        ::recv(int(channel.listener.entered.back().descriptor), held.data(), size_t(held.size()), MSG_DONTWAIT);
    QCOMPARE(held.left(int(seen)), request);
}

// A peer that has gone, or that has shut its side of the connection before
// its request is whole, is withdrawn, its address no longer counted; one
// that has sent a whole request and shut its side may still read the
// answer, and waits on.
void tst_WaitingWatch::aPeerThatLeavesWhileWaitingIsWithdrawn_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<bool>("reset");
    QTest::addColumn<bool>("waits");

    QTest::newRow("silent, closed") << QByteArray() << false << false;
    QTest::newRow("silent, reset") << QByteArray() << true << false;
    QTest::newRow("part of a request, closed") << frame("login").left(6) << false << false;
    QTest::newRow("part of a request, reset") << frame("login").left(6) << true << false;
    QTest::newRow("whole request, closed") << frame("login") << false << true;
}

void tst_WaitingWatch::aPeerThatLeavesWhileWaitingIsWithdrawn()
{
    QFETCH(QByteArray, sent);
    QFETCH(bool, reset);
    QFETCH(bool, waits);

    Channel channel;
    QVERIFY(channel.start(false));
    QTcpSocket newcomer;
    QVERIFY(channel.connectWaiting(newcomer));
    const QHostAddress peer(QHostAddress::LocalHost);
    QCOMPARE(channel.admission.countOf(peer), 2);
    if (!sent.isEmpty())
        QVERIFY(sendOnSocket(newcomer, sent, kWaitMs));
    QTest::qWait(kSettleMs);

    const int descriptor = int(newcomer.socketDescriptor());
    if (reset) {
        const linger abortive{1, 0};
        QCOMPARE(::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive), 0);
        newcomer.abort();
    } else {
        QCOMPARE(::shutdown(descriptor, SHUT_WR), 0);
    }

    if (waits) {
        QTest::qWait(kSettleMs);
        QCOMPARE(channel.admission.waiting(), 1);
        QCOMPARE(channel.admission.countOf(peer), 2);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(channel.admission.waiting(), 0, kWaitMs);
        QCOMPARE(channel.admission.countOf(peer), 1);
    }
    QCOMPARE(channel.listener.entered.size(), size_t(1));
}

QTEST_GUILESS_MAIN(tst_WaitingWatch)
#include "tst_waitingwatch.moc"
