// Who gets a place on a channel, and whose place a newcomer takes: the
// admission alone, with a clock the test moves.
#include "Transfer/admission.h"
#include "Transfer/openfiles.h"

#include "logcapture.h"
#include "pacedoutput.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

const QHostAddress kFlood(QStringLiteral("10.0.0.1"));
const QHostAddress kOther(QStringLiteral("10.0.0.2"));
const QHostAddress kClient(QStringLiteral("10.0.0.9"));

using Evidence = Admission::Evidence;
const Evidence N = Evidence::Nothing;
const Evidence P = Evidence::Part;
const Evidence W = Evidence::Whole;

// Newcomers offered to an admission, with what became of each.
class Newcomers
{
public:
    struct Newcomer
    {
        std::shared_ptr<Admission::Place> place;
        bool refused = false;
        bool taken = false;
        // What its socket holds, as the channel's probe would find it.
        Evidence shown = N;
        // The account its login names, as the turn probe reads it.
        QByteArray account;
    };

    explicit Newcomers(Admission& admission)
        : m_admission(admission)
    {
        m_admission.setProbe([](const void* key) { return static_cast<const Newcomer*>(key)->shown; });
    }

    // Offers one more, having sent what shown says with its connection,
    // made connectedMs before (by default it has had its moment to speak:
    // what it has sent ranks it at once); its index.
    int offer(const QHostAddress& peer, Evidence shown = N, const char* crowded = nullptr,
              qint64 connectedMs = Admission::kFirstBytesMs)
    {
        const int index = int(m_newcomers.size());
        m_newcomers.push_back(std::make_unique<Newcomer>());
        Newcomer* newcomer = m_newcomers.back().get();
        newcomer->shown = shown;
        newcomer->account = m_nextAccount;
        m_nextAccount.clear();
        m_admission.offer(
            peer, newcomer,
            [newcomer](std::shared_ptr<Admission::Place> place) {
                newcomer->place = std::move(place);
                newcomer->place->setTake([newcomer] { newcomer->taken = true; });
            },
            [newcomer] { newcomer->refused = true; },
            crowded, connectedMs);
        return index;
    }
    // A whole login of account, sent with its connection; its index.
    int offerLogin(const QHostAddress& peer, const QByteArray& account)
    {
        m_nextAccount = account;
        return offer(peer, W);
    }
    // Logins wait in their accounts' turns, as on the command channel.
    void turnByAccount()
    {
        m_admission.setTurnProbe([](const void* key) {
            const QByteArray& account = static_cast<const Newcomer*>(key)->account;
            return account.isEmpty() ? QHostAddress() : Admission::turnOf(account);
        });
    }

