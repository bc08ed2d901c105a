// Who gives way when the spools' room is short, by the budget's order:
// readers below the floor first, then answers being made, then readers at
// pace; within a stage the address holding the most, then the largest. The
// volume (a user's upload, the databases, a backup) takes from any of them;
// another answer waiting only from readers below the floor and from an
// address holding more than a fair share, and only when enough comes back.
#include "SOAPServer/spoolbudget.h"

#include <QtTest>

#include <atomic>
#include <map>
#include <memory>
#include <vector>

namespace {

const qint64 kMebibyte = 1024 * 1024;

SpoolBudget::Stage stageOf(const QString& name)
{
    if (name == QLatin1String("below"))
        return SpoolBudget::Stage::SentBelowFloor;
    if (name == QLatin1String("made"))
        return SpoolBudget::Stage::BeingMade;
    return SpoolBudget::Stage::SentAtPace;
}

} // namespace

class tst_SpoolBudget : public QObject
{
    Q_OBJECT

private slots:
    void chargesGiveWayInOrder_data();
    void chargesGiveWayInOrder();
    void aChargeTakenBackIsToldAndFindsNoMoreRoom();
};

void tst_SpoolBudget::chargesGiveWayInOrder_data()
{
    // Each charge "name address stage MiB"; the claim: the volume short of
    // so many MiB, or an answer of an address holding so many MiB and asking
    // so many more with the budget short of them.
    QTest::addColumn<QStringList>("charges");
    QTest::addColumn<QString>("claim");
    QTest::addColumn<qint64>("shortMib");
    QTest::addColumn<qint64>("claimantHoldsMib");
    QTest::addColumn<QStringList>("takenBack");

    const QStringList threeStages{"pace 1 pace 10", "made 2 made 10", "below 3 below 10"};
    QTest::newRow("the volume: a reader below the floor first") << threeStages << "volume" << qint64(5) << qint64(0)
                                                                << QStringList{"below"};
    QTest::newRow("the volume: every stage, lowest first")
        << threeStages << "volume" << qint64(25) << qint64(0) << QStringList{"below", "made", "pace"};
    QTest::newRow("the volume: the address holding the most, then the largest")
        << QStringList{"a1 1 below 4", "b 2 below 6", "a2 1 below 3", "a3 1 made 5"} << "volume" << qint64(5)
        << qint64(0) << QStringList{"a1", "a2"};
    QTest::newRow("the volume: what holds nothing gives nothing")
        << QStringList{"empty 1 below 0", "made 2 made 4"} << "volume" << qint64(2) << qint64(0)
        << QStringList{"made"};
    QTest::newRow("an answer: a reader below the floor of any address")
        << threeStages << "answer" << qint64(8) << qint64(0) << QStringList{"below"};
    QTest::newRow("an answer: never a reader at pace")
        << QStringList{"pace 1 pace 20"} << "answer" << qint64(5) << qint64(0) << QStringList();
    QTest::newRow("an answer: an answer being made of an address past a fair share")
        << QStringList{"made 2 made 20"} << "answer" << qint64(5) << qint64(2) << QStringList{"made"};
    QTest::newRow("an answer: not of an address that would hold no more than it")
        << QStringList{"made 2 made 6"} << "answer" << qint64(5) << qint64(2) << QStringList();
    QTest::newRow("an answer: the one made of its own address stays")
        << QStringList{"own 9 made 20"} << "answer" << qint64(5) << qint64(2) << QStringList();
    QTest::newRow("an answer: nobody, for room it would still not find")
        << QStringList{"below 3 below 3", "pace 1 pace 20"} << "answer" << qint64(10) << qint64(0) << QStringList();
}

