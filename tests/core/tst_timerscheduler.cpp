/*
 * Drives a TimerScheduler by hand so that its daily planning can be checked to the millisecond
 * without waiting. Each test gives the timer a clock that reads a settable date-time, sets a time
 * of day, arms it with scheduleNext() and compares the resulting interval. Shots are faked by
 * sending the timer a timer event with its own id, which runs the signal and the next arming
 * before the call returns. Only the last test uses the real event loop, with a clock frozen at its
 * start.
 */
#include "timerscheduler.h"

#include <QSignalSpy>
#include <QTimerEvent>
#include <QtTest>

namespace {

// Milliseconds in a day, 86,400,000. The product still fits an int, so nothing overflows before it
// is widened.
const qint64 kDay = 24 * 60 * 60 * 1000;

// Every moment built here lies on the same date, so a test that needs the next day must build its
// own. The text needs all four parts, milliseconds included, or the parse gives an invalid time.
QDateTime at(const QString& time)
{
    return QDateTime(QDate(2024, 3, 12), QTime::fromString(time, "hh:mm:ss.zzz"));
}

} // namespace

class TestTimerScheduler : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void newTimerIsIdle();
    void scheduleNext_data();
    void scheduleNext();
    void firingArmsTheFollowingDay_data();
    void firingArmsTheFollowingDay();
    void firingEmitsOnlyOwnSignal();
    void slotRunsBeforeNextShotIsArmed();
    void setTimeWhileArmed_data();
    void setTimeWhileArmed();
    void setTimeWhileIdleDoesNotArm();
    void stopEndsTheCycle();
    void invalidTimeFiresAtEveryMidnight();
    void firesThroughTheEventLoop();

private:
    // Fires the timer as the event loop would when its interval ran out.
    void fire(TimerScheduler& timer);
    // The lambda reads m_now at each call, so a test moves time by assigning m_now and need not
    // set the clock again.
    void useClock(TimerScheduler& timer) { timer.setClock([this] { return m_now; }); }

    QDateTime m_now;
};

void TestTimerScheduler::init()
{
    // QtTest calls this before each test function and each data row, so a clock moved by one never
    // reaches the next. Noon puts the 13:00 used below one hour ahead.
    m_now = at("12:00:00.000");
}

void TestTimerScheduler::fire(TimerScheduler& timer)
{
    // An idle timer has no running id to put into the event, so it must be armed first.
    QVERIFY(timer.isActive());
    QTimerEvent event(timer.timerId());
    QCoreApplication::sendEvent(&timer, &event);
}

void TestTimerScheduler::newTimerIsIdle()
{
    QObject parent;
    auto* timer = new TimerScheduler(&parent);
    QCOMPARE(timer->parent(), &parent);
    QVERIFY(timer->isSingleShot());
    QVERIFY(!timer->isActive());
    QVERIFY(timer->time().isNull());
}

void TestTimerScheduler::scheduleNext_data()
{
    QTest::addColumn<QTime>("setTime");
    QTest::addColumn<QString>("now");
    QTest::addColumn<qint64>("interval");
    QTest::newRow("just before, same day") << QTime(0, 30) << "00:29:59.900" << qint64(100);
    // A time equal to now counts as passed; otherwise the shot would be planned with an interval
    // of 0.
    QTest::newRow("exactly at the time: next day") << QTime(0, 30) << "00:30:00.000" << kDay;
    QTest::newRow("one ms late: next day") << QTime(0, 30) << "00:30:00.001" << kDay - 1;
    QTest::newRow("later today") << QTime(18, 0) << "12:00:00.000" << qint64(6 * 3600 * 1000);
    QTest::newRow("passed today") << QTime(6, 0) << "12:00:00.000" << qint64(18 * 3600 * 1000);
    QTest::newRow("midnight") << QTime(0, 0) << "23:59:59.999" << qint64(1);
}

void TestTimerScheduler::scheduleNext()
{
    QFETCH(QTime, setTime);
    QFETCH(QString, now);
    QFETCH(qint64, interval);
    TimerScheduler timer;
    useClock(timer);
    m_now = at(now);
    timer.setTime(setTime);
    timer.scheduleNext();
    QVERIFY(timer.isActive());
    QCOMPARE(qint64(timer.interval()), interval);
}

void TestTimerScheduler::firingArmsTheFollowingDay_data()
{
    QTest::addColumn<QString>("firedAt");
    QTest::addColumn<qint64>("interval");
    QTest::newRow("on time") << "00:30:00.000" << kDay;
    // The shot came early: the job must still not run twice today.
    QTest::newRow("50 ms early") << "00:29:59.950" << kDay + 50;
    // The interval runs to the target, not from the shot: 86,400,000 - 200 ms, so lateness does
    // not add up from day to day.
    QTest::newRow("late") << "00:30:00.200" << kDay - 200;
}

void TestTimerScheduler::firingArmsTheFollowingDay()
{
    QFETCH(QString, firedAt);
    QFETCH(qint64, interval);
    TimerScheduler timer;
    useClock(timer);
    m_now = at("00:00:00.000");
    timer.setTime(QTime(0, 30));
    timer.scheduleNext();
    QSignalSpy spy(&timer, &TimerScheduler::signalTimeout);

    m_now = at(firedAt);
    fire(timer);
    QCOMPARE(spy.count(), 1);
    QVERIFY(timer.isActive());
    QCOMPARE(qint64(timer.interval()), interval);

    // A later arming without a shot plans by the clock alone again.
    m_now = at("00:10:00.000");
    // From 00:10 to 00:30 is 20 minutes. Had the early shot left a mark behind, today would be
    // skipped and a whole day added.
    timer.scheduleNext();
    QCOMPARE(qint64(timer.interval()), qint64(20 * 60 * 1000));
}

