// The warehouse's requests on the workers: one at a time, users in turns
// and each user's in the order they came, a waiting one holding no turn of
// the scheduler that other users' work needs, one dropped for a client
// that has gone letting the next one run, and the waiting ones refused once
// the scheduler stops.
#include "warehouse/commands/warehousequeue.h"
#include "workrecord.h"

#include <QSemaphore>
#include <QtTest>

#include <memory>

namespace {
const int kWaitMs = 10000;
} // namespace

class tst_WarehouseQueue : public QObject
{
    Q_OBJECT

private slots:
    void usersTakeTurns_data();
    void usersTakeTurns();
    void waitingRequestsHoldNoTurn();
    void droppedRequestHandsOn();
    void stoppedSchedulerRefusesTheWaiting();
};

void tst_WarehouseQueue::usersTakeTurns_data()
{
    // Who sends a, b and c: a session user, or the address of a request
    // without one.
    QTest::addColumn<qint64>("userA");
    QTest::addColumn<QString>("peerA");
    QTest::addColumn<qint64>("userB");
    QTest::addColumn<QString>("peerB");
    QTest::addColumn<qint64>("userC");
    QTest::addColumn<QString>("peerC");
    QTest::addColumn<QStringList>("order");
    const QStringList inTurns{"a0", "b1", "c1", "a1", "b2", "a2", "a3"};
    QTest::newRow("users") << qint64(1) << "10.0.0.1" << qint64(2) << "10.0.0.1" << qint64(3) << "10.0.0.1"
                           << inTurns;
    QTest::newRow("addresses") << qint64(0) << "10.0.0.1" << qint64(0) << "10.0.0.2" << qint64(0) << "2001:db8::1"
                               << inTurns;
    QTest::newRow("a user and its address") << qint64(4) << "10.0.0.1" << qint64(0) << "10.0.0.2" << qint64(0)
                                            << "10.0.0.1" << inTurns;
    // The address seen through an IPv6 listener is the same one.
    QTest::newRow("one address twice") << qint64(0) << "10.0.0.1" << qint64(0) << "10.0.0.2" << qint64(0)
                                       << "::ffff:10.0.0.1"
                                       << QStringList{"a0", "b1", "a1", "b2", "a2", "a3", "c1"};
}

// A runs while A queues three more and B and C come: B and C go next, each
// owner's requests in the order they came.
void tst_WarehouseQueue::usersTakeTurns()
{
    QFETCH(qint64, userA);
    QFETCH(QString, peerA);
    QFETCH(qint64, userB);
    QFETCH(QString, peerB);
    QFETCH(qint64, userC);
    QFETCH(QString, peerC);
    QFETCH(QStringList, order);
    WorkRecord record;
    QSemaphore running;
    QSemaphore release;
    QSemaphore allDone;
    auto scheduler = std::make_unique<WorkScheduler>(1);
    WarehouseQueue queue(*scheduler);
    const auto send = [&](qint64 user, const QString& peer, const QString& name) {
        queue.start(user, QHostAddress(peer), nullptr, [&record, name] { record.add(name); },
                    [&allDone](bool) { allDone.release(); });
    };
    queue.start(userA, QHostAddress(peerA), nullptr,
                [&] {
                    running.release();
                    release.acquire();
                    record.add("a0");
                },
                [&allDone](bool) { allDone.release(); });
    QVERIFY(running.tryAcquire(1, kWaitMs));
    for (const QString name : {"a1", "a2", "a3"})
        send(userA, peerA, name);
    send(userB, peerB, "b1");
    send(userC, peerC, "c1");
    send(userB, peerB, "b2");
    release.release();
    QVERIFY(allDone.tryAcquire(7, kWaitMs));
    scheduler.reset();
    QCOMPARE(record.seen(), order);
}