// Each charge's own give-way is told at once, in the order taken; asked
// again before anything has come back, the budget takes no more, as what
// is coming back already covers the claim.
void tst_SpoolBudget::chargesGiveWayInOrder()
{
    QFETCH(QStringList, charges);
    QFETCH(QString, claim);
    QFETCH(qint64, shortMib);
    QFETCH(qint64, claimantHoldsMib);
    QFETCH(QStringList, takenBack);

    const bool byVolume = claim == QLatin1String("volume");
    qint64 heldMib = claimantHoldsMib;
    for (const QString& charge : charges)
        heldMib += charge.split(QLatin1Char(' ')).at(3).toLongLong();
    // An answer asks for shortMib more than the budget has left; the volume
    // keeps what the budget holds, and is then short of shortMib.
    const qint64 limit = byVolume ? 1024 * kMebibyte : heldMib * kMebibyte;
    std::atomic<qint64> room{limit};
    SpoolBudget budget(limit, [&room] { return room.load(); });

    QStringList told;
    std::vector<std::unique_ptr<SpoolBudget::Charge>> held;
    const QDeadlineTimer never(QDeadlineTimer::Forever);
    const auto notEnded = [] { return false; };
    for (const QString& charge : charges) {
        const QStringList parts = charge.split(QLatin1Char(' '));
        const QString name = parts.at(0);
        const QHostAddress peer(QStringLiteral("10.0.0.%1").arg(parts.at(1)));
        held.push_back(budget.charge(peer, [&told, name](SpoolBudget::Stage) { told << name; }));
        QCOMPARE(held.back()->take(parts.at(3).toLongLong() * kMebibyte, never, notEnded, 10),
                 SpoolBudget::Outcome::Taken);
        QVERIFY(held.back()->holdAs(stageOf(parts.at(2))));
    }
    std::unique_ptr<SpoolBudget::Charge> claimant = budget.charge(QHostAddress(QStringLiteral("10.0.0.9")));
    QCOMPARE(claimant->take(claimantHoldsMib * kMebibyte, never, notEnded, 10), SpoolBudget::Outcome::Taken);

    for (int ask = 0; ask < 2; ++ask) {
        if (byVolume) {
            room = -shortMib * kMebibyte;
            budget.yieldToTheVolume();
        } else {
            QCOMPARE(claimant->take(shortMib * kMebibyte, QDeadlineTimer(30), notEnded, 10),
                     SpoolBudget::Outcome::TimedOut);
        }
        QCOMPARE(told, takenBack);
    }
}

// Taken back while it is made, an answer's next take says so, and its
// charge gives everything back as it goes: the waiter then has its room.
void tst_SpoolBudget::aChargeTakenBackIsToldAndFindsNoMoreRoom()
{
    SpoolBudget budget(10 * kMebibyte);
    const auto notEnded = [] { return false; };
    std::unique_ptr<SpoolBudget::Charge> slow = budget.charge(QHostAddress(QStringLiteral("10.0.0.1")));
    QCOMPARE(slow->take(8 * kMebibyte, QDeadlineTimer(0), notEnded, 10), SpoolBudget::Outcome::Taken);
    QVERIFY(slow->holdAs(SpoolBudget::Stage::SentBelowFloor));
    std::unique_ptr<SpoolBudget::Charge> waiter = budget.charge(QHostAddress(QStringLiteral("10.0.0.2")));
    QCOMPARE(waiter->take(4 * kMebibyte, QDeadlineTimer(30), notEnded, 10), SpoolBudget::Outcome::TimedOut);
    QVERIFY(slow->takenBack());
    QCOMPARE(slow->takenFor(), SpoolBudget::Claim::Answer);
    QCOMPARE(slow->take(1, QDeadlineTimer(0), notEnded, 10), SpoolBudget::Outcome::GaveWay);
    QVERIFY(!slow->holdAs(SpoolBudget::Stage::SentAtPace));
    slow.reset();
    QCOMPARE(budget.used(), qint64(0));
    QCOMPARE(waiter->take(4 * kMebibyte, QDeadlineTimer(0), notEnded, 10), SpoolBudget::Outcome::Taken);
}

QTEST_GUILESS_MAIN(tst_SpoolBudget)
#include "tst_spoolbudget.moc"
