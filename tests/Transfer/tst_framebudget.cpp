// The budget of unfinished frames that a channel's connections share: who
// gets room when it is full, and who loses it.
#include "Transfer/framebudget.h"
#include "Transfer/framereader.h"

#include <QtTest>

#include <memory>
#include <vector>

namespace {

const qint64 kKiB = 1024;
const qint64 kLimit = 1024 * kKiB;
const qint64 kSmall = FrameBudget::kSmallFrameBytes;

// What one connection holds, from the address numbered (0: none).
struct Holding
{
    int address;
    qint64 held;
};

QHostAddress addressOf(int number)
{
    return number == 0 ? QHostAddress() : QHostAddress(QStringLiteral("10.0.0.%1").arg(number));
}

// A connection's share, counting the times it was told to close.
struct Connection
{
    Connection(FrameBudget& budget, int address)
        : share(budget.share(addressOf(address), [this] { ++closes; }))
    {
    }
    int closes = 0;
    std::unique_ptr<FrameBudget::Share> share;
};

} // namespace

Q_DECLARE_METATYPE(Holding)
Q_DECLARE_METATYPE(FrameBudget::Refusal)

class tst_FrameBudget : public QObject
{
    Q_OBJECT

private slots:
    void whoMakesRoom_data();
    void whoMakesRoom();
    void aConnectionClosedForRoomKeepsNothing();
    void aFrameHandedOverIsNeverTakenAway();
    void aRequestOfTheLargestSizeFitsTheDefaultBudget();
};

void tst_FrameBudget::whoMakesRoom_data()
{
    QTest::addColumn<QList<Holding>>("holdings");
    // Held apart from every connection (a request read on a worker).
    QTest::addColumn<qint64>("apart");
    QTest::addColumn<Holding>("taker");
    QTest::addColumn<bool>("smallOnly");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<FrameBudget::Refusal>("refusal");
    // Indexes into holdings.
    QTest::addColumn<QList<int>>("closed");

    using R = FrameBudget::Refusal;
    QTest::newRow("a small request past a full budget")
        << QList<Holding>{{1, 500 * kKiB}, {2, 500 * kKiB}} << 24 * kKiB << Holding{3, 0} << false << kSmall
        << R::None << QList<int>{};
    QTest::newRow("before login, within the small bound")
        << QList<Holding>{} << qint64(0) << Holding{1, 0} << true << kSmall << R::None << QList<int>{};
    QTest::newRow("before login, past the small bound")
        << QList<Holding>{} << qint64(0) << Holding{1, kSmall - 10} << true << qint64(11) << R::SmallOnly
        << QList<int>{};
    QTest::newRow("one connection past its share")
        << QList<Holding>{} << qint64(0) << Holding{1, 500 * kKiB} << false << 20 * kKiB << R::OverShare
        << QList<int>{};
    QTest::newRow("its address past its share")
        << QList<Holding>{{1, 300 * kKiB}, {1, 100 * kKiB}, {2, 400 * kKiB}} << qint64(0) << Holding{1, 100 * kKiB}
        << false << 50 * kKiB << R::OverShare << QList<int>{};
    // The address, not the connection: one peer's many connections go
    // before another's one.
    QTest::newRow("full: the largest of the address holding the most goes")
        << QList<Holding>{{1, 300 * kKiB}, {1, 200 * kKiB}, {2, 450 * kKiB}} << qint64(0) << Holding{3, 50 * kKiB}
        << false << 40 * kKiB << R::None << QList<int>{0};
    QTest::newRow("full: as many as it needs go")
        << QList<Holding>{{1, 200 * kKiB}, {2, 300 * kKiB}, {3, 250 * kKiB}, {4, 20 * kKiB}} << 200 * kKiB
        << Holding{5, 50 * kKiB} << false << 400 * kKiB << R::None << QList<int>{1, 2};
    QTest::newRow("full, and the taker holds the most")
        << QList<Holding>{{1, 300 * kKiB}, {2, 300 * kKiB}} << qint64(0) << Holding{3, 420 * kKiB} << false
        << 20 * kKiB << R::Full << QList<int>{};
    // What a connection holds within the small bound is never taken.
    QTest::newRow("full of small requests and bytes held apart")
        << QList<Holding>{{1, kSmall}} << 1000 * kKiB << Holding{2, kSmall} << false << qint64(1) << R::Full
        << QList<int>{};
}