    // The one at index, waiting, has sent more; heard by the channel or not.
    void show(int index, Evidence shown, bool heard = true)
    {
        m_newcomers.at(size_t(index))->shown = shown;
        if (heard)
            m_admission.look(m_newcomers.at(size_t(index)).get());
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
    QByteArray m_nextAccount;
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

Q_DECLARE_METATYPE(Admission::Evidence)

class tst_Admission : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void whatAPlaceHasShownDecidesWhoTakesIt_data();
    void whatAPlaceHasShownDecidesWhoTakesIt();
    void aSpeakingFloodLetsAWholeRequestInAtOnce();
    void shortOfDescriptorsTheLowestWaitingGoes_data();
    void shortOfDescriptorsTheLowestWaitingGoes();
    void theBusiestAddressLosesItsLongestHeld();
    void unprovenPlacesHoldTheirShareOnly();
    void anOwnerPastItsCapLosesItsMostSilent_data();
    void anOwnerPastItsCapLosesItsMostSilent();
    void anOwnerAtItsCapWithEveryPlaceBusyIsRefused_data();
    void anOwnerAtItsCapWithEveryPlaceBusyIsRefused();
    void theOwnerHoldingTheMostGivesUpHisLeastMoved_data();
    void theOwnerHoldingTheMostGivesUpHisLeastMoved();
    void anIdleProvenPlaceIsTakenForANewcomer_data();
    void anIdleProvenPlaceIsTakenForANewcomer();
    void theHighestRankGoesFirstThenTurnsOverAddresses_data();
    void theHighestRankGoesFirstThenTurnsOverAddresses();
    void wholeLoginsTakeTurnsByAccount_data();
    void wholeLoginsTakeTurnsByAccount();
    void pastTheListTheLowestRankIsRefused_data();
    void pastTheListTheLowestRankIsRefused();
    void aNewcomerOutlastsAFloodUntilItSpeaks_data();
    void aNewcomerOutlastsAFloodUntilItSpeaks();
    void aNewcomerIsRankedOnceItHasHadItsMoment_data();
    void aNewcomerIsRankedOnceItHasHadItsMoment();
    void aQuietLoginOutlastsAFloodsLoginsPastTheList();
    void withNoDescriptorForOneMoreArrivalsWait_data();
    void withNoDescriptorForOneMoreArrivalsWait();
    void aListLoweredRefusesTheLowestAtOnce();
    void aListLoweredTakesWholeRequestsTooUntilItFits();
    void placesLoweredLetTheLowestGoAtOnce_data();
    void placesLoweredLetTheLowestGoAtOnce();
    void aMovingTransferIsNeverTaken_data();
    void aMovingTransferIsNeverTaken();
    void aTransferKeepsItsPlaceWhileItsNextPartIsDue_data();
    void aTransferKeepsItsPlaceWhileItsNextPartIsDue();
    void aUsersFreshUploadOutlastsAFloodsFirstSecond_data();
    void aUsersFreshUploadOutlastsAFloodsFirstSecond();
    void updateDownloadsHoldingEveryPlaceGiveOneUp_data();
    void updateDownloadsHoldingEveryPlaceGiveOneUp();
    void aPeerPastItsShareIsRefusedAtOnce();
    void waitingNewcomersCountForTheirAddress();
    void aGonePlaceIsFreeButStillCounted();
    void aWaitingNewcomerEntersWhenAPlaceEnds();
    void underALoweredFitEachWaitingNewcomerHasAPlaceTaken();

private:
    qint64 m_now = 0;
};

// The lines' pacing is the process's: each test starts with none paced.
void tst_Admission::init()
{
    PacedOutput::setClock(nullptr);
}

void tst_Admission::whatAPlaceHasShownDecidesWhoTakesIt_data()
{
    // The one place entered at 0, having sent "entered" with its
    // connection; the newcomer, having sent "shown", comes at "now".
    // Traffic: the times (ms) at which "chunk" bytes came; answered: the
    // times at which a whole request of it was handled and answered (not a
    // login: it stays unproven).
    QTest::addColumn<Evidence>("entered");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<QList<qint64>>("trafficAt");
    QTest::addColumn<qint64>("chunk");
    QTest::addColumn<QList<qint64>>("answeredAt");
    QTest::addColumn<bool>("proven");
    QTest::addColumn<bool>("busy");
    // The bytes are a transfer's (a download's chunks), not requests.
    QTest::addColumn<bool>("transfer");
    QTest::addColumn<Evidence>("shown");
    QTest::addColumn<QString>("outcome");
    const QList<qint64> none;
    // Nothing is closed for a newcomer that has shown as little.
    QTest::newRow("silent, for a silent newcomer")
        << N << 9000LL << none << 1LL << none << false << false << false << N << "waits";
    QTest::newRow("silent a second, for part of a request")
        << N << 1000LL << none << 1LL << none << false << false << false << P << "takes";
    QTest::newRow("silent less than a second") << N << 900LL << none << 1LL << none << false << false << false << W
                                               << "waits";
    QTest::newRow("one byte, for part of a request")
        << N << 2500LL << QList<qint64>{100} << 1LL << none << false << false << false << P << "waits";
    QTest::newRow("one byte, within its grace")
        << N << 1500LL << QList<qint64>{100} << 1LL << none << false << false << false << W << "waits";
    QTest::newRow("one byte, past its grace")
        << N << 2500LL << QList<qint64>{100} << 1LL << none << false << false << false << W << "takes";
    // Timed from its entry, not from its first byte.
    QTest::newRow("first byte late in its grace")
        << N << 2500LL << QList<qint64>{2400} << 1LL << none << false << false << false << W << "takes";
    QTest::newRow("a byte every half second")
        << N << 6000LL << every(500, 0, 6000) << 1LL << none << false << false << false << W << "takes";
    QTest::newRow("a large request at a good rate")
        << N << 6000LL << QList<qint64>{0, 1000, 2000, 3000, 4000, 5000, 5900} << 200000LL << none << false << false
        << false << W << "waits";
    QTest::newRow("just above the modest rate, for a minute")
        << N << 60000LL << every(1000, 0, 60000) << 66LL * 1024 << none << false << false << false << W << "waits";
    QTest::newRow("just below the modest rate, for a minute")
        << N << 60000LL << every(1000, 0, 60000) << 60LL * 1024 << none << false << false << false << W << "takes";
    // A whole request answered that proved nothing goes at once to a
    // newcomer that has sent a whole one, whatever follows it at any rate;
    // not to one that has shown less.
    QTest::newRow("a refused login, for a whole request")
        << N << 150LL << QList<qint64>{100} << 300LL << QList<qint64>{100} << false << false << false << W
        << "takes";
    QTest::newRow("a refused login, for part of a request")
        << N << 9000LL << QList<qint64>{100} << 300LL << QList<qint64>{100} << false << false << false << P
        << "waits";
    QTest::newRow("whole requests at 80 KiB/s")
        << N << 1900LL << every(100, 0, 1900) << 8LL * 1024 << every(100, 0, 1900) << false << false << false << W
        << "takes";
    QTest::newRow("a first request still arriving at 80 KiB/s")
        << N << 6000LL << every(100, 0, 6000) << 8LL * 1024 << none << false << false << false << W << "waits";
    QTest::newRow("its request being handled")
        << N << 9000LL << QList<qint64>{100} << 1LL << none << false << true << false << W << "waits";
    // Its thread has not read it yet.
    QTest::newRow("its request came with its connection")
        << W << 9000LL << none << 1LL << none << false << false << false << W << "waits";
    QTest::newRow("its request came with its connection, answered")
        << W << 9000LL << none << 1LL << QList<qint64>{100} << false << false << false << W << "takes";
    QTest::newRow("part of its request came with its connection")
        << P << 2500LL << none << 1LL << none << false << false << false << W << "takes";
    QTest::newRow("logged in") << N << 9000LL << none << 1LL << none << true << false << false << W << "refused";
    // A download without a session (a client update): its opening frame
    // proved nothing, yet it keeps its place while its file moves.
    QTest::newRow("a download without a session, moving")
        << N << 6000LL << every(100, 0, 6000) << 64LL * 1024 << QList<qint64>{0} << false << false << true << W
        << "waits";
    QTest::newRow("a download without a session, trickling")
        << N << 6000LL << every(1000, 0, 6000) << 2LL * 1024 << QList<qint64>{0} << false << false << true << W
        << "takes";
    QTest::newRow("a download without a session, stopped")
        << N << 6000LL << every(100, 0, 3000) << 64LL * 1024 << QList<qint64>{0} << false << false << true << W
        << "takes";
}

void tst_Admission::whatAPlaceHasShownDecidesWhoTakesIt()
{
    QFETCH(Evidence, entered);
    QFETCH(qint64, now);
    QFETCH(QList<qint64>, trafficAt);
    QFETCH(qint64, chunk);
    QFETCH(QList<qint64>, answeredAt);
    QFETCH(bool, proven);
    QFETCH(bool, busy);
    QFETCH(bool, transfer);
    QFETCH(Evidence, shown);
    QFETCH(QString, outcome);

    m_now = 0;
    Admission admission(bounds(1));
    admission.setClock([this] { return m_now; });
    Newcomers newcomers(admission);
    const int first = newcomers.offer(kFlood, entered);
    QVERIFY(newcomers[first].place);
    Admission::Place& place = *newcomers[first].place;
    QList<qint64> times = trafficAt + answeredAt;
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    for (qint64 at : times) {
        m_now = at;
        if (trafficAt.contains(at)) {
            if (transfer)
                place.transferred(chunk);
            else
                place.traffic(chunk);
        }
        if (answeredAt.contains(at)) {
            place.requestCame();
            place.setBusy(true);
            place.requestAnswered();
            place.setBusy(false);
        }
    }
    place.setProven(proven, proven ? 7 : 0);
    place.setBusy(busy);

    m_now = now;
    LogCapture capture;
    const int next = newcomers.offer(kClient, shown);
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

// Logins of unknown names, each sent whole with its connection and refused
// at once, hold every place and fill the list with more of the same in
// part: a client's login sent whole takes a refused one's place at once,
// however young, and the list makes room for it from the flood's least.
void tst_Admission::aSpeakingFloodLetsAWholeRequestInAtOnce()
{
    m_now = 0;
    Admission admission(bounds(3));
    admission.setClock([this] { return m_now; });
    admission.setMaxWaiting(3);
    Newcomers newcomers(admission);
    QList<int> places;
    for (int i = 0; i < 3; ++i) {
        places << newcomers.offer(QHostAddress(QStringLiteral("10.0.1.%1").arg(i)), W);
        Admission::Place& place = *newcomers[places.last()].place;
        place.traffic(300);
        place.requestAnswered();
    }
    QList<int> waiting;
    for (int i = 0; i < 3; ++i)
        waiting << newcomers.offer(QHostAddress(QStringLiteral("10.0.2.%1").arg(i)), P);
    QCOMPARE(admission.waiting(), 3);
    m_now = 100;
    const int client = newcomers.offer(kClient, W);
    QVERIFY(newcomers[client].place);
    QCOMPARE(newcomers[places.first()].taken, true);
    QCOMPARE(newcomers[waiting.first()].refused, false);
    QCOMPARE(admission.waiting(), 3);
    newcomers.closeTaken();
    admission.refuseWaiting();
}

// Near the open-files limit a newcomer's arrival costs one waiting newcomer
// its descriptor: the lowest by the order, never a whole request for one
// that has shown less, nor a turn's only whole request: a quiet client's
// request is never closed unread for a flood's.
void tst_Admission::shortOfDescriptorsTheLowestWaitingGoes_data()
{
    // "waiting" newcomers of one address have shown waitingShown; the
    // arrival comes from another. waitingRefused: that address's oldest.
    QTest::addColumn<Evidence>("waitingShown");
    QTest::addColumn<int>("waiting");
    QTest::addColumn<Evidence>("arrivingShown");
    QTest::addColumn<bool>("waitingRefused");
    QTest::addColumn<bool>("arrivingRefused");

    QTest::newRow("a silent one waits, a request comes") << N << 1 << W << true << false;
    QTest::newRow("a request waits, a silent one comes") << W << 1 << N << false << true;
    // Before, the arrival was refused: a quiet login, for a flood's.
    QTest::newRow("a request waits, another comes: both wait") << W << 1 << W << false << false;
    QTest::newRow("two requests of one address wait, another comes: that address gives way")
        << W << 2 << W << true << false;
}

void tst_Admission::shortOfDescriptorsTheLowestWaitingGoes()
{
    QFETCH(Evidence, waitingShown);
    QFETCH(int, waiting);
    QFETCH(Evidence, arrivingShown);
    QFETCH(bool, waitingRefused);
    QFETCH(bool, arrivingRefused);

    m_now = 0;
    Admission admission(bounds(1));
    admission.setClock([this] { return m_now; });
    Newcomers newcomers(admission);
    const int held = newcomers.offer(kOther, W);
    QVERIFY(newcomers[held].place);
    QList<int> waitingOnes;
    for (int i = 0; i < waiting; ++i)
        waitingOnes << newcomers.offer(QHostAddress(QStringLiteral("10.0.2.1")), waitingShown);
    const int arriving = newcomers.offer(kClient, arrivingShown, "too many open files;");
    QCOMPARE(newcomers[waitingOnes.first()].refused, waitingRefused);
    for (int i = 1; i < waitingOnes.size(); ++i)
        QVERIFY(!newcomers[waitingOnes.at(i)].refused);
    QCOMPARE(newcomers[arriving].refused, arrivingRefused);
    QCOMPARE(admission.waiting(), waiting + 1 - (waitingRefused ? 1 : 0) - (arrivingRefused ? 1 : 0));
    admission.refuseWaiting();
}

// A flood spread over addresses cannot take each newcomer's turn: the
// address that holds the most takeable places of the lowest rank gives up
// the one it has held longest, even when another address holds an older
// one.
void tst_Admission::theBusiestAddressLosesItsLongestHeld()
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
    const int client = newcomers.offer(kClient, P);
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
    const int seventh = newcomers.offer(kFlood, P);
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
    // 500; the channel is full and takes no place for idling alone. Fresh:
    // that one's request (an upload's opening frame) has come and its
    // transfer has not begun to move. The newcomer has shown what "shown"
    // says.
    QTest::addColumn<QList<int>>("owners");
    QTest::addColumn<int>("leastMoved");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("fresh");
    QTest::addColumn<Evidence>("shown");
    QTest::addColumn<int>("taken");
    QTest::addColumn<QString>("outcome");
    const int few = Admission::kClientPlaces;
    const auto places = [](int owner, int count) {
        QList<int> owners;
        while (owners.size() < count)
            owners << owner;
        return owners;
    };
    const QList<int> sixOfHis = places(7, few + 2);
    QTest::newRow("past a client's few, his least moved goes")
        << places(7, few + 1) + places(8, 2) << 2 << false << false << P << 2 << "takes";
    QTest::newRow("another's least moved is not his")
        << places(7, few + 1) + places(8, 2) << few + 1 << false << false << P << 0 << "takes";
    QTest::newRow("of two past it, the one holding the most")
        << places(7, few + 1) + places(8, few + 2) << -1 << false << false << P << few + 1 << "takes";
    QTest::newRow("a client's few are kept") << places(7, few) + places(8, few) << 0 << false << false << W << -1
                                             << "refused";
    QTest::newRow("his places all busy") << places(7, few + 1) + places(8, 2) << 0 << true << false << P << -1
                                         << "waits";
    // A user's place never goes to a newcomer that has sent nothing; it
    // waits, as it may yet send its request.
    QTest::newRow("for a newcomer that has sent nothing")
        << places(7, few + 1) << 2 << false << false << N << -1 << "waits";
    // His uploads on connections of their own: the one just opened waits
    // for its bytes to flow, and only a whole request takes it.
    QTest::newRow("a fresh upload, for a newcomer that has sent nothing")
        << sixOfHis << 2 << false << true << N << -1 << "waits";
    QTest::newRow("a fresh upload, another of his for part of a request")
        << sixOfHis << 2 << false << true << P << 0 << "takes";
    QTest::newRow("a fresh upload, for a whole request") << sixOfHis << 2 << false << true << W << 2 << "takes";
}

// While no other place may be taken, an account holding more places than a
// client opens gives up the one it moves least: a few accounts cannot keep
// the channel by moving now and then, and a client with a few keeps them.
void tst_Admission::theOwnerHoldingTheMostGivesUpHisLeastMoved()
{
    QFETCH(QList<int>, owners);
    QFETCH(int, leastMoved);
    QFETCH(bool, busy);
    QFETCH(bool, fresh);
    QFETCH(Evidence, shown);
    QFETCH(int, taken);
    QFETCH(QString, outcome);

    m_now = 0;
    Admission admission(bounds(owners.size()));
    admission.setClock([this] { return m_now; });
    Newcomers newcomers(admission);
    for (int owner : owners) {
        const int index = newcomers.offer(kFlood);
        Admission::Place& place = *newcomers[index].place;
        const bool isFresh = fresh && index == leastMoved;
        if (isFresh)
            place.requestCame();
        QVERIFY(place.setProven(true, owner));
        place.setBusy(busy && owner == 7);
        if (isFresh)
            place.requestAnswered();
    }
    for (int i = 0; i < owners.size(); ++i) {
        m_now = i == leastMoved ? 500 : 1000 + 10 * i;
        if (!(fresh && i == leastMoved))
            newcomers[i].place->traffic(100);
    }
    m_now = 2000;
    LogCapture capture;
    const int next = newcomers.offer(kClient, shown);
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
    const int next = newcomers.offer(kClient, P);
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

void tst_Admission::theHighestRankGoesFirstThenTurnsOverAddresses_data()
{
    // Waiting in the order offered, each having shown what its rank says;
    // then one more comes once "late" have been let in. order: the
    // addresses let in, one at a time, as the one place ends each time.
    QTest::addColumn<QStringList>("waiting");
    QTest::addColumn<QList<Evidence>>("ranks");
    QTest::addColumn<int>("late");
    QTest::addColumn<QString>("lateOne");
    QTest::addColumn<QStringList>("order");
    const QString a = QStringLiteral("10.0.1.1");
    const QString b = QStringLiteral("10.0.1.2");
    const QString f = QStringLiteral("10.0.0.1");
    const QString o = QStringLiteral("10.0.0.2");
    const QString q = QStringLiteral("10.0.0.3");
    // Addresses that never repeat: only what each has sent tells them apart.
    QTest::newRow("a whole request before part of one, before nothing")
        << QStringList{a, q, b} << QList<Evidence>{N, P, W} << -1 << QString() << QStringList{b, q, a};
    QTest::newRow("however busy its address") << QStringList{a, q, q, q, q, q} << QList<Evidence>{N, W, W, W, W, W}
                                              << -1 << QString() << QStringList{q, q, q, q, q, a};
    // Within a rank each address once a turn, its oldest first: a quiet
    // address that comes late waits one turn at most.
    QTest::newRow("by turns over addresses")
        << QStringList{f, f, f, o, o, o} << QList<Evidence>{N, N, N, N, N, N} << 2 << q
        << QStringList{f, o, f, o, q, f, o};
}

void tst_Admission::theHighestRankGoesFirstThenTurnsOverAddresses()
{
    QFETCH(QStringList, waiting);
    QFETCH(QList<Evidence>, ranks);
    QFETCH(int, late);
    QFETCH(QString, lateOne);
    QFETCH(QStringList, order);

    m_now = 0;
    Admission admission(bounds(1));
    admission.setClock([this] { return m_now; });
    Newcomers newcomers(admission);
    int holder = newcomers.offer(kClient);
    for (int i = 0; i < waiting.size(); ++i)
        newcomers.offer(QHostAddress(waiting.at(i)), ranks.at(i));
    QStringList letIn;
    while (admission.waiting() > 0) {
        if (letIn.size() == late)
            newcomers.offer(QHostAddress(lateOne));
        holder = newcomers.nextIn(holder);
        letIn << newcomers[holder].place->peer().toString();
    }
    QCOMPARE(letIn, order);
}

void tst_Admission::wholeLoginsTakeTurnsByAccount_data()
{
    // The accounts of logins waiting in the order offered, each from an
    // address of its own; then a login of another account once "late" have
    // been let in. order: the accounts let in, the one place ending each
    // time.
    QTest::addColumn<QByteArrayList>("waiting");
    QTest::addColumn<int>("late");
    QTest::addColumn<QByteArrayList>("order");
    QTest::newRow("one account from many addresses takes one turn")
        << QByteArrayList{"f", "f", "f", "f", "f"} << 1 << QByteArrayList{"f", "f", "q", "f", "f", "f"};
    QTest::newRow("many accounts in turn, each one turn")
        << QByteArrayList{"f", "o", "f", "o", "f", "o"} << 2 << QByteArrayList{"f", "o", "f", "o", "q", "f", "o"};
    QTest::newRow("a request that names no account by its address")
        << QByteArrayList{"f", "f", "", "f"} << 0 << QByteArrayList{"f", "", "q", "f", "f"};
}

// Addresses that never repeat tell nothing apart; the account a login
// names does: a flood of one account's logins, or of many accounts' in
// turn, holds up another account's login by a turn of each account, not
// of each address.
void tst_Admission::wholeLoginsTakeTurnsByAccount()
{
    QFETCH(QByteArrayList, waiting);
    QFETCH(int, late);
    QFETCH(QByteArrayList, order);

    m_now = 0;
    Admission admission(bounds(1));
    admission.setClock([this] { return m_now; });
    Newcomers newcomers(admission);
    newcomers.turnByAccount();
    int holder = newcomers.offer(kClient);
    int address = 0;
    const auto nextAddress = [&address] { return QHostAddress(QStringLiteral("10.3.0.%1").arg(++address)); };
    for (const QByteArray& account : waiting)
        newcomers.offerLogin(nextAddress(), account);
    QByteArrayList letIn;
    while (admission.waiting() > 0) {
        if (letIn.size() == late)
            newcomers.offerLogin(nextAddress(), "q");
        holder = newcomers.nextIn(holder);
        letIn << newcomers[holder].account;
    }
    QCOMPARE(letIn, order);
}

void tst_Admission::pastTheListTheLowestRankIsRefused_data()
{
    // Waiting in the order offered, each having shown what its rank says;
    // the newcomer comes last and takes the list one past its size.
    // refused: the index (in the order offered, the newcomer last) of the
    // one refused; -1: none, the list holds the newcomer past its size and
    // the next arrivals wait in the system's queue.
    QTest::addColumn<QStringList>("waiting");
    QTest::addColumn<QList<Evidence>>("ranks");
    QTest::addColumn<QString>("newcomer");
    QTest::addColumn<Evidence>("shown");
    QTest::addColumn<int>("refused");
    const QString f = QStringLiteral("10.0.0.1");
    const QString o = QStringLiteral("10.0.0.2");
    const QString q = QStringLiteral("10.0.0.3");
    const QList<Evidence> sixSilent{N, N, N, N, N, N};
    // Past a client's few, the address with more waiting loses its oldest.
    QTest::newRow("the oldest of the address with the most")
        << QStringList{o, f, f, f, f, f} << sixSilent << q << N << 1;
    QTest::newRow("as many: the one waiting longest")
        << QStringList{o, f, o, f, o, f} << sixSilent << q << N << 0;
    QTest::newRow("one each: the one waiting longest, not the quiet newcomer")
        << QStringList{f, o} << QList<Evidence>{N, N} << q << N << 0;
    // A client opening a few connections at once is no flood of one each.
    QTest::newRow("a client's few against more: the one with more")
        << QStringList{q, q, q, f, f, f, f, f} << QList<Evidence>{N, N, N, N, N, N, N, N} << o << N << 3;
    QTest::newRow("the newcomer of the address with the most")
        << QStringList{f, q, q, q, q, q} << sixSilent << q << N << 1;
    // The lowest rank first, however busy the others' addresses, and the
    // newcomer itself when it has shown least.
    QTest::newRow("a silent one before part of a request")
        << QStringList{f, f, f, f, f, o} << QList<Evidence>{P, P, P, P, P, N} << q << P << 5;
    QTest::newRow("the newcomer, having sent nothing")
        << QStringList{f, o} << QList<Evidence>{W, P} << q << N << 2;
    QTest::newRow("a whole request never while a lower one waits")
        << QStringList{f, f, f, f, f, o} << QList<Evidence>{W, W, W, W, W, P} << q << W << 5;
    QTest::newRow("whole requests all: the busiest address's oldest")
        << QStringList{o, f, f, f, f, f} << QList<Evidence>{W, W, W, W, W, W} << q << W << 1;
    // A client's few weigh no more than one, yet a whole request is refused
    // only from an address with more waiting: before, the quiet one, waiting
    // longest, went.
    QTest::newRow("whole requests: of an address with two, not the quiet one waiting longest")
        << QStringList{q, f, f} << QList<Evidence>{W, W, W} << o << W << 1;
    QTest::newRow("whole requests, one of each address: none goes")
        << QStringList{q, f} << QList<Evidence>{W, W} << o << W << -1;
}

// Past the list's size one newcomer is refused, and its address's count
// goes with it; or none, and the listener takes no more.
void tst_Admission::pastTheListTheLowestRankIsRefused()
{
    QFETCH(QStringList, waiting);
    QFETCH(QList<Evidence>, ranks);
    QFETCH(QString, newcomer);
    QFETCH(Evidence, shown);
    QFETCH(int, refused);

    m_now = 0;
    Admission admission(bounds(1));
    admission.setClock([this] { return m_now; });
    admission.setMaxWaiting(waiting.size());
    Newcomers newcomers(admission);
    // Its request is being handled: it holds the one place for now.
    newcomers[newcomers.offer(kClient)].place->setBusy(true);
    QList<int> offered;
    for (int i = 0; i < waiting.size(); ++i) {
        m_now += 10;
        offered << newcomers.offer(QHostAddress(waiting.at(i)), ranks.at(i));
    }
    const bool noneRefused = refused < 0;
    const QHostAddress refusedPeer(noneRefused ? QString() : refused < waiting.size() ? waiting.at(refused) : newcomer);
    const int before = admission.countOf(refusedPeer);
    LogCapture capture;
    m_now += 10;
    offered << newcomers.offer(QHostAddress(newcomer), shown);
    for (int i = 0; i < offered.size(); ++i)
        QCOMPARE(newcomers[offered.at(i)].refused, i == refused);
    if (noneRefused) {
        QCOMPARE(admission.waiting(), waiting.size() + 1);
        QCOMPARE(capture.errorCount(QStringLiteral("test server refuses a connection")), 0);
        QVERIFY(admission.arrivalsWait());
    } else {
        QCOMPARE(admission.waiting(), waiting.size());
        QCOMPARE(admission.countOf(refusedPeer), refusedPeer == QHostAddress(newcomer) ? before : before - 1);
        QCOMPARE(capture.errorCount(QStringLiteral("test server refuses a connection: too many waiting; peer: \"%1\"")
                                        .arg(refusedPeer.toString())),
                 1);
    }
    admission.refuseWaiting();
}

void tst_Admission::aNewcomerOutlastsAFloodUntilItSpeaks_data()
{
    // The list holds four of a flood, one address each, offered at 0; then
    // each arrival comes 10 ms after the one before and takes the list one
    // past its size; the quiet newcomer comes first of them. It sends a
    // whole request once "speaksAfter" others have come (-1: never), heard
    // by the channel or only there to be found. refused: in the order
    // refused, indices counting the four, then the arrivals.
    QTest::addColumn<int>("speaksAfter");
    QTest::addColumn<bool>("heard");
    QTest::addColumn<QList<int>>("refused");
    // Those waiting longest go first, so it has time to speak.
    QTest::newRow("silent") << -1 << true << QList<int>{0, 1, 2, 3, 4, 5, 6};
    QTest::newRow("once it has spoken, never while a silent one waits")
        << 2 << true << QList<int>{0, 1, 2, 3, 5, 6, 7};
    // A flood's arrivals come faster than the listener hears of bytes.
    QTest::newRow("its bytes unheard yet are found") << 2 << false << QList<int>{0, 1, 2, 3, 5, 6, 7};
}

void tst_Admission::aNewcomerOutlastsAFloodUntilItSpeaks()
{
    QFETCH(int, speaksAfter);
    QFETCH(bool, heard);
    QFETCH(QList<int>, refused);

    m_now = 0;
    Admission admission(bounds(1));
    admission.setClock([this] { return m_now; });
    admission.setMaxWaiting(4);
    Newcomers newcomers(admission);
    // Its request is being handled: it holds the one place for now.
    newcomers[newcomers.offer(kClient)].place->setBusy(true);
    QList<int> offered;
    for (int i = 0; i < 4; ++i)
        offered << newcomers.offer(QHostAddress(QStringLiteral("10.0.1.%1").arg(i)));
    m_now += 10;
    const int quiet = newcomers.offer(kOther);
    offered << quiet;
    for (int i = 0; i < 6; ++i) {
        if (i == speaksAfter)
            newcomers.show(quiet, W, heard);
        m_now += 10;
        offered << newcomers.offer(QHostAddress(QStringLiteral("10.0.2.%1").arg(i)));
    }
    QList<int> refusedInOrder;
    for (int i = 0; i < offered.size(); ++i) {
        if (newcomers[offered.at(i)].refused)
            refusedInOrder << i;
    }
    QCOMPARE(refusedInOrder, refused);
    QCOMPARE(admission.waiting(), 4);
    admission.refuseWaiting();
}

void tst_Admission::aNewcomerIsRankedOnceItHasHadItsMoment_data()
{
    // The list, of two, holds "waiting" (each from an address of its own,
    // ranked); the quiet newcomer comes the moment its connection is made,
    // before its bytes, and sends a whole request "speaksAt" ms later (-1:
    // never). refusedAtOnce: the indices (the waiting, then the quiet one)
    // refused as it comes; held: the listener then leaves arrivals in the
    // system's queue; refused: those refused once its moment has passed.
    QTest::addColumn<QList<Evidence>>("waiting");
    QTest::addColumn<int>("speaksAt");
    QTest::addColumn<QList<int>>("refusedAtOnce");
    QTest::addColumn<bool>("held");
    QTest::addColumn<QList<int>>("refused");
    // Before, it was ranked as having sent nothing, and refused at once;
    // then the one waiting longest was refused for it. Each the only one of
    // its address, they all wait.
    QTest::newRow("whole requests wait, it speaks within its moment")
        << QList<Evidence>{W, W} << 200 << QList<int>{} << true << QList<int>{};
    QTest::newRow("whole requests wait, it never speaks")
        << QList<Evidence>{W, W} << -1 << QList<int>{} << true << QList<int>{2};
    QTest::newRow("part of a request waits: nobody goes until it has spoken")
        << QList<Evidence>{P, W} << 200 << QList<int>{} << true << QList<int>{0};
    QTest::newRow("part of a request waits, it never speaks")
        << QList<Evidence>{P, W} << -1 << QList<int>{} << true << QList<int>{2};
    // One ranked silent may always go.
    QTest::newRow("a silent one waits: it goes at once")
        << QList<Evidence>{N, W} << -1 << QList<int>{0} << true << QList<int>{0};
}

void tst_Admission::aNewcomerIsRankedOnceItHasHadItsMoment()
{
    QFETCH(QList<Evidence>, waiting);
    QFETCH(int, speaksAt);
    QFETCH(QList<int>, refusedAtOnce);
    QFETCH(bool, held);
    QFETCH(QList<int>, refused);

    m_now = 0;
    Admission admission(bounds(1));
    admission.setClock([this] { return m_now; });
    admission.setMaxWaiting(waiting.size());
    Newcomers newcomers(admission);
    // Its request is being handled: it holds the one place for now.
    newcomers[newcomers.offer(kClient)].place->setBusy(true);
    QList<int> offered;
    for (int i = 0; i < waiting.size(); ++i)
        offered << newcomers.offer(QHostAddress(QStringLiteral("10.0.1.%1").arg(i)), waiting.at(i));
    m_now = 1000;
    const int quiet = newcomers.offer(kOther, N, nullptr, 0);
    offered << quiet;
    const auto refusedNow = [&] {
        QList<int> now;
        for (int i = 0; i < offered.size(); ++i) {
            if (newcomers[offered.at(i)].refused)
                now << i;
        }
        return now;
    };
    QCOMPARE(refusedNow(), refusedAtOnce);
    QCOMPARE(admission.arrivalsWait(), held);
    for (m_now = 1100; m_now <= 1000 + 2 * Admission::kFirstBytesMs; m_now += 100) {
        if (m_now == 1000 + speaksAt)
            newcomers.show(quiet, W);
        admission.admitWaiting();
    }
    QCOMPARE(refusedNow(), refused);
    QCOMPARE(admission.waiting(), offered.size() - refused.size());
    admission.refuseWaiting();
}

// A short list (as under a low open-files limit) holds a quiet client's
// login, waiting longest as it waits its turn, and a flood's logins, each
// of an account and an address of its own. A flood connection ranked
// silent lets the next arrival in, and its login comes unheard as that one
// is taken, so the list is past its size with whole logins, each its
// account's only one: none goes, the listener takes no more, and the quiet
// login has its place in its turn. Before, the one waiting longest went:
// the quiet login, closed unread.
void tst_Admission::aQuietLoginOutlastsAFloodsLoginsPastTheList()
{
    m_now = 0;
    Admission admission(bounds(1));
    admission.setClock([this] { return m_now; });
    admission.setMaxWaiting(3);
    Newcomers newcomers(admission);
    newcomers.turnByAccount();
    // Its request is being handled: it holds the one place for now.
    const int busy = newcomers.offer(kClient);
    newcomers[busy].place->setBusy(true);
    const int quiet = newcomers.offerLogin(kOther, "quiet");
    m_now += 10;
    newcomers.offerLogin(QHostAddress(QStringLiteral("10.3.0.1")), "f1");
    m_now += 10;
    const int late = newcomers.offer(QHostAddress(QStringLiteral("10.3.0.2")));
    QVERIFY(!admission.arrivalsWait());
    newcomers[late].account = "f2";
    newcomers.show(late, W, false);
    m_now += 10;
    const int arrival = newcomers.offerLogin(QHostAddress(QStringLiteral("10.3.0.3")), "f3");
    for (const int one : {quiet, late, arrival})
        QVERIFY(!newcomers[one].refused);
    QCOMPARE(admission.waiting(), 4);
    QVERIFY(admission.arrivalsWait());
    QCOMPARE(newcomers.nextIn(busy), quiet);
    admission.refuseWaiting();
}

void tst_Admission::withNoDescriptorForOneMoreArrivalsWait_data()
{
    // Waiting for the one place, each from an address of its own: newcomers
    // that have shown these; then the descriptors peers may hold are all
    // held. held: the listener leaves arrivals in the system's queue until
    // one comes back.
    QTest::addColumn<QList<Evidence>>("waiting");
    QTest::addColumn<bool>("held");
    // Before, it took the next, which found no descriptor and was refused
    // unread, whatever it had sent.
    QTest::newRow("none waits") << QList<Evidence>{} << true;
    QTest::newRow("whole requests wait") << QList<Evidence>{W, W} << true;
    // An arrival may take a descriptor of theirs.
    QTest::newRow("a silent one waits") << QList<Evidence>{W, N} << false;
    QTest::newRow("part of a request waits") << QList<Evidence>{W, P} << false;
}

void tst_Admission::withNoDescriptorForOneMoreArrivalsWait()
{
    QFETCH(QList<Evidence>, waiting);
    QFETCH(bool, held);

    m_now = 0;
    Admission admission(bounds(1));
    admission.setClock([this] { return m_now; });
    Newcomers newcomers(admission);
    newcomers[newcomers.offer(kClient)].place->setBusy(true);
    for (int i = 0; i < waiting.size(); ++i)
        newcomers.offer(QHostAddress(QStringLiteral("10.0.1.%1").arg(i)), waiting.at(i));
    const auto restore = qScopeGuard([] { OpenFiles::setOwn(0); });
    auto returning = std::make_unique<OpenFiles::Held>(1);
    OpenFiles::setOwn(OpenFiles::limit() - OpenFiles::held());
    QVERIFY(!OpenFiles::roomFor(OpenFiles::kWaiting));
    QCOMPARE(admission.arrivalsWait(), held);
    QSignalSpy mayCome(&admission, &Admission::arrivalsMayCome);
    returning.reset();
    if (held)
        QTRY_COMPARE(mayCome.count(), 1);
    QVERIFY(!admission.arrivalsWait());
    admission.refuseWaiting();
}

// A lower open-files limit shortens the list at once: the lowest ranked go,
// as past its size; one not ranked yet waits for its moment, and while it
// does, those above silent stay too.
void tst_Admission::aListLoweredRefusesTheLowestAtOnce()
{
    m_now = 0;
    Admission admission(bounds(1));
    admission.setClock([this] { return m_now; });
    Newcomers newcomers(admission);
    newcomers[newcomers.offer(kClient)].place->setBusy(true);
    const QList<Evidence> ranks{W, N, P, W, N};
    QList<int> offered;
    for (int i = 0; i < ranks.size(); ++i)
        offered << newcomers.offer(QHostAddress(QStringLiteral("10.0.1.%1").arg(i)), ranks.at(i));
    const int unranked = newcomers.offer(kOther, N, nullptr, 0);
    admission.setMaxWaiting(2);
    const auto refused = [&](int index) { return newcomers[offered.at(index)].refused; };
    QVERIFY(refused(1) && refused(4));
    QVERIFY(!refused(0) && !refused(2) && !refused(3) && !newcomers[unranked].refused);
    QCOMPARE(admission.waiting(), 4);
    m_now = Admission::kFirstBytesMs;
    admission.admitWaiting();
    QVERIFY(newcomers[unranked].refused && refused(2));
    QVERIFY(!refused(0) && !refused(3));
    QCOMPARE(admission.waiting(), 2);
    admission.refuseWaiting();
}

// A limit lowered below what is open is met whatever waits: whole
// requests past the lowered list go too, each the only one of its address,
// the longest waiting first, and so they do once the one not ranked yet,
// which held them until it had shown what it had, has spoken.
void tst_Admission::aListLoweredTakesWholeRequestsTooUntilItFits()
{
    m_now = 0;
    Admission admission(bounds(1));
    admission.setClock([this] { return m_now; });
    Newcomers newcomers(admission);
    newcomers[newcomers.offer(kClient)].place->setBusy(true);
    QList<int> offered;
    for (int i = 0; i < 3; ++i) {
        m_now += 10;
        offered << newcomers.offer(QHostAddress(QStringLiteral("10.0.1.%1").arg(i)), W);
    }
    const int unranked = newcomers.offer(kOther, N, nullptr, 0);
    admission.setMaxWaiting(2);
    QCOMPARE(admission.waiting(), 4);
    newcomers.show(unranked, W);
    QVERIFY(newcomers[offered.at(0)].refused && newcomers[offered.at(1)].refused);
    QVERIFY(!newcomers[offered.at(2)].refused && !newcomers[unranked].refused);
    QCOMPARE(admission.waiting(), 2);
    admission.refuseWaiting();
}

void tst_Admission::placesLoweredLetTheLowestGoAtOnce_data()
{
    // Six places, one of each rank: silent, part of a request, a request
    // answered that proved nothing, a request being handled, a user's idle
    // session, a user's moving download. The count lowered to "places":
    // those let go, by index.
    QTest::addColumn<int>("places");
    QTest::addColumn<QList<int>>("letGo");
    QTest::newRow("by one") << 5 << QList<int>{0};
    QTest::newRow("to the requests") << 3 << QList<int>{0, 1, 2};
    QTest::newRow("to a user's download") << 1 << QList<int>{0, 1, 2, 3, 4};
    QTest::newRow("to none") << 0 << QList<int>{0, 1, 2, 3, 4, 5};
    QTest::newRow("as many as there are") << 6 << QList<int>{};
}

void tst_Admission::placesLoweredLetTheLowestGoAtOnce()
{
    QFETCH(int, places);
    QFETCH(QList<int>, letGo);

    m_now = 0;
    Admission admission(bounds(6));
    admission.setClock([this] { return m_now; });
    Newcomers newcomers(admission);
    const QList<Evidence> entered{N, P, W, W, N, N};
    QList<int> offered;
    for (int i = 0; i < entered.size(); ++i) {
        offered << newcomers.offer(QHostAddress(QStringLiteral("10.0.1.%1").arg(i)), entered.at(i));
        QVERIFY(newcomers[offered.last()].place);
    }
    m_now = 500;
    const auto place = [&](int index) -> Admission::Place& { return *newcomers[offered.at(index)].place; };
    place(2).requestAnswered();
    place(3).setBusy(true);
    place(4).setProven(true, 7);
    place(5).setProven(true, 8);
    place(5).requestAnswered();
    place(5).transferred(64 * 1024);
    LogCapture capture;
    admission.setMaxPlaces(places);
    QList<int> taken;
    for (int i = 0; i < offered.size(); ++i) {
        if (newcomers[offered.at(i)].taken)
            taken << i;
    }
    QCOMPARE(taken, letGo);
    QCOMPARE(admission.places(), qMin(places, int(entered.size())));
    QCOMPARE(capture.errorCount(
                 QStringLiteral("test server holds more connections than the open-files limit now admits, one closed")),
             letGo.size());
    newcomers.closeTaken();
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
    const int next = newcomers.offer(kClient, P);
    for (int i = 0; i < transfers.size(); ++i)
        QCOMPARE(newcomers[i].taken, i == taken);
    QCOMPARE(bool(newcomers[next].place), taken >= 0);
    QCOMPARE(admission.waiting(), taken >= 0 ? 0 : 1);
    QCOMPARE(capture.errorCount(QStringLiteral("closed for a newcomer")), taken >= 0 ? 1 : 0);
    newcomers.closeTaken();
    admission.refuseWaiting();
}

void tst_Admission::aTransferKeepsItsPlaceWhileItsNextPartIsDue_data()
{
    // One place, a transfer without a session (an update download): its
    // request came with its connection and was answered at 0. Its parts
    // went at "partsAt" ms, each with another to come, and its last at
    // "lastAt" (-1: none yet); its chunks moved at 64 KiB every tenth of a
    // second until "movedUntil", and from 0 it trickles 1 KiB a second
    // ("trickle"). A newcomer with a whole request comes at "now".
    QTest::addColumn<QList<qint64>>("partsAt");
    QTest::addColumn<qint64>("lastAt");
    QTest::addColumn<qint64>("movedUntil");
    QTest::addColumn<bool>("trickle");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<bool>("taken");
    const qint64 grace = Admission::kNextPartGraceMs;
    const QList<qint64> header{0};
    QTest::newRow("its header sent, its first chunk not yet asked")
        << header << -1LL << 0LL << false << grace - 100 << false;
    QTest::newRow("its header sent, its first chunk not asked within the grace")
        << header << -1LL << 0LL << false << grace << true;
    QTest::newRow("a chunk taken, the next not yet asked")
        << QList<qint64>{0, 3000} << -1LL << 3000LL << false << 3000 + grace - 100 << false;
    QTest::newRow("a chunk taken, the next not asked within the grace")
        << QList<qint64>{0, 3000} << -1LL << 3000LL << false << 3000 + grace << true;
    QTest::newRow("its last part sent") << header << 1000LL << 0LL << false << 1500LL << true;
    // Its trickle is no request for the next part: the grace runs out.
    QTest::newRow("trickling after its header") << header << -1LL << 0LL << true << grace + 1000 << true;
}

// Nothing moves between a part and the client's request for the next: a
// client that opens its file before asking, or on a slow link, keeps its
// transfer for a grace, never losing it to a newcomer that has shown only
// its request. Before, it went at once after its header.
void tst_Admission::aTransferKeepsItsPlaceWhileItsNextPartIsDue()
{
    QFETCH(QList<qint64>, partsAt);
    QFETCH(qint64, lastAt);
    QFETCH(qint64, movedUntil);
    QFETCH(bool, trickle);
    QFETCH(qint64, now);
    QFETCH(bool, taken);

    m_now = 0;
    Admission admission(bounds(1));
    admission.setClock([this] { return m_now; });
    Newcomers newcomers(admission);
    const int transfer = newcomers.offer(kFlood, W);
    QVERIFY(newcomers[transfer].place);
    Admission::Place& place = *newcomers[transfer].place;
    for (m_now = 0; m_now < now; m_now += 100) {
        if (partsAt.contains(m_now))
            place.awaitNextPart(true);
        if (m_now == lastAt)
            place.awaitNextPart(false);
        if (m_now == 0)
            place.requestAnswered();
        if (m_now < movedUntil)
            place.transferred(64 * 1024);
        if (trickle && m_now % 1000 == 0)
            place.transferred(1024);
    }
    m_now = now;
    const int next = newcomers.offer(kClient, W);
    QCOMPARE(newcomers[transfer].taken, taken);
    QCOMPARE(bool(newcomers[next].place), taken);
    QCOMPARE(admission.waiting(), taken ? 0 : 1);
    newcomers.closeTaken();
    admission.refuseWaiting();
}

void tst_Admission::aUsersFreshUploadOutlastsAFloodsFirstSecond_data()
{
    // User 7 uploads on connections of his own, more than a client's few:
    // all moving but one just opened, its opening frame come and its bytes
    // not yet flowing. Flood places from new addresses, having shown what
    // "flood" says ("none": no flood), came "age" ms before a newcomer with
    // a whole request. taken: what it takes at once ("fresh", "flood", or
    // nothing, "waits"); once the flood's places have had their guard, a
    // waiting newcomer takes one of them.
    QTest::addColumn<QString>("flood");
    QTest::addColumn<qint64>("age");
    QTest::addColumn<QString>("taken");
    QTest::newRow("no flood: his fresh upload goes") << "none" << 0LL << "fresh";
    QTest::newRow("a silent flood's first half second") << "silent" << 500LL << "waits";
    QTest::newRow("a silent flood past its second") << "silent" << 1000LL << "flood";
    QTest::newRow("a flood of part requests within their grace") << "part" << 1500LL << "waits";
    QTest::newRow("a flood of part requests past their grace") << "part" << 2000LL << "flood";
}

// A flood's places that will be taken within a second or two are what a
// newcomer waits for, not a user's upload just begun: cut, the upload is
// lost. Before, as a silent flood began, the user's own next upload took
// his fresh one.
void tst_Admission::aUsersFreshUploadOutlastsAFloodsFirstSecond()
{
    QFETCH(QString, flood);
    QFETCH(qint64, age);
    QFETCH(QString, taken);

    const int uploads = Admission::kClientPlaces + 2;
    const int floodPlaces = flood == "none" ? 0 : 3;
    const qint64 comes = 5000;
    m_now = 0;
    Admission admission(bounds(uploads + floodPlaces));
    admission.setClock([this] { return m_now; });
    Newcomers newcomers(admission);
    for (int i = 0; i < uploads; ++i) {
        Admission::Place& place = *newcomers[newcomers.offer(kOther, W)].place;
        place.requestCame();
        QVERIFY(place.setProven(true, 7));
        place.requestAnswered();
    }
    const int fresh = uploads - 1;
    QList<int> floods;
    // The moving ones move on, every tenth of a second, until the clock
    // reaches at.
    const auto runTo = [&](qint64 at) {
        for (; m_now < at; m_now += 100) {
            if (m_now == comes - age) {
                for (int i = 0; i < floodPlaces; ++i)
                    floods << newcomers.offer(QHostAddress(QStringLiteral("10.0.3.%1").arg(i)),
                                              flood == "part" ? P : N);
            }
            for (int i = 0; i < fresh; ++i)
                newcomers[i].place->transferred(64 * 1024);
        }
        m_now = at;
    };
    runTo(comes);
    for (int index : floods)
        QVERIFY(newcomers[index].place);

    LogCapture capture;
    const int next = newcomers.offer(kClient, W);
    QCOMPARE(newcomers[fresh].taken, taken == "fresh");
    QCOMPARE(bool(newcomers[next].place), taken != "waits");
    QCOMPARE(capture.errorCount(QStringLiteral("closed for a newcomer")), taken == "waits" ? 0 : 1);
    if (taken == "waits") {
        const qint64 guardMs = flood == "part" ? Admission::kGraceMs : Admission::kSilentMs;
        runTo(comes - age + guardMs);
        admission.admitWaiting();
        QVERIFY(newcomers[next].place);
        QVERIFY(!newcomers[fresh].taken);
    }
    int floodTaken = 0;
    for (int index : floods)
        floodTaken += newcomers[index].taken ? 1 : 0;
    QCOMPARE(floodTaken, taken == "fresh" ? 0 : 1);
    for (int i = 0; i < fresh; ++i)
        QVERIFY(!newcomers[i].taken);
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
    const int next = newcomers.offer(kClient, P);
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

// Under a limit that holds just what the channels are given, a channel's
// places given back hold their threads' descriptors until those end: the
// newcomers wait for them, and one place is taken for each of them at once,
// so that their threads end together rather than one after another.
void tst_Admission::underALoweredFitEachWaitingNewcomerHasAPlaceTaken()
{
    const int kPlaces = 3;
    const int kPerPlace = 6;
    m_now = 0;
    Admission admission(bounds(kPlaces));
    admission.setClock([this] { return m_now; });
    admission.setDescriptorsPerPlace(kPerPlace);
    // Room for the places, their newcomers waiting and a few more: not a
    // waiting list's worth besides.
    OpenFiles::setOwn(OpenFiles::limit() - OpenFiles::held() - kPlaces * kPerPlace - kPlaces - 8);
    OpenFiles::setLowered(true);
    Newcomers newcomers(admission);
    QList<int> places;
    for (int i = 0; i < kPlaces; ++i) {
        places << newcomers.offer(QHostAddress(QStringLiteral("10.0.1.%1").arg(i)), W);
        QVERIFY(newcomers[places.last()].place);
        newcomers[places.last()].place->requestAnswered();
    }
    QList<int> waiting;
    for (int i = 0; i < kPlaces; ++i)
        waiting << newcomers.offer(QHostAddress(QStringLiteral("10.0.2.%1").arg(i)), W);
    int taken = 0;
    for (const int place : places)
        taken += newcomers[place].taken ? 1 : 0;
    const int entered = int(std::count_if(waiting.begin(), waiting.end(), [&](int i) { return bool(newcomers[i].place); }));
    OpenFiles::setLowered(false);
    OpenFiles::setOwn(0);
    QCOMPARE(entered, 0);
    QCOMPARE(taken, kPlaces);
    newcomers.closeTaken();
    admission.admitWaiting();
    for (const int i : waiting)
        QVERIFY(newcomers[i].place);
}

QTEST_GUILESS_MAIN(tst_Admission)
#include "tst_admission.moc"
