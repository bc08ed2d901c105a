// The program's service in-process: which control codes change the running
// server. Code 12 schedules a stop 900 seconds later, code 5 reloads the
// statuses cache, code 7 re-arms the mail scheduler with the mail settings as
// they are now and code 11 re-arms the domain synchronisation; the others
// tried here are ignored.
#include "Cache/statusescache.h"
#include "Notifications/Scheduler/mailscheduler.h"
#include "serversettings.h"
#include "service/service.h"
#include "service/servicecontrolcodes.h"
#include "sessions/sessionregistry.h"
#include "storagedbfile.h"
#include "testprogramdir.h"
#include "texts.h"
#include "userManagement/Sync/userssyncscheduler.h"

#include <QtTest>

#include <memory>

namespace {

char g_program[] = "ZimStorageServer";
char* g_argv[] = {g_program, nullptr};

class OpenService : public Service
{
public:
    OpenService()
        : Service(1, g_argv, g_serviceName)
    {
    }

    using Service::processCommand;
};

} // namespace

class tst_Service : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void codesThatChangeNothing_data();
    void codesThatChangeNothing();
    void code12SchedulesTheStop();
    void code5ReloadsStatuses();
    void code11MovesTheDomainSync();
    void code7AppliesTheMailSettings();

private:
    std::unique_ptr<TestProgramDir> m_dir;
};

void tst_Service::init()
{
    m_dir = std::make_unique<TestProgramDir>();
    SessionRegistry::instance()->setServerState(SessionRegistry::StateRunning);
    SessionRegistry::instance()->setStopTime(QString());
}

void tst_Service::cleanup()
{
    SessionRegistry::instance()->setServerState(SessionRegistry::StateRunning);
    SessionRegistry::instance()->setStopTime(QString());
    m_dir.reset();
}

void tst_Service::codesThatChangeNothing_data()
{
    QTest::addColumn<int>("code");
    for (int code : {0, 1, 2, 13, 127})
        QTest::newRow(qPrintable(QString::number(code))) << code;
}

void tst_Service::codesThatChangeNothing()
{
    QFETCH(int, code);
    OpenService service;
    service.processCommand(code);
    QCOMPARE(SessionRegistry::instance()->getServerState(), int(SessionRegistry::StateRunning));
    QCOMPARE(SessionRegistry::instance()->getStopTime(), QString());
}

void tst_Service::code12SchedulesTheStop()
{
    OpenService service;
    const QTime before = QTime::currentTime();
    service.processCommand(12);
    QCOMPARE(SessionRegistry::instance()->getServerState(), int(SessionRegistry::StateStopScheduled));
    const QTime stopTime = QTime::fromString(SessionRegistry::instance()->getStopTime(), QStringLiteral("hh:mm:ss"));
    QVERIFY(stopTime.isValid());
    // 900 seconds on, to the second the request was handled in.
    const int ahead = before.secsTo(stopTime);
    const int wrapped = ahead < 0 ? ahead + 86400 : ahead;
    QVERIFY2(wrapped >= 899 && wrapped <= 901, qPrintable(QString::number(wrapped)));
}

// The cache answers from what it read until the code tells it to read again.
void tst_Service::code5ReloadsStatuses()
{
    StorageDbFile file;
    QVERIFY(file.build());
    QVERIFY(file.renew());
    OpenService service;
    service.processCommand(ServiceControlCode::ReloadStatuses);
    QCOMPARE(StatusesCache::instance()->getStatus(3).name, QStringLiteral("Взят на проверку"));

    QVERIFY(file.db().exec("UPDATE statuses SET name = 'На проверке' WHERE id = 3"));
    QCOMPARE(StatusesCache::instance()->getStatus(3).name, QStringLiteral("Взят на проверку"));
    service.processCommand(ServiceControlCode::ReloadStatuses);
    QCOMPARE(StatusesCache::instance()->getStatus(3).name, QStringLiteral("На проверке"));
    file.remove();
}

// The administrator's new sync time reaches the running scheduler with the
// code alone; with auto-sync off the code disarms it.
void tst_Service::code11MovesTheDomainSync()
{
    TimerScheduler* timer = UsersSyncScheduler::instance()->timer();
    const QDateTime now(QDate(2026, 3, 2), QTime(2, 0));
    timer->setClock([now] { return now; });
    QVERIFY(ServerSettings::setAutoSync(true));
    QVERIFY(ServerSettings::setSyncTime(QStringLiteral("03:00:00")));
    OpenService service;
    service.processCommand(ServiceControlCode::ReinitDomainSync);
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 3600 * 1000);

    QVERIFY(ServerSettings::setSyncTime(QStringLiteral("04:30:00")));
    QCOMPARE(timer->interval(), 3600 * 1000);
    service.processCommand(ServiceControlCode::ReinitDomainSync);
    QCOMPARE(timer->interval(), 150 * 60 * 1000);

    QVERIFY(ServerSettings::setAutoSync(false));
    service.processCommand(ServiceControlCode::ReinitDomainSync);
    QVERIFY(!timer->isActive());
    timer->setClock(TimerScheduler::Clock());
}

// The mail settings as they are now reach the scheduler with the code alone.
void tst_Service::code7AppliesTheMailSettings()
{
    OpenService service;
    MailScheduler* scheduler = MailScheduler::instance();
    ServerSettings::setHost(QStringLiteral("127.0.0.1"));
    ServerSettings::setLogin(QStringLiteral("robot"));
    ServerSettings::setPass(QStringLiteral("secret"));
    ServerSettings::setAddress(QStringLiteral("robot@x.ru"));
    ServerSettings::setMCount(2);
    ServerSettings::setEnableCheckNotif(false);
    service.processCommand(ServiceControlCode::ReinitMail);
    QVERIFY(scheduler->isDigestArmed());
    QVERIFY(!scheduler->isDailyArmed());
    QCOMPARE(scheduler->digestInterval(), 2 * 60000);

    ServerSettings::setMCount(5);
    ServerSettings::setEnableCheckNotif(true);
    service.processCommand(ServiceControlCode::ReinitMail);
    QCOMPARE(scheduler->digestInterval(), 5 * 60000);
    QVERIFY(scheduler->isDailyArmed());

    ServerSettings::setPass(QString());
    service.processCommand(ServiceControlCode::ReinitMail);
    QVERIFY(!scheduler->isDigestArmed());
    QVERIFY(!scheduler->isDailyArmed());
    scheduler->stop();
}

QTEST_GUILESS_MAIN(tst_Service)
#include "tst_service.moc"
