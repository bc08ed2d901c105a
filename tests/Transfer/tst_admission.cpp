// Who gets a place on a channel, and whose place a newcomer takes: the
// admission alone, with a clock the test moves.
#include "Transfer/admission.h"

#include "logcapture.h"
#include "pacedoutput.h"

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

    // Offers one more, its first bytes come with it or not; its index.
    int offer(const QHostAddress& peer, bool spoken = false)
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
            [newcomer] { newcomer->refused = true; }, spoken);
        return index;
    }
    // The one at index, waiting, sends its first bytes.
    void speak(int index) { m_admission.spoke(m_newcomers.at(size_t(index)).get()); }

    // Connections of the address refused at once, as a peer's past its
    // share are: each counts as turned away. perPeer: the share after.
    void turnAway(const QHostAddress& peer, int times, int perPeer)
    {
        m_admission.setMaxPerPeer(0);
        for (int i = 0; i < times; ++i)
            offer(peer);
        m_admission.setMaxPerPeer(perPeer);
    }

    // Ends the place of the one at holder, which holds the only one; the
    // index of the one let in next (-1: none).
    int nextIn(int holder)
    {
        m_newcomers.at(size_t(holder))->place.reset();
        m_admission.admitWaiting();
        for (size_t i = 0; i < m_newcomers.size(); ++i) {
            if (m_newcomers[i]->place)
                return int(i);
        }
        return -1;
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

// The times from first to last (excluded), step apart.
QList<qint64> every(qint64 step, qint64 first, qint64 last)
{
    QList<qint64> times;
    for (qint64 at = first; at < last; at += step)
        times << at;
    return times;
}

} // namespace

class tst_Admission : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void anUnprovenPlaceIsTakenOnceItStalls_data();
    void anUnprovenPlaceIsTakenOnceItStalls();
    void theBusiestAddressLosesItsOldest();
    void unprovenPlacesHoldTheirShareOnly();
    void anOwnerPastItsCapLosesItsMostSilent_data();
    void anOwnerPastItsCapLosesItsMostSilent();
    void anOwnerAtItsCapWithEveryPlaceBusyIsRefused_data();
    void anOwnerAtItsCapWithEveryPlaceBusyIsRefused();
    void theOwnerHoldingTheMostGivesUpHisLeastMoved_data();
    void theOwnerHoldingTheMostGivesUpHisLeastMoved();
    void anIdleProvenPlaceIsTakenForANewcomer_data();
    void anIdleProvenPlaceIsTakenForANewcomer();
    void waitingNewcomersAreLetInByTurnsOverAddresses();
    void aQuietAddressGoesBeforeAFloodOfOneEach_data();
    void aQuietAddressGoesBeforeAFloodOfOneEach();
    void pastTheListOneOfTheBusiestIsRefused_data();
    void pastTheListOneOfTheBusiestIsRefused();
    void newcomersThatHaveSpokenGoFirst_data();
    void newcomersThatHaveSpokenGoFirst();
    void pastTheListOneThatHasNotSpokenIsRefused_data();
    void pastTheListOneThatHasNotSpokenIsRefused();
    void aMovingTransferIsNeverTaken_data();
    void aMovingTransferIsNeverTaken();
    void updateDownloadsHoldingEveryPlaceGiveOneUp_data();
    void updateDownloadsHoldingEveryPlaceGiveOneUp();
    void aPeerPastItsShareIsRefusedAtOnce();
    void waitingNewcomersCountForTheirAddress();
    void aGonePlaceIsFreeButStillCounted();
    void aWaitingNewcomerEntersWhenAPlaceEnds();

private:
    qint64 m_now = 0;
};

// The lines' pacing is the process's: each test starts with none paced.
void tst_Admission::init()
{
    PacedOutput::setClock(nullptr);
}

