/*
 * Checks a single-shot timer that turns a burst of signals into one delayed slot call. A sender's
 * signal starts the wait anew, and the receiver's slot runs once the interval has passed without
 * another signal. Page counts the calls and notes when the last one came, on a clock that init()
 * restarts, so a test can compare it with the time of its last emit. The waits run the event loop,
 * without which no timer would fire.
 */
#include "Utils/Sql/delayedconnector.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTime>
#include <QtTest>

#include <memory>

namespace {

const int kInterval = 200;
// The wait for a call that never comes; a busy machine may hold a due shot
// for moments.
const int kCallWaitMs = 5000;

class Editor : public QObject
{
    Q_OBJECT
signals:
    void timeChanged(const QTime& time);
};

class Page : public QObject
{
    Q_OBJECT
public:
    int calls = 0;
    qint64 lastCallAt = -1;
    // Borrowed from the test object; it must be set before a signal can lead to a call, since the
    // slot reads it unchecked.
    QElapsedTimer* clock = nullptr;
public slots:
    void slotSyncTimeChanged()
    {
        ++calls;
        lastCallAt = clock->elapsed();
    }
};

} // namespace

class TestDelayedConnector : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void constructedIdle();
    void burstGivesOneCallAfterTheLastSignal();
    void signalsFurtherApartGiveTwoCalls();
    void noSignalNoCall();
    void severalSenders();
    void deletedWithParent();

private:
    DelayedConnector* makeConnector(Editor* editor);

    std::unique_ptr<QObject> m_parent;
    QElapsedTimer m_clock;
    Page m_page;
};

void TestDelayedConnector::init()
{
    // Replacing the parent deletes the connectors the previous test left, before the counters are
    // reset.
    m_parent = std::make_unique<QObject>();
    m_page.calls = 0;
    m_page.lastCallAt = -1;
    m_page.clock = &m_clock;
    m_clock.start();
}

DelayedConnector* TestDelayedConnector::makeConnector(Editor* editor)
{
    auto* connector = new DelayedConnector(kInterval, m_parent.get());
    // SIGNAL() and SLOT() are matched as text at run time; the signal's "const QTime&" is written
    // "QTime" in the normalised form.
    connector->connectSender(editor, SIGNAL(timeChanged(QTime)));
    connector->connectReceiver(&m_page, SLOT(slotSyncTimeChanged()));
    return connector;
}

void TestDelayedConnector::constructedIdle()
{
    DelayedConnector connector(1000, m_parent.get());
    QCOMPARE(QString(connector.metaObject()->className()), QString("DelayedConnector"));
    QVERIFY(connector.isSingleShot());
    QCOMPARE(connector.interval(), 1000);
    QVERIFY(!connector.isActive());
    QVERIFY(connector.metaObject()->indexOfSlot("signalArrived()") >= 0);
}

void TestDelayedConnector::burstGivesOneCallAfterTheLastSignal()
{
    Editor editor;
    makeConnector(&editor);
    qint64 lastSignalAt = 0;
    for (int i = 0; i < 3; ++i) {
        // 200 / 3 gives waits of 66 ms, well inside the interval, so a signal normally arrives
        // while the wait for the one before is still running.
        if (i > 0)
            QTest::qWait(kInterval / 3);
        emit editor.timeChanged(QTime(10, i));
        lastSignalAt = m_clock.elapsed();
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_page.calls, 1, kCallWaitMs);
    // Coarse timers may fire up to 5% early.
    QVERIFY(m_page.lastCallAt - lastSignalAt >= kInterval * 95 / 100);
    // Another 300 ms gives an unwanted second call time to show itself.
    QTest::qWait(kInterval + kInterval / 2);
    QCOMPARE(m_page.calls, 1);
}

void TestDelayedConnector::signalsFurtherApartGiveTwoCalls()
{
    Editor editor;
    makeConnector(&editor);
    emit editor.timeChanged(QTime(1, 0));
    QTRY_COMPARE_WITH_TIMEOUT(m_page.calls, 1, kCallWaitMs);
    // Sent only after the first call has come, so this needs the timer to start again after it has
    // fired.
    emit editor.timeChanged(QTime(2, 0));
    QTRY_COMPARE_WITH_TIMEOUT(m_page.calls, 2, kCallWaitMs);
}

void TestDelayedConnector::noSignalNoCall()
{
    Editor editor;
    makeConnector(&editor);
    QTest::qWait(kInterval + kInterval / 2);
    QCOMPARE(m_page.calls, 0);
}

void TestDelayedConnector::severalSenders()
{
    Editor first;
    Editor second;
    DelayedConnector* connector = makeConnector(&first);
    connector->connectSender(&second, SIGNAL(timeChanged(QTime)));
    emit first.timeChanged(QTime(1, 0));
    emit second.timeChanged(QTime(2, 0));
    QTRY_COMPARE_WITH_TIMEOUT(m_page.calls, 1, kCallWaitMs);
    // Both signals were sent together, so a second call would be due at about the same time as the
    // first; half an interval is enough to see it.
    QTest::qWait(kInterval / 2);
    QCOMPARE(m_page.calls, 1);
}

void TestDelayedConnector::deletedWithParent()
{
    Editor editor;
    QPointer<DelayedConnector> connector = makeConnector(&editor);
    emit editor.timeChanged(QTime(1, 0));
    QVERIFY(connector->isActive());
    // Deletes the connector while its wait is running; the pending call must vanish with it.
    m_parent.reset();
    QVERIFY(connector.isNull());
    QTest::qWait(kInterval + kInterval / 2);
    QCOMPARE(m_page.calls, 0);
}

QTEST_GUILESS_MAIN(TestDelayedConnector)
#include "tst_delayedconnector.moc"
