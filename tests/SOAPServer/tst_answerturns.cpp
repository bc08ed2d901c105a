// Turns to make SOAP answers: a few at once, the waiting ones by turns over
// their addresses, a bound on those waiting with the busiest address giving
// way, and waits that end at their deadline or when asked.
#include "SOAPServer/answerturns.h"

#include <QtTest>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const QHostAddress kA(QStringLiteral("10.0.0.1"));
const QHostAddress kB(QStringLiteral("10.0.0.2"));
const QHostAddress kC(QStringLiteral("10.0.0.3"));
const QHostAddress kD(QStringLiteral("10.0.0.4"));
const int kStepMs = 10;

bool never()
{
    return false;
}

// Waiters on threads of their own, each started once the one before waits;
// each gives its turn back at once and notes its name, or its outcome.
class Waiters
{
public:
    explicit Waiters(AnswerTurns* turns)
        : m_turns(turns)
    {
    }
    ~Waiters()
    {
        for (std::thread& thread : m_threads)
            thread.join();
    }
    // True once it waits, or was refused (it, or one it displaced).
    bool add(const QHostAddress& peer, const QString& name)
    {
        const auto seen = [this] { return m_turns->waiting() + outcomes().size(); };
        const int before = seen();
        m_threads.emplace_back([this, peer, name] {
            std::unique_ptr<AnswerTurns::Turn> turn;
            const AnswerTurns::Outcome outcome = m_turns->take(peer, QDeadlineTimer(10000), never, kStepMs, &turn);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_outcomes << (outcome == AnswerTurns::Outcome::Taken ? name : name + QStringLiteral(" busy"));
        });
        return QTest::qWaitFor([&] { return seen() > before; }, 5000);
    }
    QStringList outcomes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_outcomes;
    }

private:
    AnswerTurns* m_turns;
    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    QStringList m_outcomes;
};

} // namespace

class tst_AnswerTurns : public QObject
{
    Q_OBJECT

private slots:
    void addressesTakeTurns();
    void pastTheWaitingTheBusiestAddressGivesWay();
    void addressesCutLatelyGoLast_data();
    void addressesCutLatelyGoLast();
    void aWaitEnds_data();
    void aWaitEnds();
};

// Two of one address and one of another: the other goes between them.
void tst_AnswerTurns::addressesTakeTurns()
{
    AnswerTurns turns(1, 8);
    std::unique_ptr<AnswerTurns::Turn> held;
    QCOMPARE(turns.take(kA, QDeadlineTimer(1000), never, kStepMs, &held), AnswerTurns::Outcome::Taken);
    Waiters waiters(&turns);
    QVERIFY(waiters.add(kA, QStringLiteral("a1")));
    QVERIFY(waiters.add(kA, QStringLiteral("a2")));
    QVERIFY(waiters.add(kB, QStringLiteral("b")));
    QCOMPARE(turns.making(), 1);
    held.reset();
    QTRY_COMPARE(waiters.outcomes(), QStringList({QStringLiteral("a1"), QStringLiteral("b"), QStringLiteral("a2")}));
    QCOMPARE(turns.making(), 0);
}

void tst_AnswerTurns::addressesCutLatelyGoLast_data()
{
    // Cuts of A and of B noted at 0 ms, then A, B and C wait in that order at
    // the given moment.
    QTest::addColumn<int>("cutsOfA");
    QTest::addColumn<int>("cutsOfB");
    QTest::addColumn<qint64>("atMs");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("none cut: in turn") << 0 << 0 << qint64(0) << QStringList{"a", "b", "c"};
    QTest::newRow("one cut goes last") << 1 << 0 << qint64(0) << QStringList{"b", "c", "a"};
    QTest::newRow("the most cut after the less cut") << 3 << 1 << qint64(0) << QStringList{"c", "b", "a"};
    // Two half-lives on, A's three are under B's one of the same moment...
    QTest::newRow("cuts of long ago count less") << 3 << 1 << qint64(2 * WorkTurns::kAttemptsHalfLifeMs)
                                                  << QStringList{"c", "b", "a"};
    // ...and an hour on, neither tells: the turns as they came.
    QTest::newRow("cuts of an hour ago are forgotten") << 3 << 1 << qint64(3600 * 1000)
                                                        << QStringList{"a", "b", "c"};
}

