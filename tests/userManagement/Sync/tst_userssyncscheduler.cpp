// The daily domain synchronisation with an injected clock: when it is armed,
// what a firing runs, and that the service's run never creates users.
#include "userManagement/Sync/userssyncscheduler.h"

#include "Cache/userscache.h"
#include "SQL/sqlcommandthread.h"
#include "serversettings.h"
#include "slapdprocess.h"
#include "storagedbfile.h"
#include "syncfixture.h"

#include <QTimerEvent>
#include <QtTest>

using namespace SyncFixture;

namespace {

const qint64 kDayMs = 24 * 3600 * 1000;

} // namespace

class tst_UsersSyncScheduler : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void arming_data();
    void arming();
    void autoSyncOffStopsAnArmedTimer();
    void firingRunsUpdateOnlyOnceADay();
    void scheduledRunCreatesNothing();

private:
    // Fires the timer as the event loop would when its interval ran out.
    void fire(UsersSyncScheduler& scheduler);

    StorageDbFile m_file;
    SlapdProcess m_slapd;
    QDateTime m_now;
    QList<QPair<bool, bool>> m_runs;
};

void tst_UsersSyncScheduler::initTestCase()
{
    QVERIFY(m_file.build());
}

void tst_UsersSyncScheduler::init()
{
    QVERIFY(m_file.renew());
    m_now = QDateTime(QDate(2026, 3, 2), QTime(2, 0));
    m_runs.clear();
    ServerSettings::setCreateWithUpdate(false);
}

void tst_UsersSyncScheduler::cleanup()
{
    SQLCommandThread::stopInstance();
    m_file.remove();
}

void tst_UsersSyncScheduler::fire(UsersSyncScheduler& scheduler)
{
    QVERIFY(scheduler.timer()->isActive());
    QTimerEvent event(scheduler.timer()->timerId());
    QCoreApplication::sendEvent(scheduler.timer(), &event);
}

void tst_UsersSyncScheduler::arming_data()
{
    QTest::addColumn<bool>("autoSync");
    QTest::addColumn<QString>("syncTime");
    QTest::addColumn<qint64>("interval"); // -1: not armed
    QTest::newRow("off") << false << "03:00:00" << qint64(-1);
    QTest::newRow("later today") << true << "03:00:00" << qint64(3600 * 1000);
    QTest::newRow("passed today: tomorrow") << true << "01:30:00" << kDayMs - 30 * 60 * 1000;
    QTest::newRow("no time of day: midnight") << true << "" << kDayMs - 2 * 3600 * 1000;
}

void tst_UsersSyncScheduler::arming()
{
    QFETCH(bool, autoSync);
    QFETCH(QString, syncTime);
    QFETCH(qint64, interval);
    QVERIFY(ServerSettings::setAutoSync(autoSync));
    QVERIFY(ServerSettings::setSyncTime(syncTime));
    UsersSyncScheduler scheduler;
    scheduler.timer()->setClock([this] { return m_now; });
    scheduler.restart();
    QCOMPARE(scheduler.timer()->isActive(), interval >= 0);
    if (interval >= 0)
        QCOMPARE(qint64(scheduler.timer()->interval()), interval);
}

void tst_UsersSyncScheduler::autoSyncOffStopsAnArmedTimer()
{
    QVERIFY(ServerSettings::setAutoSync(true));
    QVERIFY(ServerSettings::setSyncTime("03:00:00"));
    UsersSyncScheduler scheduler;
    scheduler.timer()->setClock([this] { return m_now; });
    scheduler.restart();
    QVERIFY(scheduler.timer()->isActive());
    QVERIFY(ServerSettings::setAutoSync(false));
    scheduler.restart();
    QVERIFY(!scheduler.timer()->isActive());
}

// The run is update-only with queued writes even where the settings page
// creates users; after it the next run is a day later.
void tst_UsersSyncScheduler::firingRunsUpdateOnlyOnceADay()
{
    QVERIFY(ServerSettings::setAutoSync(true));
    QVERIFY(ServerSettings::setSyncTime("03:00:00"));
    QVERIFY(ServerSettings::setCreateWithUpdate(true));
    UsersSyncScheduler scheduler;
    QThread* runThread = nullptr;
    scheduler.setRunner([this, &runThread](bool create, bool direct) {
        m_runs << qMakePair(create, direct);
        runThread = QThread::currentThread();
    });
    scheduler.timer()->setClock([this] { return m_now; });
    scheduler.restart();
    m_now = QDateTime(m_now.date(), QTime(3, 0));
    fire(scheduler);
    scheduler.waitForRun();
    QCOMPARE(m_runs, (QList<QPair<bool, bool>>{{false, false}}));
    // The directories are never asked on the thread that serves the clients.
    QVERIFY(runThread && runThread != QThread::currentThread());
    QCOMPARE(qint64(scheduler.timer()->interval()), kDayMs);
}

// The real run against a directory: the known domain user is refreshed once
// the queue has written him, and no account becomes a new user.
void tst_UsersSyncScheduler::scheduledRunCreatesNothing()
{
    QVERIFY2(!SlapdProcess::executable().isEmpty(), "slapd is not installed (scripts/bootstrap installs it)");
    addAccounts(m_slapd);
    QVERIFY(m_slapd.start());
    QVERIFY(ServerSettings::setLdapAllowPlainBind(true));
    QVERIFY(ServerSettings::setAutoSync(true));
    QVERIFY(ServerSettings::setSyncTime("03:00:00"));
    QVERIFY(ServerSettings::setCreateWithUpdate(true));
    QVERIFY(addUsers(m_file.db()));
    QVERIFY(addGoodDomain(m_file.db(), m_slapd));
    const QStringList others = m_file.db().rows("SELECT * FROM users WHERE id <> 10 ORDER BY id");

    UsersSyncScheduler scheduler;
    scheduler.timer()->setClock([this] { return m_now; });
    scheduler.restart();
    fire(scheduler);
    QTRY_COMPARE(UsersCache::instance()->getUser(10).fio, QStringLiteral("Иванов Иван"));
    QCOMPARE(m_file.db().rows("SELECT * FROM users WHERE id <> 10 ORDER BY id"), others);
}

QTEST_GUILESS_MAIN(tst_UsersSyncScheduler)
#include "tst_userssyncscheduler.moc"