void tst_FrameBudget::whoMakesRoom()
{
    QFETCH(QList<Holding>, holdings);
    QFETCH(qint64, apart);
    QFETCH(Holding, taker);
    QFETCH(bool, smallOnly);
    QFETCH(qint64, bytes);
    QFETCH(FrameBudget::Refusal, refusal);
    QFETCH(QList<int>, closed);

    FrameBudget budget(kLimit);
    QCOMPARE(budget.shareLimit(), kLimit / 2);
    QVERIFY(budget.take(apart));
    std::vector<std::unique_ptr<Connection>> others;
    for (const Holding& holding : qAsConst(holdings)) {
        others.push_back(std::make_unique<Connection>(budget, holding.address));
        QVERIFY(others.back()->share->take(holding.held));
    }
    Connection taking(budget, taker.address);
    QVERIFY(taking.share->take(taker.held));
    taking.share->setSmallOnly(smallOnly);
    const qint64 before = budget.used();

    const bool taken = taking.share->take(bytes);
    QCOMPARE(taken, refusal == FrameBudget::Refusal::None);
    if (!taken)
        QCOMPARE(taking.share->refusal(), refusal);
    QCOMPARE(taking.share->held(), taker.held + (taken ? bytes : 0));
    QCOMPARE(taking.closes, 0);
    qint64 freed = 0;
    for (int i = 0; i < holdings.size(); ++i) {
        const bool shouldClose = closed.contains(i);
        QVERIFY2(others.at(size_t(i))->closes == (shouldClose ? 1 : 0), QByteArray::number(i));
        QCOMPARE(others.at(size_t(i))->share->isClosed(), shouldClose);
        freed += shouldClose ? holdings.at(i).held : 0;
    }
    QCOMPARE(budget.used(), before - freed + (taken ? bytes : 0));
    QVERIFY(!taken || budget.used() <= kLimit || bytes + taker.held <= kSmall);
}

// Its bytes were given back when it was closed: what its reader gives back
// or hands over afterwards, and its end, change nothing.
void tst_FrameBudget::aConnectionClosedForRoomKeepsNothing()
{
    FrameBudget budget(kLimit);
    QVERIFY(budget.take(100 * kKiB));
    Connection largest(budget, 1);
    Connection taker(budget, 2);
    QVERIFY(largest.share->take(500 * kKiB));
    QVERIFY(taker.share->take(400 * kKiB));
    QVERIFY(taker.share->take(100 * kKiB));
    QCOMPARE(largest.closes, 1);
    QCOMPARE(budget.used(), 600 * kKiB);

    QVERIFY(!largest.share->take(1));
    QCOMPARE(largest.share->refusal(), FrameBudget::Refusal::ClosedForRoom);
    largest.share->giveBack(500 * kKiB);
    QCOMPARE(largest.share->handOver(500 * kKiB), qint64(0));
    largest.share.reset();
    QCOMPARE(budget.used(), 600 * kKiB);
    taker.share.reset();
    budget.giveBack(100 * kKiB);
    QCOMPARE(budget.used(), qint64(0));
}

// A whole request being handled counts in the budget until the reader lets
// it go, and no one's bytes close its connection for it.
void tst_FrameBudget::aFrameHandedOverIsNeverTakenAway()
{
    // One connection may hold it all.
    FrameBudget budget(kLimit, kLimit);
    const QByteArray body(600 * int(kKiB), 'a');
    QByteArray count(4, '\0');
    qToLittleEndian<qint32>(body.size(), count.data());
    FrameReader handled(QDataStream::LittleEndian, budget.share(addressOf(1)));
    handled.setHoldsFrame(true);
    QVERIFY(handled.append(count + body));
    QByteArray frame;
    QCOMPARE(handled.next(&frame), FrameReader::Complete);
    QCOMPARE(handled.share()->held(), qint64(0));
    QCOMPARE(budget.used(), qint64(body.size() + 4));

    Connection other(budget, 2);
    QVERIFY(other.share->take(400 * kKiB));
    QVERIFY(!other.share->take(100 * kKiB));
    QCOMPARE(other.share->refusal(), FrameBudget::Refusal::Full);
    QVERIFY(!handled.share()->isClosed());
    handled.releaseFrame();
    QVERIFY(other.share->take(100 * kKiB));
}

// One connection and one address may always hold a request of the largest
// size, though half of the default budget is four bytes short of one.
void tst_FrameBudget::aRequestOfTheLargestSizeFitsTheDefaultBudget()
{
    FrameBudget budget(128 * 1024 * kKiB, kMaxFrameBytes);
    Connection connection(budget, 1);
    QVERIFY(connection.share->take(kMaxFrameBytes));
    Connection sameAddress(budget, 1);
    QVERIFY(sameAddress.share->take(kSmall));
    QVERIFY(!sameAddress.share->take(1));
    QCOMPARE(sameAddress.share->refusal(), FrameBudget::Refusal::OverShare);
    QCOMPARE(connection.closes, 0);
}

QTEST_GUILESS_MAIN(tst_FrameBudget)
#include "tst_framebudget.moc"
