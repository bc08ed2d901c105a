// Who gets a place on a channel, and whose place a newcomer takes: the
// admission alone, with a clock the test moves.
#include "Transfer/admission.h"

#include "logcapture.h"

#include <QtTest>

#include <memory>
#include <vector>

namespace {

const QHostAddress kFlood(QStringLiteral("10.0.0.1"));
const QHostAddress kOther(QStringLiteral("10.0.0.2"));
const QHostAddress kClient(QStringLiteral("10.0.0.9"));

// Newcomers offered to an admission, with what became of each.
class Newcomers
{
public:
    struct Newcomer
    {
        std::shared_ptr<Admission::Place> place;
        bool refused = false;
        bool taken = false;
    };

    explicit Newcomers(Admission& admission)
        : m_admission(admission)
    {
    }

    // Offers one more; its index.
    int offer(const QHostAddress& peer)
    {
        const int index = int(m_newcomers.size());
        m_newcomers.push_back(std::make_unique<Newcomer>());
        Newcomer* newcomer = m_newcomers.back().get();
        m_admission.offer(
            peer, newcomer,
            [newcomer](std::shared_ptr<Admission::Place> place) {
                newcomer->place = std::move(place);
                newcomer->place->setTake([newcomer] { newcomer->taken = true; });
            },
            [newcomer] { newcomer->refused = true; });
        return index;
    }

    Newcomer& operator[](int index) { return *m_newcomers.at(index); }
    // A place taken is closed by its owner.
    void closeTaken()
    {
        for (auto& newcomer : m_newcomers) {
            if (newcomer->taken)
                newcomer->place.reset();
        }
    }

private:
    Admission& m_admission;
    std::vector<std::unique_ptr<Newcomer>> m_newcomers;
};

Admission::Bounds bounds(int places, int perPeer = 100)
{
    Admission::Bounds bounds;
    bounds.name = "test server";
    bounds.unproven = "has not logged in";
    bounds.maxPlaces = places;
    bounds.maxPerPeer = perPeer;
    return bounds;
}

} // namespace

class tst_Admission : public QObject
{
    Q_OBJECT

private slots:
    void anUnprovenPlaceIsTakenOnceItStalls_data();
    void anUnprovenPlaceIsTakenOnceItStalls();
    void theBusiestAddressLosesItsOldest();
    void unprovenPlacesHoldTheirShareOnly();
    void aPeerPastItsShareIsRefusedAtOnce();
    void aGonePlaceIsFreeButStillCounted();
    void aWaitingNewcomerEntersWhenAPlaceEnds();

private:
    qint64 m_now = 0;
};

void tst_Admission::anUnprovenPlaceIsTakenOnceItStalls_data()
{
    // The one place entered at 0; the newcomer comes at "now". Bytes: the
    // times (ms) at which the request's received count grew, a byte each,
    // or by "chunk" bytes.
    QTest::addColumn<qint64>("now");
    QTest::addColumn<QList<qint64>>("bytesAt");
    QTest::addColumn<qint64>("chunk");
    QTest::addColumn<bool>("proven");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("silent within its grace") << 1000LL << QList<qint64>{} << 1LL << false << false << "waits";
    QTest::newRow("silent past its grace") << 2500LL << QList<qint64>{} << 1LL << false << false << "takes";
    QTest::newRow("one byte, then nothing") << 2500LL << QList<qint64>{100} << 1LL << false << false << "takes";
    QTest::newRow("first byte just come") << 2500LL << QList<qint64>{2400} << 1LL << false << false << "waits";
    QTest::newRow("a byte every half second")
        << 6000LL << QList<qint64>{0, 500, 1000, 1500, 2000, 2500, 3000, 3500, 4000, 4500, 5000, 5500} << 1LL << false
        << false << "takes";
    QTest::newRow("a large request at a good rate")
        << 6000LL << QList<qint64>{0, 1000, 2000, 3000, 4000, 5000, 5900} << 200000LL << false << false << "waits";
    QTest::newRow("its request being handled") << 9000LL << QList<qint64>{100} << 1LL << false << true << "waits";
    QTest::newRow("logged in") << 9000LL << QList<qint64>{} << 1LL << true << false << "refused";
}