void tst_Admission::anUnprovenPlaceIsTakenOnceItStalls_data()
{
    // The one place entered at 0; the newcomer comes at "now". Traffic: the
    // times (ms) at which "chunk" bytes came; handled: the times at which a
    // whole request of it was handled (not a login: it stays unproven).
    QTest::addColumn<qint64>("now");
    QTest::addColumn<QList<qint64>>("trafficAt");
    QTest::addColumn<qint64>("chunk");
    QTest::addColumn<QList<qint64>>("handledAt");
    QTest::addColumn<bool>("proven");
    QTest::addColumn<bool>("busy");
    // The bytes are a transfer's (a download's chunks), not requests.
    QTest::addColumn<bool>("transfer");
    // The newcomer's first bytes came with it.
    QTest::addColumn<bool>("spoke");
    QTest::addColumn<QString>("outcome");
    const QList<qint64> none;
    QTest::newRow("silent within its grace")
        << 1000LL << none << 1LL << none << false << false << false << false << "waits";
    QTest::newRow("silent past its grace")
        << 2500LL << none << 1LL << none << false << false << false << false << "takes";
    QTest::newRow("one byte, then nothing")
        << 2500LL << QList<qint64>{100} << 1LL << none << false << false << false << false << "takes";
    // Timed from its entry, not from its first byte.
    QTest::newRow("first byte late in its grace")
        << 2500LL << QList<qint64>{2400} << 1LL << none << false << false << false << false << "takes";
    QTest::newRow("a byte every half second")
        << 6000LL << every(500, 0, 6000) << 1LL << none << false << false << false << false << "takes";
    // Never silent, and each fourth byte or so ends an empty request.
    QTest::newRow("empty requests and a byte or two every 0.6 s")
        << 2500LL << every(600, 0, 2500) << 2LL << QList<qint64>{600, 1800} << false << false << false << false
        << "takes";
    QTest::newRow("a large request at a good rate") << 6000LL << QList<qint64>{0, 1000, 2000, 3000, 4000, 5000, 5900}
                                                    << 200000LL << none << false << false << false << false << "waits";
    QTest::newRow("just above the modest rate, for a minute")
        << 60000LL << every(1000, 0, 60000) << 66LL * 1024 << none << false << false << false << false << "waits";
    QTest::newRow("just below the modest rate, for a minute")
        << 60000LL << every(1000, 0, 60000) << 60LL * 1024 << none << false << false << false << false << "takes";
    QTest::newRow("requests handled, below the rate")
        << 60000LL << every(1000, 0, 60000) << 60LL * 1024 << every(1000, 0, 60000) << false << false << false << false
        << "takes";
    // Whole requests that prove nothing keep no place at any rate once
    // past the grace; the rate spares only a first request still arriving.
    QTest::newRow("whole requests at 80 KiB/s, past its grace")
        << 2100LL << every(100, 0, 2100) << 8LL * 1024 << every(100, 0, 2100) << false << false << false << false
        << "takes";
    QTest::newRow("whole requests at 80 KiB/s, within its grace")
        << 1900LL << every(100, 0, 1900) << 8LL * 1024 << every(100, 0, 1900) << false << false << false << false
        << "waits";
    QTest::newRow("a first request still arriving at 80 KiB/s")
        << 6000LL << every(100, 0, 6000) << 8LL * 1024 << none << false << false << false << false << "waits";
    QTest::newRow("its request being handled")
        << 9000LL << QList<qint64>{100} << 1LL << none << false << true << false << false << "waits";
    QTest::newRow("logged in") << 9000LL << none << 1LL << none << true << false << false << false << "refused";
    // A client's first bytes follow its connection at once: a newcomer that
    // has sent its own takes a place that has sent nothing sooner.
    QTest::newRow("silent a second, for a newcomer that has spoken")
        << 1000LL << none << 1LL << none << false << false << false << true << "takes";
    QTest::newRow("silent less than a second, for a newcomer that has spoken")
        << 900LL << none << 1LL << none << false << false << false << true << "waits";
    QTest::newRow("one byte, for a newcomer that has spoken")
        << 1500LL << QList<qint64>{100} << 1LL << none << false << false << false << true << "waits";
    // A download without a session (a client update): its opening frame
    // proved nothing, yet it keeps its place while its file moves.
    QTest::newRow("a download without a session, moving")
        << 6000LL << every(100, 0, 6000) << 64LL * 1024 << QList<qint64>{0} << false << false << true << false
        << "waits";
    QTest::newRow("a download without a session, trickling")
        << 6000LL << every(1000, 0, 6000) << 2LL * 1024 << QList<qint64>{0} << false << false << true << false
        << "takes";
    QTest::newRow("a download without a session, stopped")
        << 6000LL << every(100, 0, 3000) << 64LL * 1024 << QList<qint64>{0} << false << false << true << false
        << "takes";
}

