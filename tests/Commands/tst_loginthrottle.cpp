// The throttle of refused logins, on an injected clock.
#include "Commands/CoreCommands/loginthrottle.h"

#include <QtTest>

namespace {

const QString kLogin = QStringLiteral("Ivanov");
const QString kPeer = QStringLiteral("10.0.0.5");

} // namespace

class tst_LoginThrottle : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void fifthFailureWithinAMinutePauses();
    void failuresSpreadOverMoreThanAMinuteNeverPause();
    void attemptsDuringThePauseDoubleIt();
    void pauseRunningOutStartsAfresh();
    void successStartsAfresh();
    void countedPerLoginAndAddress_data();
    void countedPerLoginAndAddress();
    void staleEntriesAreDropped();

private:
    void advance(qint64 ms) { m_now = m_now.addMSecs(ms); }
    void fail(int times, const QString& login = kLogin, const QString& peer = kPeer)
    {
        for (int i = 0; i < times; ++i)
            m_throttle->recordFailure(login, peer);
    }

    std::unique_ptr<LoginThrottle> m_throttle;
    QDateTime m_now;
};

void tst_LoginThrottle::init()
{
    m_now = QDateTime(QDate(2024, 3, 1), QTime(10, 0));
    m_throttle = std::make_unique<LoginThrottle>();
    m_throttle->setClock([this] { return m_now; });
}

void tst_LoginThrottle::fifthFailureWithinAMinutePauses()
{
    fail(4);
    advance(59000);
    QVERIFY(!m_throttle->isPaused(kLogin, kPeer));
    fail(1);
    QVERIFY(m_throttle->isPaused(kLogin, kPeer));
}

void tst_LoginThrottle::failuresSpreadOverMoreThanAMinuteNeverPause()
{
    for (int i = 0; i < 20; ++i) {
        fail(1);
        QVERIFY(!m_throttle->isPaused(kLogin, kPeer));
        advance(15001);
    }
}

// Each attempt in a pause doubles it, counted from that attempt: 1, 2, 4, 8,
// then at most 15 minutes.
void tst_LoginThrottle::attemptsDuringThePauseDoubleIt()
{
    fail(5);
    qint64 pause = 60000;
    for (qint64 doubled : {120000, 240000, 480000, 900000, 900000}) {
        advance(pause - 1);
        QVERIFY(m_throttle->isPaused(kLogin, kPeer));
        pause = doubled;
    }
    advance(pause - 1);
    QVERIFY(m_throttle->isPaused(kLogin, kPeer));
    advance(900000);
    QVERIFY(!m_throttle->isPaused(kLogin, kPeer));
}

void tst_LoginThrottle::pauseRunningOutStartsAfresh()
{
    fail(5);
    advance(60000);
    QVERIFY(!m_throttle->isPaused(kLogin, kPeer));
    fail(4);
    QVERIFY(!m_throttle->isPaused(kLogin, kPeer));
    // The new pause is a first one again: one minute.
    fail(1);
    advance(60000);
    QVERIFY(!m_throttle->isPaused(kLogin, kPeer));
}

void tst_LoginThrottle::successStartsAfresh()
{
    fail(4);
    m_throttle->recordSuccess(kLogin, kPeer);
    fail(4);
    QVERIFY(!m_throttle->isPaused(kLogin, kPeer));
    fail(1);
    QVERIFY(m_throttle->isPaused(kLogin, kPeer));
}

void tst_LoginThrottle::countedPerLoginAndAddress_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("peer");
    QTest::addColumn<bool>("paused");
    QTest::newRow("same pair") << kLogin << kPeer << true;
    QTest::newRow("login in other letter case") << kLogin.toUpper() << kPeer << true;
    QTest::newRow("other login") << "petrov" << kPeer << false;
    QTest::newRow("other address") << kLogin << "10.0.0.6" << false;
}

void tst_LoginThrottle::countedPerLoginAndAddress()
{
    QFETCH(QString, login);
    QFETCH(QString, peer);
    QFETCH(bool, paused);
    fail(5);
    QCOMPARE(m_throttle->isPaused(login, peer), paused);
}

void tst_LoginThrottle::staleEntriesAreDropped()
{
    for (int i = 0; i <= LoginThrottle::kPruneAbove; ++i)
        m_throttle->recordFailure(QString::number(i), kPeer);
    fail(5);
    advance(LoginThrottle::kFailureWindowMs / 2);
    QVERIFY(m_throttle->isPaused(kLogin, kPeer));
    advance(LoginThrottle::kFailureWindowMs / 2);
    // The next failure finds the table full and drops what no longer counts:
    // the single old failures, but not the pair still paused.
    m_throttle->recordFailure(QStringLiteral("new"), kPeer);
    QCOMPARE(m_throttle->size(), 2);
    QVERIFY(m_throttle->isPaused(kLogin, kPeer));
}

QTEST_GUILESS_MAIN(tst_LoginThrottle)
#include "tst_loginthrottle.moc"
