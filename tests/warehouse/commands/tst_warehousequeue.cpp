// The warehouse's requests on the workers: one at a time in the order they
// came, a waiting one holding no turn of the scheduler that other users'
// work needs, and one dropped for a client that has gone letting the next
// one run.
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
    void waitingRequestsHoldNoTurn();
    void droppedRequestHandsOn();
};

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
    queue.start(1, nullptr,
                [&] {
                    record.add("first begins");
                    running.release();
                    release.acquire();
                    record.add("first ends");
                },
                {});
    QVERIFY(running.tryAcquire(1, kWaitMs));
    for (const QString name : {"second", "third"})
        queue.start(2, nullptr, [&record, name] { record.add(name); }, [&allDone](bool) { allDone.release(); });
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
    queue.start(1, nullptr,
                [&] {
                    running.release();
                    release.acquire();
                },
                {});
    QVERIFY(running.tryAcquire(1, kWaitMs));
    queue.start(2, gone, [&] { record.add("dropped ran"); },
                [&record](bool whole) { record.add(whole ? "dropped whole" : "dropped told"); });
    queue.start(3, nullptr, [&] { record.add("next ran"); }, [&lastDone](bool) { lastDone.release(); });
    gone->store(true);
    release.release();
    QVERIFY(lastDone.tryAcquire(1, kWaitMs));
    scheduler.reset();
    QCOMPARE(record.seen(), (QStringList{"dropped told", "next ran"}));
}

QTEST_GUILESS_MAIN(tst_WarehouseQueue)
#include "tst_warehousequeue.moc"