// An address whose answers its clients keep leaving unread waits behind one
// that asks once, however early it came.
void tst_AnswerTurns::addressesCutLatelyGoLast()
{
    QFETCH(int, cutsOfA);
    QFETCH(int, cutsOfB);
    QFETCH(qint64, atMs);
    QFETCH(QStringList, order);
    std::atomic<qint64> now{0};
    AnswerTurns turns(1, 8);
    turns.setClock([&now] { return now.load(); });
    for (int i = 0; i < cutsOfA; ++i)
        turns.noteCut(kA);
    for (int i = 0; i < cutsOfB; ++i)
        turns.noteCut(kB);
    now = atMs;
    std::unique_ptr<AnswerTurns::Turn> held;
    QCOMPARE(turns.take(kD, QDeadlineTimer(1000), never, kStepMs, &held), AnswerTurns::Outcome::Taken);
    Waiters waiters(&turns);
    QVERIFY(waiters.add(kA, QStringLiteral("a")));
    QVERIFY(waiters.add(kB, QStringLiteral("b")));
    QVERIFY(waiters.add(kC, QStringLiteral("c")));
    held.reset();
    QTRY_COMPARE(waiters.outcomes(), order);
}

// With two waiting, both of one address, a newcomer of another takes the
// place of that address's latest; one more, of a fourth address, finds the
// addresses even and is refused itself.
void tst_AnswerTurns::pastTheWaitingTheBusiestAddressGivesWay()
{
    AnswerTurns turns(1, 2);
    std::unique_ptr<AnswerTurns::Turn> held;
    QCOMPARE(turns.take(kA, QDeadlineTimer(1000), never, kStepMs, &held), AnswerTurns::Outcome::Taken);
    Waiters waiters(&turns);
    QVERIFY(waiters.add(kA, QStringLiteral("a1")));
    QVERIFY(waiters.add(kA, QStringLiteral("a2")));
    QVERIFY(waiters.add(kC, QStringLiteral("c")));
    QTRY_COMPARE(waiters.outcomes(), QStringList({QStringLiteral("a2 busy")}));
    std::unique_ptr<AnswerTurns::Turn> refused;
    QCOMPARE(turns.take(kD, QDeadlineTimer(1000), never, kStepMs, &refused), AnswerTurns::Outcome::Busy);
    held.reset();
    QTRY_COMPARE(waiters.outcomes(),
                 QStringList({QStringLiteral("a2 busy"), QStringLiteral("a1"), QStringLiteral("c")}));
}

void tst_AnswerTurns::aWaitEnds_data()
{
    QTest::addColumn<bool>("endedMeanwhile");
    QTest::newRow("at its deadline") << false;
    QTest::newRow("when its connection is let go") << true;
}

void tst_AnswerTurns::aWaitEnds()
{
    QFETCH(bool, endedMeanwhile);
    AnswerTurns turns(1, 8);
    std::unique_ptr<AnswerTurns::Turn> held;
    QCOMPARE(turns.take(kA, QDeadlineTimer(1000), never, kStepMs, &held), AnswerTurns::Outcome::Taken);
    std::atomic_bool ended{false};
    std::atomic<int> outcome{-1};
    std::unique_ptr<AnswerTurns::Turn> turn;
    std::thread waiter([&] {
        outcome = int(turns.take(kB, QDeadlineTimer(endedMeanwhile ? 60000 : 300), [&] { return bool(ended); },
                                 endedMeanwhile ? 60000 : kStepMs, &turn));
    });
    if (endedMeanwhile) {
        QTRY_COMPARE(turns.waiting(), 1);
        ended = true;
        turns.wake();
    }
    waiter.join();
    QCOMPARE(outcome.load(), int(endedMeanwhile ? AnswerTurns::Outcome::Ended : AnswerTurns::Outcome::TimedOut));
    QCOMPARE(turns.waiting(), 0);
    QVERIFY(!turn);
}

QTEST_GUILESS_MAIN(tst_AnswerTurns)
#include "tst_answerturns.moc"