void TestTimerScheduler::firingEmitsOnlyOwnSignal()
{
    TimerScheduler timer;
    useClock(timer);
    timer.setTime(QTime(13, 0));
    timer.scheduleNext();
    QSignalSpy own(&timer, &TimerScheduler::signalTimeout);
    // QTimer's own signal must stay silent, or a slot connected to it would run as well.
    QSignalSpy plain(&timer, &QTimer::timeout);
    fire(timer);
    QCOMPARE(own.count(), 1);
    QCOMPARE(plain.count(), 0);

    // An event of some other timer id is not a shot.
    QTimerEvent foreign(timer.timerId() + 1000);
    QCoreApplication::sendEvent(&timer, &foreign);
    QCOMPARE(own.count(), 1);
}

void TestTimerScheduler::slotRunsBeforeNextShotIsArmed()
{
    TimerScheduler timer;
    useClock(timer);
    timer.setTime(QTime(13, 0));
    timer.scheduleNext();
    // Starts as true so that the check below also fails when the slot never ran.
    bool activeInSlot = true;
    connect(&timer, &TimerScheduler::signalTimeout, this, [&] {
        activeInSlot = timer.isActive();
        // A long job only delays the arming, not the next day's time.
        m_now = m_now.addSecs(600);
    });
    m_now = at("13:00:00.000");
    fire(timer);
    QVERIFY(!activeInSlot);
    // The job ends at 13:10, so 23 h 50 min remain: 86,400,000 - 600,000 = 85,800,000 ms.
    QCOMPARE(qint64(timer.interval()), kDay - 600 * 1000);
}

void TestTimerScheduler::setTimeWhileArmed_data()
{
    QTest::addColumn<QTime>("newTime");
    QTest::addColumn<qint64>("interval");
    QTest::newRow("still ahead today") << QTime(13, 0) << qint64(3600 * 1000);
    QTest::newRow("already passed: tomorrow") << QTime(11, 0) << kDay - 3600 * 1000;
}

void TestTimerScheduler::setTimeWhileArmed()
{
    QFETCH(QTime, newTime);
    QFETCH(qint64, interval);
    TimerScheduler timer;
    useClock(timer);
    timer.setTime(QTime(18, 0));
    timer.scheduleNext();
    QCOMPARE(qint64(timer.interval()), qint64(6 * 3600 * 1000));

    // Changing the time of an armed timer plans it again at once. From noon, 11:00 has passed,
    // which leaves 23 hours until tomorrow's.
    timer.setTime(newTime);
    QVERIFY(timer.isActive());
    QCOMPARE(timer.time(), newTime);
    QCOMPARE(qint64(timer.interval()), interval);
}

void TestTimerScheduler::setTimeWhileIdleDoesNotArm()
{
    TimerScheduler timer;
    useClock(timer);
    timer.setTime(QTime(13, 0));
    QVERIFY(!timer.isActive());
    QCOMPARE(timer.time(), QTime(13, 0));
    timer.scheduleNext();
    QVERIFY(timer.isActive());
    QCOMPARE(qint64(timer.interval()), qint64(3600 * 1000));
}

void TestTimerScheduler::stopEndsTheCycle()
{
    TimerScheduler timer;
    useClock(timer);
    timer.setTime(QTime(13, 0));
    timer.scheduleNext();
    timer.stop();
    QVERIFY(!timer.isActive());
    // After a stop a new time is only stored, just as for a timer that was never armed.
    timer.setTime(QTime(14, 0));
    QVERIFY(!timer.isActive());
}

void TestTimerScheduler::invalidTimeFiresAtEveryMidnight()
{
    TimerScheduler timer;
    useClock(timer);
    // Hour 25 cannot be parsed, so setTime receives an invalid QTime. It is kept as it is and
    // planned like 00:00: from 10:00 that leaves 14 hours.
    timer.setTime(QTime::fromString("25:99", "hh:mm"));
    QVERIFY(!timer.time().isValid());
    m_now = at("00:00:00.000");
    timer.scheduleNext();
    QCOMPARE(qint64(timer.interval()), kDay);

    m_now = at("10:00:00.000");
    timer.scheduleNext();
    QCOMPARE(qint64(timer.interval()), qint64(14 * 3600 * 1000));

    m_now = QDateTime(QDate(2024, 3, 13), QTime(0, 0));
    fire(timer);
    QCOMPARE(qint64(timer.interval()), kDay);
}

void TestTimerScheduler::firesThroughTheEventLoop()
{
    TimerScheduler timer;
    const QDateTime start = QDateTime::currentDateTime();
    // The clock stands still until the shot, so the target is 20 ms ahead.
    timer.setClock([&] { return start; });
    timer.setTime(start.time().addMSecs(20));
    // addMSecs wraps at midnight: 23:59:59.990 plus 20 ms is 00:00:00.010, which is smaller than
    // the start.
    if (timer.time() < start.time())
        QSKIP("the target would fall on the next day");
    QSignalSpy spy(&timer, &TimerScheduler::signalTimeout);
    timer.scheduleNext();
    QCOMPARE(timer.interval(), 20);
    // A shot that never came fails; a busy machine may hold a due one for
    // moments.
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
    QVERIFY(timer.isActive());
    // By the frozen clock the shot came 20 ms early, so the next target is a day after the one
    // just served.
    QCOMPARE(qint64(timer.interval()), kDay + 20);
}

QTEST_GUILESS_MAIN(TestTimerScheduler)
#include "tst_timerscheduler.moc"
