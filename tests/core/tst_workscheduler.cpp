// The shared worker turns: users take turns, work for a client that has gone
// is dropped or stopped, long work gives its turn to another user's between
// slices, and a stop refuses new work while it waits for the work given
// before. One turn throughout, so the order is the scheduler's alone.
#include "workscheduler.h"
#include "workrecord.h"

#include <QSemaphore>
#include <QtTest>

namespace {

std::shared_ptr<std::atomic<bool>> freshFlag()
{
    return std::make_shared<std::atomic<bool>>(false);
}

} // namespace

class tst_WorkScheduler : public QObject
{
    Q_OBJECT

private slots:
    void usersTakeTurns_data();
    void usersTakeTurns();
    void workForAClientThatWentIsDropped();
    void longWorkStopsWhenItsClientGoes();
    void longWorkGivesItsTurnToAnotherUser_data();
    void longWorkGivesItsTurnToAnotherUser();
    void stopRefusesNewWorkAndWaitsForTheRest();
};

void tst_WorkScheduler::usersTakeTurns_data()
{
    QTest::addColumn<QString>("queued");
    QTest::addColumn<QString>("ran");
    // Queued while another user's work holds the turn; one letter a work,
    // the letter its user.
    QTest::newRow("one user's work in order") << "aaa" << "aaa";
    QTest::newRow("a small request behind a queue") << "aaaab" << "abaaa";
    QTest::newRow("three users") << "aabbbc" << "abcabb";
}

void tst_WorkScheduler::usersTakeTurns()
{
    QFETCH(QString, queued);
    QFETCH(QString, ran);

    WorkRecord record;
    {
        // Declared first: they outlive the works that use them.
        QSemaphore holding;
        QSemaphore release;
        WorkScheduler scheduler(1);
        scheduler.start(0, nullptr, [&] {
            holding.release();
            release.acquire();
        });
        QVERIFY(holding.tryAcquire(1, 10000));
        for (const QChar user : queued)
            scheduler.start(user.unicode(), nullptr, [&record, user] { record.add(user); });
        release.release();
    }
    QCOMPARE(record.seen().join(QString()), ran);
}

// It is not begun, and its done learns it was not whole.
void tst_WorkScheduler::workForAClientThatWentIsDropped()
{
    WorkRecord record;
    {
        // Declared first: they outlive the works that use them.
        QSemaphore holding;
        QSemaphore release;
        WorkScheduler scheduler(1);
        scheduler.start(1, nullptr, [&] {
            holding.release();
            release.acquire();
        });
        QVERIFY(holding.tryAcquire(1, 10000));
        const auto gone = freshFlag();
        scheduler.start(2, gone, [&record] { record.add("begun"); },
                        [&record](bool whole) { record.add(whole ? "whole" : "not whole"); });
        gone->store(true);
        release.release();
    }
    QCOMPARE(record.seen(), QStringList({"not whole"}));
}

void tst_WorkScheduler::longWorkStopsWhenItsClientGoes()
{
    WorkRecord record;
    const auto gone = freshFlag();
    {
        WorkScheduler scheduler(1);
        scheduler.start(1, gone,
                        [&record, gone] {
                            for (int slice = 1; slice <= 3; ++slice) {
                                record.add(QString::number(slice));
                                if (slice == 2)
                                    gone->store(true);
                                if (!WorkScheduler::sliceEnd())
                                    return;
                            }
                        },
                        [&record](bool whole) { record.add(whole ? "whole" : "not whole"); });
    }
    QCOMPARE(record.seen(), QStringList({"1", "2", "not whole"}));
}

void tst_WorkScheduler::longWorkGivesItsTurnToAnotherUser_data()
{
    QTest::addColumn<bool>("answers");
    QTest::addColumn<QStringList>("ran");
    QTest::newRow("work for an answer pauses") << true << QStringList({"long 1", "small", "long 2"});
    QTest::newRow("a change runs whole") << false << QStringList({"long 1", "long 2", "small"});
}

void tst_WorkScheduler::longWorkGivesItsTurnToAnotherUser()
{
    QFETCH(bool, answers);
    QFETCH(QStringList, ran);

    WorkRecord record;
    {
        QSemaphore sliced;
        QSemaphore goOn;
        WorkScheduler scheduler(1);
        scheduler.start(1, answers ? freshFlag() : nullptr, [&] {
            record.add("long 1");
            sliced.release();
            goOn.acquire();
            record.add(WorkScheduler::sliceEnd() ? "long 2" : "stopped");
        });
        QVERIFY(sliced.tryAcquire(1, 10000));
        scheduler.start(2, freshFlag(), [&record] { record.add("small"); });
        goOn.release();
    }
    QCOMPARE(record.seen(), ran);
    // Elsewhere than in a scheduler's work nothing pauses or stops.
    QVERIFY(WorkScheduler::sliceEnd());
}

// The work under way runs to its end, a change queued before the stop runs
// whole, an answer whose client has gone is dropped; work offered after the
// stop never begins and is told so at once. The wait ends with the last
// done, and not before.
void tst_WorkScheduler::stopRefusesNewWorkAndWaitsForTheRest()
{
    WorkRecord record;
    const auto told = [&record](const QString& name) {
        return [&record, name](bool whole) { record.add(name + (whole ? " whole" : " not whole")); };
    };
    QSemaphore holding;
    QSemaphore release;
    WorkScheduler scheduler(1);
    scheduler.start(1, nullptr,
                    [&] {
                        holding.release();
                        release.acquire();
                    },
                    told("running"));
    QVERIFY(holding.tryAcquire(1, 10000));
    scheduler.start(2, nullptr, [&record] { record.add("queued change ran"); }, told("queued change"));
    const auto gone = freshFlag();
    scheduler.start(3, gone, [&record] { record.add("answer ran"); }, told("answer"));
    gone->store(true);

    scheduler.stop();
    scheduler.start(4, nullptr, [&record] { record.add("late ran"); }, told("late"));
    QCOMPARE(record.seen(), QStringList({"late not whole"}));
    QVERIFY(!scheduler.waitForDone(QDeadlineTimer(0)));

    release.release();
    QVERIFY(scheduler.waitForDone(QDeadlineTimer(10000)));
    QCOMPARE(record.seen(), QStringList({"late not whole", "running whole", "queued change ran",
                                         "queued change whole", "answer not whole"}));

    scheduler.resume();
    scheduler.start(5, nullptr, [&record] { record.add("ran after resume"); });
    QVERIFY(scheduler.waitForDone(QDeadlineTimer(10000)));
    QCOMPARE(record.seen().constLast(), QStringLiteral("ran after resume"));
}

QTEST_GUILESS_MAIN(tst_WorkScheduler)
#include "tst_workscheduler.moc"