// Two turns: while the first request runs, the second waits off the
// workers, so another user's work takes the other turn at once.
void tst_WarehouseQueue::waitingRequestsHoldNoTurn()
{
    WorkRecord record;
    QSemaphore running;
    QSemaphore release;
    QSemaphore othersDone;
    QSemaphore allDone;
    auto scheduler = std::make_unique<WorkScheduler>(2);
    WarehouseQueue queue(*scheduler);
    queue.start(1, QHostAddress(), nullptr,
                [&] {
                    record.add("first begins");
                    running.release();
                    release.acquire();
                    record.add("first ends");
                },
                {});
    QVERIFY(running.tryAcquire(1, kWaitMs));
    for (const QString name : {"second", "third"})
        queue.start(2, QHostAddress(), nullptr, [&record, name] { record.add(name); },
                    [&allDone](bool) { allDone.release(); });
    scheduler->start(3, nullptr, [&] { record.add("other user's"); }, [&othersDone](bool) { othersDone.release(); });
    QVERIFY(othersDone.tryAcquire(1, kWaitMs));
    QCOMPARE(record.seen(), (QStringList{"first begins", "other user's"}));

    release.release();
    QVERIFY(allDone.tryAcquire(2, kWaitMs));
    scheduler.reset();
    QCOMPARE(record.seen(), (QStringList{"first begins", "other user's", "first ends", "second", "third"}));
}

// A request for an answer whose client left while it waited is dropped
// unbegun, told so, and the one behind it still runs.
void tst_WarehouseQueue::droppedRequestHandsOn()
{
    WorkRecord record;
    QSemaphore running;
    QSemaphore release;
    QSemaphore lastDone;
    auto gone = std::make_shared<std::atomic<bool>>(false);
    auto scheduler = std::make_unique<WorkScheduler>(1);
    WarehouseQueue queue(*scheduler);
    queue.start(1, QHostAddress(), nullptr,
                [&] {
                    running.release();
                    release.acquire();
                },
                {});
    QVERIFY(running.tryAcquire(1, kWaitMs));
    queue.start(2, QHostAddress(), gone, [&] { record.add("dropped ran"); },
                [&record](bool whole) { record.add(whole ? "dropped whole" : "dropped told"); });
    queue.start(3, QHostAddress(), nullptr, [&] { record.add("next ran"); }, [&lastDone](bool) { lastDone.release(); });
    gone->store(true);
    release.release();
    QVERIFY(lastDone.tryAcquire(1, kWaitMs));
    scheduler.reset();
    QCOMPARE(record.seen(), (QStringList{"dropped told", "next ran"}));
}

// The running request ends whole; the waiting ones are refused unbegun as
// it ends, each told so, within the scheduler's wait; the queue is free
// again for a request once the scheduler resumes.
void tst_WarehouseQueue::stoppedSchedulerRefusesTheWaiting()
{
    WorkRecord record;
    QSemaphore running;
    QSemaphore release;
    auto scheduler = std::make_unique<WorkScheduler>(1);
    WarehouseQueue queue(*scheduler);
    queue.start(1, QHostAddress(), nullptr,
                [&] {
                    running.release();
                    release.acquire();
                },
                [&record](bool whole) { record.add(whole ? "running whole" : "running cut"); });
    QVERIFY(running.tryAcquire(1, kWaitMs));
    for (const QString name : {"second", "third"})
        queue.start(2, QHostAddress(), nullptr, [&record, name] { record.add(name + " ran"); },
                    [&record, name](bool whole) { record.add(name + (whole ? " whole" : " refused")); });
    scheduler->stop();
    release.release();
    QVERIFY(scheduler->waitForDone(QDeadlineTimer(kWaitMs)));
    QCOMPARE(record.seen(), (QStringList{"running whole", "second refused", "third refused"}));

    scheduler->resume();
    QSemaphore done;
    queue.start(3, QHostAddress(), nullptr, [&record] { record.add("next ran"); },
                [&done](bool) { done.release(); });
    QVERIFY(done.tryAcquire(1, kWaitMs));
    scheduler.reset();
    QCOMPARE(record.seen().constLast(), QStringLiteral("next ran"));
}

QTEST_GUILESS_MAIN(tst_WarehouseQueue)
#include "tst_warehousequeue.moc"