void tst_Admission::anUnprovenPlaceIsTakenOnceItStalls()
{
    QFETCH(qint64, now);
    QFETCH(QList<qint64>, trafficAt);
    QFETCH(qint64, chunk);
    QFETCH(QList<qint64>, handledAt);
    QFETCH(bool, proven);
    QFETCH(bool, busy);
    QFETCH(bool, transfer);
    QFETCH(bool, spoke);
    QFETCH(QString, outcome);

    m_now = 0;
    Admission admission(bounds(1));
    admission.setClock([this] { return m_now; });
    Newcomers newcomers(admission);
    const int first = newcomers.offer(kFlood);
    QVERIFY(newcomers[first].place);
    Admission::Place& place = *newcomers[first].place;
    for (qint64 at : trafficAt) {
        m_now = at;
        if (transfer)
            place.transferred(chunk);
        else
            place.traffic(chunk);
        if (handledAt.contains(at)) {
            place.setBusy(true);
            place.wholeRequestSeen();
            place.setBusy(false);
        }
    }
    place.setProven(proven, proven ? 7 : 0);
    place.setBusy(busy);

    m_now = now;
    LogCapture capture;
    const int next = newcomers.offer(kClient, spoke);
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
    Admission admission(bounds(4));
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
    Admission admission(share);
    admission.setClock([this] { return m_now; });
    Newcomers newcomers(admission);
    const int loggedIn = newcomers.offer(kClient);
    newcomers[loggedIn].place->setProven(true, 7);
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

void tst_Admission::anOwnerPastItsCapLosesItsMostSilent_data()
{
    // Three places of user 7 (the first proven last of all, and silent the
    // longest) and one of user 8, all entered at 0; the second and third
    // had traffic at the times given (-1: none).
    QTest::addColumn<int>("maxPerOwner");
    QTest::addColumn<qint64>("secondAt");
    QTest::addColumn<qint64>("thirdAt");
    QTest::addColumn<int>("taken");
    QTest::newRow("the most silent goes") << 2 << 500LL << 300LL << 2;
    QTest::newRow("as silent, the oldest goes") << 2 << -1LL << -1LL << 1;
    QTest::newRow("within its cap") << 3 << 500LL << 300LL << -1;
    QTest::newRow("no cap") << 0 << 500LL << 300LL << -1;
}

// A user's places past its cap go as it proves another, never the one it
// has just proven, and never another user's.
void tst_Admission::anOwnerPastItsCapLosesItsMostSilent()
{
    QFETCH(int, maxPerOwner);
    QFETCH(qint64, secondAt);
    QFETCH(qint64, thirdAt);
    QFETCH(int, taken);

    m_now = 0;
    Admission::Bounds capped = bounds(8);
    capped.maxPerOwner = maxPerOwner;
    Admission admission(capped);
    admission.setClock([this] { return m_now; });
    Newcomers newcomers(admission);
    for (int i = 0; i < 4; ++i)
        QVERIFY(newcomers[newcomers.offer(kClient)].place);
    newcomers[3].place->setProven(true, 8);
    for (int i : {1, 2}) {
        newcomers[i].place->setProven(true, 7);
        const qint64 at = i == 1 ? secondAt : thirdAt;
        if (at >= 0) {
            m_now = at;
            newcomers[i].place->traffic(10);
        }
    }
    m_now = 1000;
    LogCapture capture;
    newcomers[0].place->setProven(true, 7);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(newcomers[i].taken, i == taken);
    QCOMPARE(capture.errorCount(QStringLiteral("test server: a user's connections over their cap, the one silent "
                                               "longest closed; user: 7 peer: \"10.0.0.9\"")),
             taken >= 0 ? 1 : 0);
    QCOMPARE(admission.places(), taken >= 0 ? 3 : 4);
    newcomers.closeTaken();
}

void tst_Admission::anOwnerAtItsCapWithEveryPlaceBusyIsRefused_data()
{
    // User 7 holds his cap of two places in the states given; a third place
    // is then proven for him (a download, a copy) or only charged to him (a
    // request naming his session on a connection that never logged in).
    QTest::addColumn<QStringList>("states");
    QTest::addColumn<bool>("chargeOnly");
    QTest::addColumn<int>("taken");
    QTest::newRow("both busy") << QStringList{"busy", "busy"} << false << -1;
    QTest::newRow("both busy, charged only") << QStringList{"busy", "busy"} << true << -1;
    // A connection gone while its copy runs still holds the copy.
    QTest::newRow("one gone with its work, one busy") << QStringList{"gone", "busy"} << false << -1;
    QTest::newRow("one idle") << QStringList{"busy", "idle"} << false << 1;
    QTest::newRow("one idle, charged only") << QStringList{"idle", "busy"} << true << 0;
}

// One user's busy work holds no more than his cap: past it, a place of his
// that may be closed goes; when none may, the new one is refused (and not
// counted), and nobody else's place is touched.
void tst_Admission::anOwnerAtItsCapWithEveryPlaceBusyIsRefused()
{
    QFETCH(QStringList, states);
    QFETCH(bool, chargeOnly);
    QFETCH(int, taken);

    m_now = 0;
    Admission::Bounds capped = bounds(8);
    capped.maxPerOwner = 2;
    Admission admission(capped);
    admission.setClock([this] { return m_now; });
    Newcomers newcomers(admission);
    for (const QString& state : states) {
        Admission::Place& place = *newcomers[newcomers.offer(kFlood)].place;
        QVERIFY(place.setProven(true, 7));
        place.setBusy(state != "idle");
        if (state == "gone")
            place.leaveWithWork();
    }
    const int other = newcomers.offer(kOther);
    QVERIFY(newcomers[other].place->setProven(true, 8));
    const int charged = newcomers.offer(kClient);
    Admission::Place& place = *newcomers[charged].place;
    place.setBusy(true);

    m_now = 1000;
    LogCapture capture;
    const bool kept = chargeOnly ? place.chargeTo(7) : place.setProven(true, 7);
    QCOMPARE(kept, taken >= 0);
    for (int i = 0; i <= charged; ++i)
        QCOMPARE(newcomers[i].taken, i == taken);
    QCOMPARE(capture.errorCount(QStringLiteral("test server refuses a request: its user's connections at their cap, "
                                               "each busy; user: 7 peer: \"10.0.0.9\"")),
             kept ? 0 : 1);
    // The refused one is not his: another of his once one of his has ended.
    if (!kept) {
        newcomers[0].place.reset();
        QVERIFY(newcomers[newcomers.offer(kOther)].place->setProven(true, 7));
    }
    newcomers.closeTaken();
}

void tst_Admission::theOwnerHoldingTheMostGivesUpHisLeastMoved_data()
{
    // Every place proven, entered at 0, of the owners given, each with
    // traffic at 1000 + 10 ms × its index, but the one given (-1: none) at
    // 500; the channel is full and takes no place for idling alone.
    QTest::addColumn<QList<int>>("owners");
    QTest::addColumn<int>("leastMoved");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<int>("taken");
    QTest::addColumn<QString>("outcome");
    const int few = Admission::kClientPlaces;
    const auto places = [](int owner, int count) {
        QList<int> owners;
        while (owners.size() < count)
            owners << owner;
        return owners;
    };
    QTest::newRow("past a client's few, his least moved goes")
        << places(7, few + 1) + places(8, 2) << 2 << false << 2 << "takes";
    QTest::newRow("another's least moved is not his")
        << places(7, few + 1) + places(8, 2) << few + 1 << false << 0 << "takes";
    QTest::newRow("of two past it, the one holding the most")
        << places(7, few + 1) + places(8, few + 2) << -1 << false << few + 1 << "takes";
    QTest::newRow("a client's few are kept") << places(7, few) + places(8, few) << 0 << false << -1 << "refused";
    QTest::newRow("his places all busy") << places(7, few + 1) + places(8, 2) << 0 << true << -1 << "waits";
}

// While no other place may be taken, an account holding more places than a
// client opens gives up the one it moves least: a few accounts cannot keep
// the channel by moving now and then, and a client with a few keeps them.
void tst_Admission::theOwnerHoldingTheMostGivesUpHisLeastMoved()
{
    QFETCH(QList<int>, owners);
    QFETCH(int, leastMoved);
    QFETCH(bool, busy);
    QFETCH(int, taken);
    QFETCH(QString, outcome);

    m_now = 0;
    Admission admission(bounds(owners.size()));
    admission.setClock([this] { return m_now; });
    Newcomers newcomers(admission);
    for (int owner : owners) {
        Admission::Place& place = *newcomers[newcomers.offer(kFlood)].place;
        QVERIFY(place.setProven(true, owner));
        place.setBusy(busy && owner == 7);
    }
    for (int i = 0; i < owners.size(); ++i) {
        m_now = i == leastMoved ? 500 : 1000 + 10 * i;
        newcomers[i].place->traffic(100);
    }
    m_now = 2000;
    LogCapture capture;
    const int next = newcomers.offer(kClient);
    for (int i = 0; i < owners.size(); ++i)
        QCOMPARE(newcomers[i].taken, i == taken);
    QCOMPARE(bool(newcomers[next].place), outcome == "takes");
    QCOMPARE(newcomers[next].refused, outcome == "refused");
    QCOMPARE(admission.waiting(), outcome == "waits" ? 1 : 0);
    if (outcome == "takes")
        QCOMPARE(capture.errorCount(QStringLiteral("test server full, the connection of the user holding the most "
                                                   "that moved least recently closed for a newcomer; user: %1 peer: "
                                                   "\"10.0.0.1\"")
                                        .arg(owners.at(taken))),
                 1);
    newcomers.closeTaken();
    admission.refuseWaiting();
}

void tst_Admission::anIdleProvenPlaceIsTakenForANewcomer_data()
{
    // Places entered at 0, each of an owner (0: unproven) and with traffic
    // at a time (-1: none); the newcomer comes at "now".
    QTest::addColumn<QList<int>>("owners");
    QTest::addColumn<QList<qint64>>("trafficAt");
    QTest::addColumn<int>("idleMs");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<int>("taken");
    QTest::addColumn<QString>("outcome");
    const QList<int> owners{7, 8, 7};
    const QList<qint64> silent{-1, -1, -1};
    QTest::newRow("the oldest of the owner holding the most")
        << owners << silent << 5000 << false << 6000LL << 0 << "takes";
    QTest::newRow("the others read and write") << owners << QList<qint64>{2000, -1, 2000} << 5000 << false << 6000LL
                                               << 1 << "takes";
    QTest::newRow("none idle yet") << owners << silent << 5000 << false << 4000LL << -1 << "waits";
    QTest::newRow("every one busy") << owners << silent << 5000 << true << 6000LL << -1 << "refused";
    QTest::newRow("idle ones kept") << owners << silent << 0 << false << 60000LL << -1 << "refused";
    QTest::newRow("an unproven one first") << QList<int>{7, 7, 0} << silent << 5000 << false << 6000LL << 2 << "takes";
}

// While no unproven place may be taken, a newcomer takes a proven place
// that has had no traffic for the channel's idle time.
void tst_Admission::anIdleProvenPlaceIsTakenForANewcomer()
{
    QFETCH(QList<int>, owners);
    QFETCH(QList<qint64>, trafficAt);
    QFETCH(int, idleMs);
    QFETCH(bool, busy);
    QFETCH(qint64, now);
    QFETCH(int, taken);
    QFETCH(QString, outcome);

    m_now = 0;
    Admission::Bounds idle = bounds(owners.size());
    idle.provenIdleMs = idleMs;
    Admission admission(idle);
    admission.setClock([this] { return m_now; });
    Newcomers newcomers(admission);
    for (int owner : owners) {
        const int index = newcomers.offer(kFlood);
        if (owner != 0)
            newcomers[index].place->setProven(true, owner);
        newcomers[index].place->setBusy(busy);
    }
    for (int i = 0; i < trafficAt.size(); ++i) {
        if (trafficAt.at(i) >= 0) {
            m_now = trafficAt.at(i);
            newcomers[i].place->traffic(100);
        }
    }
    m_now = now;
    LogCapture capture;
    const int next = newcomers.offer(kClient);
    for (int i = 0; i < owners.size(); ++i)
        QCOMPARE(newcomers[i].taken, i == taken);
    QCOMPARE(bool(newcomers[next].place), outcome == "takes");
    QCOMPARE(newcomers[next].refused, outcome == "refused");
    if (outcome == "takes" && owners.at(taken) != 0)
        QCOMPARE(capture.errorCount(QStringLiteral("test server full, a connection idle for 5000 ms closed for a "
                                                   "newcomer; user: %1 peer: \"10.0.0.1\"")
                                        .arg(owners.at(taken))),
                 1);
    newcomers.closeTaken();
    admission.refuseWaiting();
}

// Each time the one place ends, the next comes from the address with the
// fewest waiting among those not yet let in this turn, so a busy address
// gets one a turn however many it queued, and a quiet address goes before a
// flood however late it came.
void tst_Admission::waitingNewcomersAreLetInByTurnsOverAddresses()
{
    const QHostAddress kQuiet(QStringLiteral("10.0.0.3"));
    m_now = 0;
    Admission admission(bounds(1));
    admission.setClock([this] { return m_now; });
    Newcomers newcomers(admission);
    int holder = newcomers.offer(kClient);
    for (const QHostAddress& peer : {kFlood, kFlood, kFlood, kOther, kOther, kOther})
        newcomers.offer(peer);
    QCOMPARE(admission.waiting(), 6);

    const auto nextIn = [&] {
        holder = newcomers.nextIn(holder);
        return newcomers[holder].place->peer().toString();
    };
    QStringList order;
    order << nextIn() << nextIn();
    newcomers.offer(kQuiet);
    while (admission.waiting() > 0)
        order << nextIn();
    QCOMPARE(order, QStringList({"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.1", "10.0.0.2", "10.0.0.1",
                                 "10.0.0.2"}));
}

// Addresses of a flood, one connection each, reopened as soon as one is
// refused: each has as many waiting as a client, and its turn is as good.
// The client, whose connections are not turned away, goes first, even when
// it comes again in a turn where it was let in already, and when it opens
// a few at once.
void tst_Admission::aQuietAddressGoesBeforeAFloodOfOneEach_data()
{
    QTest::addColumn<int>("atOnce");
    QTest::newRow("one at a time") << 1;
    QTest::newRow("a client's few at once") << int(Admission::kClientPlaces);
}

void tst_Admission::aQuietAddressGoesBeforeAFloodOfOneEach()
{
    QFETCH(int, atOnce);
    m_now = 0;
    Admission admission(bounds(1));
    admission.setClock([this] { return m_now; });
    Newcomers newcomers(admission);
    int holder = newcomers.offer(kOther);
    QList<QHostAddress> flood;
    for (int i = 0; i < 4; ++i) {
        flood << QHostAddress(QStringLiteral("10.0.1.%1").arg(i));
        newcomers.offer(flood.last());
        newcomers.turnAway(flood.last(), 1, 100);
    }
    m_now = 500;
    for (int visit = 0; visit < 3; ++visit) {
        for (int i = 0; i < atOnce; ++i)
            newcomers.offer(kClient);
        for (int i = 0; i < atOnce; ++i) {
            holder = newcomers.nextIn(holder);
            QCOMPARE(newcomers[holder].place->peer(), kClient);
        }
    }
    holder = newcomers.nextIn(holder);
    QCOMPARE(newcomers[holder].place->peer(), flood.first());
    admission.refuseWaiting();
}

void tst_Admission::pastTheListOneOfTheBusiestIsRefused_data()
{
    // Waiting in the order offered; each address may have had others
    // turned away before. The newcomer comes last and takes the list one
    // past its size; refused: the index (in the order offered, the newcomer
    // last) of the one refused.
    QTest::addColumn<QStringList>("waiting");
    QTest::addColumn<QStringList>("turnedAwayBefore");
    QTest::addColumn<QString>("newcomer");
    QTest::addColumn<int>("refused");
    const QString f = QStringLiteral("10.0.0.1");
    const QString o = QStringLiteral("10.0.0.2");
    const QString q = QStringLiteral("10.0.0.3");
    // Past a client's few, the address with more waiting loses one.
    const QStringList five{f, f, f, f, f};
    const QStringList fiveOthers{o, o, o, o, o};
    QTest::newRow("the newest of the address with the most") << five + QStringList{o} << QStringList{} << q << 4;
    QTest::newRow("as many: the one turned away more lately") << five + fiveOthers << QStringList{f} << q << 4;
    QTest::newRow("as many, as busy: the one whose newest came last") << five + fiveOthers << QStringList{} << q << 9;
    QTest::newRow("one each: a flooder, not the quiet newcomer")
        << QStringList{f, o} << QStringList{f, f, f, o} << q << 0;
    // However often its address was turned away: what it holds counts.
    QTest::newRow("one each: the newcomer whatever its address had before")
        << QStringList{f, o} << QStringList{q, q, q, q} << q << 1;
    // A client opening a few connections at once is no flood of one each.
    QTest::newRow("a client's few against one each: a flooder")
        << QStringList{f, o, q} << QStringList{f, f, o} << q << 0;
    QTest::newRow("the newcomer of the address with the most")
        << QStringList{f, q, q, q, q, q} << QStringList{} << q << 6;
}

// Past the list's size one newcomer is refused, and its address's count
// goes with it.
void tst_Admission::pastTheListOneOfTheBusiestIsRefused()
{
    QFETCH(QStringList, waiting);
    QFETCH(QStringList, turnedAwayBefore);
    QFETCH(QString, newcomer);
    QFETCH(int, refused);

    m_now = 0;
    Admission admission(bounds(1));
    admission.setClock([this] { return m_now; });
    admission.setMaxWaiting(waiting.size());
    Newcomers newcomers(admission);
    newcomers.offer(kClient);
    for (const QString& peer : turnedAwayBefore)
        newcomers.turnAway(QHostAddress(peer), 1, 100);
    QList<int> offered;
    for (const QString& peer : waiting)
        offered << newcomers.offer(QHostAddress(peer));
    const QHostAddress refusedPeer(refused < waiting.size() ? waiting.at(refused) : newcomer);
    const int before = admission.countOf(refusedPeer);
    LogCapture capture;
    offered << newcomers.offer(QHostAddress(newcomer));
    for (int i = 0; i < offered.size(); ++i)
        QCOMPARE(newcomers[offered.at(i)].refused, i == refused);
    QCOMPARE(admission.waiting(), waiting.size());
    QCOMPARE(admission.countOf(refusedPeer), refusedPeer == QHostAddress(newcomer) ? before : before - 1);
    // The lines are paced: those of the refusals before take this one's.
    if (turnedAwayBefore.isEmpty())
        QCOMPARE(capture.errorCount(QStringLiteral("test server refuses a connection: too many waiting; peer: \"%1\"")
                                        .arg(refusedPeer.toString())),
                 1);
    admission.refuseWaiting();
}

void tst_Admission::newcomersThatHaveSpokenGoFirst_data()
{
    // Waiting in the order offered (spoken: the indices whose first bytes
    // came with them), each address may have had others turned away
    // before; order: the addresses let in, one at a time.
    QTest::addColumn<QStringList>("turnedAwayBefore");
    QTest::addColumn<QStringList>("waiting");
    QTest::addColumn<QList<int>>("spoken");
    QTest::addColumn<QStringList>("order");
    const QString a = QStringLiteral("10.0.1.1");
    const QString b = QStringLiteral("10.0.1.2");
    const QString f = QStringLiteral("10.0.0.1");
    const QString q = QStringLiteral("10.0.0.3");
    // Addresses that never repeat: only how each behaves tells them apart.
    QTest::newRow("one that has spoken before silent ones come first")
        << QStringList{} << QStringList{a, b, q} << QList<int>{2} << QStringList{q, a, b};
    QTest::newRow("however busy its address") << QStringList{} << QStringList{a, q, q, q, q, q}
                                              << QList<int>{1, 2, 3, 4, 5} << QStringList{q, q, q, q, q, a};
    // A client whose connections were refused once or twice ranks as one
    // never seen, not behind a flood of addresses never seen.
    QTest::newRow("a client turned away twice, among others that have spoken")
        << QStringList{q, q} << QStringList{q, a, b} << QList<int>{0, 1, 2} << QStringList{q, a, b};
    // A flood's address that reopens at once is turned away more than a
    // client ever is.
    QTest::newRow("an address turned away many times, among others that have spoken")
        << QStringList{f, f, f, f, f, f, f, f} << QStringList{f, a} << QList<int>{0, 1} << QStringList{a, f};
}

void tst_Admission::newcomersThatHaveSpokenGoFirst()
{
    QFETCH(QStringList, turnedAwayBefore);
    QFETCH(QStringList, waiting);
    QFETCH(QList<int>, spoken);
    QFETCH(QStringList, order);

    m_now = 0;
    Admission admission(bounds(1));
    admission.setClock([this] { return m_now; });
    Newcomers newcomers(admission);
    int holder = newcomers.offer(kClient);
    for (const QString& peer : turnedAwayBefore)
        newcomers.turnAway(QHostAddress(peer), 1, 100);
    for (int i = 0; i < waiting.size(); ++i)
        newcomers.offer(QHostAddress(waiting.at(i)), spoken.contains(i));
    QStringList letIn;
    while (admission.waiting() > 0) {
        holder = newcomers.nextIn(holder);
        letIn << newcomers[holder].place->peer().toString();
    }
    QCOMPARE(letIn, order);
}

void tst_Admission::pastTheListOneThatHasNotSpokenIsRefused_data()
{
    // The list holds those waiting, offered at 0; then each arrival comes
    // 10 ms after the one before and takes the list one past its size.
    // Indices count the waiting, then the arrivals: spoken, the ones whose
    // first bytes come as soon as they are offered; refused, those refused.
    QTest::addColumn<QStringList>("waiting");
    QTest::addColumn<QStringList>("arrivals");
    QTest::addColumn<QList<int>>("spoken");
    QTest::addColumn<QStringList>("turnedAwayBefore");
    QTest::addColumn<QList<int>>("refused");
    const QString o = QStringLiteral("10.0.0.2");
    const QString q = QStringLiteral("10.0.0.3");
    QStringList flood;
    for (int i = 1; i <= 8; ++i)
        flood << QStringLiteral("10.0.1.%1").arg(i);
    const QStringList firstFour(flood.mid(0, 4));
    const QStringList fiveOthers{o, o, o, o, o};
    QTest::newRow("one that has spoken is kept, however busy its address")
        << fiveOthers + QStringList{flood.at(0)} << QStringList{q} << QList<int>{0, 1, 2, 3, 4} << QStringList{}
        << QList<int>{5};
    // The newcomer from a quiet address outlasts the flood's arrivals: those
    // silent longer go first, so it has time to speak.
    QTest::newRow("the one silent the longest")
        << firstFour << QStringList{q, flood.at(4), flood.at(5)} << QList<int>{} << QStringList{}
        << QList<int>{3, 2, 1};
    QTest::newRow("a client turned away twice, not before addresses never seen")
        << firstFour << QStringList{q, flood.at(4)} << QList<int>{} << QStringList{q, q} << QList<int>{3, 2};
    QTest::newRow("once it has spoken, never while one that has not waits")
        << firstFour << QStringList{q} + flood.mid(4, 4) << QList<int>{4} << QStringList{}
        << QList<int>{3, 2, 1, 0, 5};
    // Every one there has spoken: the newcomer just come is spared as
    // before, and the busiest address loses its newest.
    QTest::newRow("all of them have spoken")
        << fiveOthers + QStringList{flood.at(0)} << QStringList{q} << QList<int>{0, 1, 2, 3, 4, 5} << QStringList{}
        << QList<int>{4};
}

void tst_Admission::pastTheListOneThatHasNotSpokenIsRefused()
{
    QFETCH(QStringList, waiting);
    QFETCH(QStringList, arrivals);
    QFETCH(QList<int>, spoken);
    QFETCH(QStringList, turnedAwayBefore);
    QFETCH(QList<int>, refused);

    m_now = 0;
    Admission admission(bounds(1));
    admission.setClock([this] { return m_now; });
    admission.setMaxWaiting(waiting.size());
    Newcomers newcomers(admission);
    newcomers.offer(kClient);
    for (const QString& peer : turnedAwayBefore)
        newcomers.turnAway(QHostAddress(peer), 1, 100);
    QList<int> offered;
    for (const QString& peer : waiting)
        offered << newcomers.offer(QHostAddress(peer), spoken.contains(offered.size()));
    QList<int> refusedInOrder;
    const auto noteRefused = [&] {
        for (int i = 0; i < offered.size(); ++i) {
            if (newcomers[offered.at(i)].refused && !refusedInOrder.contains(i))
                refusedInOrder << i;
        }
    };
    for (const QString& peer : arrivals) {
        m_now += 10;
        const int index = newcomers.offer(QHostAddress(peer));
        offered << index;
        noteRefused();
        if (spoken.contains(offered.size() - 1) && !newcomers[index].refused)
            newcomers.speak(index);
    }
    QCOMPARE(refusedInOrder, refused);
    QCOMPARE(admission.waiting(), waiting.size());
    admission.refuseWaiting();
}

void tst_Admission::aMovingTransferIsNeverTaken_data()
{
    // User 7's transfers hold every place but those of the unproven ones,
    // which came half a second before the newcomer; each transfer "moving"
    // (64 KiB every tenth of a second), "trickling" (1 KiB a second) or
    // "stalled" (moving until three seconds before). The newcomer comes at
    // 5 s; taken: the index of the transfer taken (-1: none).
    QTest::addColumn<QStringList>("transfers");
    QTest::addColumn<int>("young");
    QTest::addColumn<int>("taken");
    const QString m = QStringLiteral("moving");
    QTest::newRow("all moving") << QStringList{m, m, m, m, m} << 0 << -1;
    QTest::newRow("the trickling one goes") << QStringList{m, m, QStringLiteral("trickling"), m, m} << 0 << 2;
    QTest::newRow("the stalled one goes") << QStringList{m, m, m, QStringLiteral("stalled"), m} << 0 << 3;
    // A flood's places still within their grace leave a user's running
    // transfers to him; one that has stopped is no running work.
    QTest::newRow("unproven places within their grace, all moving") << QStringList{m, m, m, m, m} << 2 << -1;
    QTest::newRow("unproven places within their grace, one stalled")
        << QStringList{m, m, m, m, QStringLiteral("stalled")} << 2 << 4;
}

// Of transfers at full speed one has always moved least recently, by a
// moment: moving is measured, and only one that has stopped or trickles is
// taken; while none may be taken the newcomer waits.
void tst_Admission::aMovingTransferIsNeverTaken()
{
    QFETCH(QStringList, transfers);
    QFETCH(int, young);
    QFETCH(int, taken);

    m_now = 0;
    Admission admission(bounds(transfers.size() + young));
    admission.setClock([this] { return m_now; });
    Newcomers newcomers(admission);
    for (int i = 0; i < transfers.size(); ++i)
        QVERIFY(newcomers[newcomers.offer(kOther)].place->setProven(true, 7));
    for (m_now = 0; m_now < 5000; m_now += 100) {
        if (m_now == 4500) {
            for (int i = 0; i < young; ++i)
                QVERIFY(newcomers[newcomers.offer(kFlood)].place);
        }
        for (int i = 0; i < transfers.size(); ++i) {
            const QString& state = transfers.at(i);
            if (state == "moving" || (state == "stalled" && m_now < 2000))
                newcomers[i].place->transferred(64 * 1024);
            else if (state == "trickling" && m_now % 1000 == 0)
                newcomers[i].place->transferred(1024);
        }
    }
    LogCapture capture;
    const int next = newcomers.offer(kClient);
    for (int i = 0; i < transfers.size(); ++i)
        QCOMPARE(newcomers[i].taken, i == taken);
    QCOMPARE(bool(newcomers[next].place), taken >= 0);
    QCOMPARE(admission.waiting(), taken >= 0 ? 0 : 1);
    QCOMPARE(capture.errorCount(QStringLiteral("closed for a newcomer")), taken >= 0 ? 1 : 0);
    newcomers.closeTaken();
    admission.refuseWaiting();
}

void tst_Admission::updateDownloadsHoldingEveryPlaceGiveOneUp_data()
{
    // Transfers without a session (update downloads), three from one
    // address and one from another, each pulled at 10 KiB a second from 0;
    // beside them "young" silent places entered half a second before the
    // newcomer. The newcomer comes "at" ms; taken: the index of the
    // transfer taken (-1: none).
    QTest::addColumn<qint64>("at");
    QTest::addColumn<int>("young");
    QTest::addColumn<int>("taken");
    const qint64 past = Admission::kUnprovenTransferMs + 1000;
    QTest::newRow("they hold every place, past the minutes of an update") << past << 0 << 0;
    QTest::newRow("they hold every place, within the minutes of an update")
        << Admission::kUnprovenTransferMs - 1000 << 0 << -1;
    QTest::newRow("silent places within their grace beside them") << past << 1 << -1;
}

// Their client sets their pace, so slow ones could hold a channel for hours:
// once they hold every place, have had the minutes an update takes, and
// nothing else may be taken or waited for, the oldest of the address
// holding the most goes.
void tst_Admission::updateDownloadsHoldingEveryPlaceGiveOneUp()
{
    QFETCH(qint64, at);
    QFETCH(int, young);
    QFETCH(int, taken);

    const QList<QHostAddress> peers{kFlood, kFlood, kFlood, kOther};
    m_now = 0;
    Admission admission(bounds(peers.size() + young));
    admission.setClock([this] { return m_now; });
    Newcomers newcomers(admission);
    for (const QHostAddress& peer : peers)
        QVERIFY(newcomers[newcomers.offer(peer)].place);
    for (m_now = 0; m_now < at; m_now += 100) {
        if (m_now == at - 500) {
            for (int i = 0; i < young; ++i)
                QVERIFY(newcomers[newcomers.offer(kOther)].place);
        }
        for (int i = 0; i < peers.size(); ++i)
            newcomers[i].place->transferred(1024);
    }
    const int next = newcomers.offer(kClient);
    for (int i = 0; i < peers.size(); ++i)
        QCOMPARE(newcomers[i].taken, i == taken);
    QCOMPARE(bool(newcomers[next].place), taken >= 0);
    QCOMPARE(admission.waiting(), taken >= 0 ? 0 : 1);
    newcomers.closeTaken();
    admission.refuseWaiting();
}

void tst_Admission::aPeerPastItsShareIsRefusedAtOnce()
{
    Admission admission(bounds(10, 2));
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

// Newcomers waiting for a place count as their address's connections: a
// flood cannot queue more than it could hold.
void tst_Admission::waitingNewcomersCountForTheirAddress()
{
    Admission admission(bounds(1, 2));
    Newcomers newcomers(admission);
    newcomers.offer(kOther);
    const int first = newcomers.offer(kFlood);
    newcomers.offer(kFlood);
    QCOMPARE(admission.waiting(), 2);
    const int third = newcomers.offer(kFlood);
    QVERIFY(newcomers[third].refused);
    QVERIFY(!newcomers[first].refused);
    QCOMPARE(admission.countOf(kFlood), 2);
    admission.refuseWaiting();
    QCOMPARE(admission.countOf(kFlood), 0);
}

// A connection that has gone while its work runs frees its place, not its
// address's count, until the work is done.
void tst_Admission::aGonePlaceIsFreeButStillCounted()
{
    Admission admission(bounds(1, 1));
    Newcomers newcomers(admission);
    const int gone = newcomers.offer(kFlood);
    newcomers[gone].place->setProven(true, 7);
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
    Admission admission(bounds(1));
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