void tst_Admission::anUnprovenPlaceIsTakenOnceItStalls()
{
    QFETCH(qint64, now);
    QFETCH(QList<qint64>, bytesAt);
    QFETCH(qint64, chunk);
    QFETCH(bool, proven);
    QFETCH(bool, busy);
    QFETCH(QString, outcome);

    m_now = 0;
    Admission admission(nullptr, bounds(1));
    admission.setClock([this] { return m_now; });
    Newcomers newcomers(admission);
    const int first = newcomers.offer(kFlood);
    QVERIFY(newcomers[first].place);
    qint64 received = 0;
    for (qint64 at : bytesAt) {
        m_now = at;
        received += chunk;
        newcomers[first].place->progress(received);
    }
    newcomers[first].place->setProven(proven);
    newcomers[first].place->setBusy(busy);

    m_now = now;
    LogCapture capture;
    const int next = newcomers.offer(kClient);
    QCOMPARE(newcomers[first].taken, outcome == "takes");
    QCOMPARE(bool(newcomers[next].place), outcome == "takes");
    QCOMPARE(newcomers[next].refused, outcome == "refused");
    QCOMPARE(admission.waiting(), outcome == "waits" ? 1 : 0);
    if (outcome == "takes")
        QCOMPARE(capture.errorCount(QStringLiteral(
                     "test server full, a connection that has not logged in closed for a newcomer; peer: \"10.0.0.1\"")),
                 1);
    if (outcome == "refused")
        QCOMPARE(capture.errorCount(QStringLiteral("test server refuses a connection: too many at once;")), 1);
    newcomers.closeTaken();
    admission.refuseWaiting();
}

// A flood spread over addresses cannot take each newcomer's turn: the
// address that holds the most takeable places gives up its oldest, even
// when another address holds an older one.
void tst_Admission::theBusiestAddressLosesItsOldest()
{
    m_now = 0;
    Admission admission(nullptr, bounds(4));
    admission.setClock([this] { return m_now; });
    Newcomers newcomers(admission);
    const int otherOldest = newcomers.offer(kOther);
    m_now = 10;
    const int floodOldest = newcomers.offer(kFlood);
    newcomers.offer(kFlood);
    newcomers.offer(kFlood);
    m_now = 5000;
    const int client = newcomers.offer(kClient);
    QVERIFY(newcomers[client].place);
    QVERIFY(newcomers[floodOldest].taken);
    QVERIFY(!newcomers[otherOldest].taken);
    QCOMPARE(admission.places(), 4);
    newcomers.closeTaken();
}

// Unproven places take three of every four; a proven one keeps the last.
void tst_Admission::unprovenPlacesHoldTheirShareOnly()
{
    m_now = 0;
    Admission::Bounds share = bounds(8);
    share.unprovenShare = 3;
    Admission admission(nullptr, share);
    admission.setClock([this] { return m_now; });
    Newcomers newcomers(admission);
    const int loggedIn = newcomers.offer(kClient);
    newcomers[loggedIn].place->setProven(true);
    for (int i = 0; i < 6; ++i)
        QVERIFY(newcomers[newcomers.offer(kFlood)].place);
    const int seventh = newcomers.offer(kFlood);
    QVERIFY(!newcomers[seventh].place);
    QCOMPARE(admission.waiting(), 1);
    m_now = 3000;
    admission.admitWaiting();
    QVERIFY(newcomers[seventh].place);
    QVERIFY(!newcomers[loggedIn].taken);
    QCOMPARE(admission.places(), 7);
    newcomers.closeTaken();
}

void tst_Admission::aPeerPastItsShareIsRefusedAtOnce()
{
    Admission admission(nullptr, bounds(10, 2));
    Newcomers newcomers(admission);
    newcomers.offer(kFlood);
    newcomers.offer(kFlood);
    LogCapture capture;
    const int third = newcomers.offer(kFlood);
    QVERIFY(newcomers[third].refused);
    QCOMPARE(capture.errorCount(
                 QStringLiteral("test server refuses a connection: too many from one address; peer: \"10.0.0.1\"")),
             1);
    QCOMPARE(admission.countOf(kFlood), 2);
    QVERIFY(newcomers[newcomers.offer(kOther)].place);
}

// A connection that has gone while its work runs frees its place, not its
// address's count, until the work is done.
void tst_Admission::aGonePlaceIsFreeButStillCounted()
{
    Admission admission(nullptr, bounds(1, 1));
    Newcomers newcomers(admission);
    const int gone = newcomers.offer(kFlood);
    newcomers[gone].place->setProven(true);
    newcomers[gone].place->leaveWithWork();
    QCOMPARE(admission.places(), 0);
    QVERIFY(newcomers[newcomers.offer(kFlood)].refused);
    QVERIFY(newcomers[newcomers.offer(kClient)].place);
    QVERIFY(!newcomers[gone].taken);
    newcomers[gone].place.reset();
    QCOMPARE(admission.countOf(kFlood), 0);
}

void tst_Admission::aWaitingNewcomerEntersWhenAPlaceEnds()
{
    Admission admission(nullptr, bounds(1));
    Newcomers newcomers(admission);
    const int first = newcomers.offer(kFlood);
    const int second = newcomers.offer(kClient);
    QVERIFY(!newcomers[second].place);
    newcomers[first].place.reset();
    QTRY_VERIFY(newcomers[second].place);
    QCOMPARE(admission.waiting(), 0);
}

QTEST_GUILESS_MAIN(tst_Admission)
#include "tst_admission.moc"
