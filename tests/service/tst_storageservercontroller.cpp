// The server controller in-process: the scheduled stop, the command-log
// pruning, the unique-user count and the cache purges of the daily clean-up,
// the run of the client product's server program and the stop (the work
// under way on the workers and the mail thread with it).
#include "Cache/docactscache.h"
#include "Cache/docversionscache.h"
#include "Cache/documentscache.h"
#include "CmdCreator/cmdcreator.h"
#include "Cache/historycache.h"
#include "Cache/usedates.h"
#include "Notifications/mailthread.h"
#include "SQL/sqlcommand.h"
#include "SQL/sqlcommandthread.h"
#include "Utils/Sql/sqlmgr.h"
#include "databaseApi/api/storageDb/storagedbupdater.h"
#include "commandclient.h"
#include "fileclient.h"
#include "logcapture.h"
#include "pacedoutput.h"
#include "pipegate.h"
#include "sessionusers.h"
#include "storagedocrows.h"
#include "storageschematestdb.h"
#include "registry.h"
#include "serverports.h"
#include "serversettings.h"
#include "service/servicemanager.h"
#include "service/storageservercontroller.h"
#include "sessions/sessionregistry.h"
#include "smtp/smtpsender.h"
#include "soapclient.h"
#include "testfiles.h"
#include "testprogramdir.h"
#include "texts.h"
#include "userManagement/Sync/userssyncscheduler.h"
#include "workscheduler.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QMutex>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <memory>

namespace {

// Upper bound for the waits here, in milliseconds: a QTRY check goes on as soon as its condition
// holds, so a larger value slows only failing runs. The exception is stopWaitsForTheWorkUnderWay,
// which sets it against 100 ms as the long side of both its rows, so it must stay far above that.
const int kWaitMs = 15000;

// The path comes from the build as a macro. It must expand to a string literal, since
// QStringLiteral takes nothing else.
QString stubExe()
{
    return QStringLiteral(ZIM_TEST_KL_STUB_EXE);
}

// Stands in for the service manager's control socket of the running service:
// takes one control line and answers it as a service that has stopped.
class FakeServiceSocket : public QThread
{
public:
    explicit FakeServiceSocket(const QString& path)
        : m_path(path)
    {
    }

    // Called from the test's thread while run() may be storing the line, hence the lock. Empty
    // means that no line has come yet.
    QByteArray received() const
    {
        QMutexLocker lock(&m_mutex);
        return m_received;
    }

    // Wait for this before anything that makes the controller connect: until listen() has
    // succeeded there is no socket to reach. It stays false if listen() fails, so the waiting test
    // then fails on its timeout.
    bool isListening() const { return m_listening; }

protected:
    // The server and its socket are made here and not in the constructor, so that they belong to
    // this thread. The thread runs no event loop, so each step blocks on a waitFor call. A step
    // that times out lets the thread end instead of hanging the test.
    void run() override
    {
        QLocalServer server;
        // A socket file left by a run that was killed would make listen() fail, because the
        // address still looks taken.
        QLocalServer::removeServer(m_path);
        if (!server.listen(m_path))
            return;
        m_listening = true;
        if (!server.waitForNewConnection(kWaitMs))
            return;
        QLocalSocket* socket = server.nextPendingConnection();
        // Reads until a whole line has come. A timeout or a closed connection ends the loop too,
        // and readLine() below then returns whatever part arrived, possibly nothing.
        while (!socket->canReadLine() && socket->waitForReadyRead(kWaitMs)) {
        }
        {
            // The lock covers the store alone and is let go before the blocking writes below, so
            // received() does not have to wait for the peer.
            QMutexLocker lock(&m_mutex);
            m_received = socket->readLine().trimmed();
        }
        socket->write("0 1 1 0\n");
        socket->waitForBytesWritten(kWaitMs);
        // Stays until the client has closed its end. Returning earlier would destroy the server
        // and its socket while the client may still be reading the answer.
        socket->waitForDisconnected(kWaitMs);
    }

private:
    const QString m_path;
    mutable QMutex m_mutex;
    QByteArray m_received;
    std::atomic_bool m_listening{false};
};

// A queued write that takes a while, so a stop must wait for it.
class SlowCommand : public SQLCommand
{
public:
    // Static, because the test hands the command object to the queue and reads the result
    // afterwards without touching that object.
    static std::atomic_bool s_done;

    bool execute(QSqlDatabase*) override
    {
        // The flag is set after the sleep, so a stop that returned without waiting for the queue
        // would find it still false.
        QThread::msleep(300);
        s_done = true;
        return true;
    }
};

std::atomic_bool SlowCommand::s_done{false};

// A queued write that keeps its text where the test reads it, as a journal
// row would.
class TextCommand : public SQLCommand
{
public:
    // Has no lock: the test reads it after stop() has returned, when the queue has drained.
    // Nothing clears it, so a second test using TextCommand would also see the rows of the first.
    static QStringList s_written;

    explicit TextCommand(const QString& text)
        : m_text(text)
    {
    }
    bool execute(QSqlDatabase*) override
    {
        s_written << m_text;
        return true;
    }

private:
    QString m_text;
};

QStringList TextCommand::s_written;

// Takes every letter as sent and counts it.
class CountingSender : public SmtpSender
{
public:
    // Atomic, since letters are counted on the mail thread and read by the test. It outlives each
    // sender the factory makes, so the test sets it to 0 before it queues letters.
    static std::atomic_int s_sent;

    // Sends nothing. Setting the status is what tells the caller that the letter went out.
    void send(mail&, bool) override
    {
        ++s_sent;
        status = StatusSent;
    }
};

std::atomic_int CountingSender::s_sent{0};

// The text carries no zone, so the result is in local time. Text of another shape, such as a date
// without its time, gives an invalid QDateTime; pruneCommandLogs therefore appends " 00:30:00" to
// its dates.
QDateTime fixedTime(const QString& text)
{
    return QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

// Alive and not a zombie.
bool processAlive(qint64 pid)
{
    // The file is gone once the process has been reaped, so a failed open means not alive. A pid
    // of 0, which stubPid() gives before the stub has written its number, counts as not alive too.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // The program name stands in parentheses and may hold some itself, so the search is for the
    // last one. In "42 (a) b) S 1" it finds the one after b, and two characters on, past the
    // space, stands the state S. Empty text gives -1, which the check on close below turns into
    // false.
    const int close = text.lastIndexOf(')');
    const QByteArray state = text.mid(close + 2, 1);
    return close > 0 && state != "Z" && state != "X";
}

// Text that is no number reads as 0, so tests wait for a value above 0 to know that the stub is
// running. The file name is relative, like the other paths here, and belongs to the current test's
// directory.
qint64 stubPid()
{
    return readFile(QStringLiteral("kl_pid.txt")).trimmed().toLongLong();
}

// One argument per line. Skipping empty parts drops the piece after a final newline, but it would
// hide an empty argument as well.
QStringList stubArguments()
{
    return QString::fromUtf8(readFile(QStringLiteral("kl_args.txt"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QByteArray stubInput()
{
    return readFile(QStringLiteral("kl_input.txt"));
}

} // namespace

// Runs a real controller inside the test process, with a fresh program directory and free ports
// for each test. Session registry, schedulers, caches, mail thread and SQL command thread are
// process-wide and outlive a test, so whatever a test changes in them must be put back, by
// cleanup() or by the test itself. QTest runs the slots in the order they are declared, which is
// why the tests that stop shared threads can stand last.
class tst_StorageServerController : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void stopTimeText_data();
    void stopTimeText();
    void scheduleStopAnnouncesTheStop();
    void scheduledStopAsksTheManagerToStop();

    void pruneCommandLogs_data();
    void pruneCommandLogs();

    void countUniqueUsers();
    void dailyCleanUpLogsTheCount();
    void dailyCleanUpWithoutDatabase();
    void dailyCleanUpPurgesLazyCaches();

    void initRunsTheClientServer();
    void initEmptiesTheTempFolder();
    void absentClientServerIsLogged();
    void initArmsTheDomainSync_data();
    void initArmsTheDomainSync();
    void clientServerFinishIsBounded();
    void fillWithoutDatabaseStillRuns();
    void takenPortFailsTheStart_data();
    void takenPortFailsTheStart();
    void takenSoapPortIsLoggedOnly();

    // Stops the process-wide SQL command thread: keep these last.
    void stopKillsClientServerAndDrainsQueue();
    void stopClosesTheCommandChannel();
    void stopEndsFileAndSoapConnections();
    void stopAfterAFailedStart();
    void stopWithoutInit();
    void stopEndsTheMailThread();
    void stopWaitsForTheWorkUnderWay_data();
    void stopWaitsForTheWorkUnderWay();
    void stopUndoesACopyThatWouldOutlastItsWait_data();
    void stopUndoesACopyThatWouldOutlastItsWait();

private:
    void createStorageDb();
    void installStub();

    // Made in init() and dropped as the last step of cleanup(), so a test and its clean-up both
    // find their relative paths (bases, log, storage, KL) in place.
    std::unique_ptr<TestProgramDir> m_dir;
};

void tst_StorageServerController::init()
{
    // The directory comes before the settings, so that they are loaded and the ports stored with
    // the new test's directory in place, not the previous one's.
    m_dir = std::make_unique<TestProgramDir>();
    ServerSettings::loadCachedSettings();
    // init() listens on the command, file and SOAP ports.
    QVERIFY(ServerSettings::setCmdPort(freePort()));
    QVERIFY(ServerSettings::setDataPort(freePort()));
    QVERIFY(ServerSettings::setSoapPort(freePort()));
    // The variable belongs to the whole process and the stub inherits it. Left over from another
    // test, it would change how long the stub sleeps.
    qunsetenv("ZIM_TEST_KL_SLEEP_MS");
}

void tst_StorageServerController::cleanup()
{
    // The pid has to be read before the directory goes, as it stands in a file there. The kill
    // matters for a test that failed half way: a stub told to sleep 60 seconds would otherwise
    // outlive it.
    const qint64 pid = stubPid();
    if (processAlive(pid))
        ::kill(pid_t(pid), SIGKILL);
    // The registry is shared by all tests. takenPortFailsTheStart expects to find the running
    // state after a failed init(), which holds only if no earlier test leaves its loading or
    // scheduled-stop state behind.
    SessionRegistry::instance()->setServerState(SessionRegistry::StateRunning);
    SessionRegistry::instance()->setStopTime(QString());
    qunsetenv("ZIM_TEST_KL_SLEEP_MS");
    m_dir.reset();
}

// A QVERIFY that fails in here returns from this helper alone. The calling test is marked as
// failed but runs on, so its later errors may be mere consequences.
void tst_StorageServerController::createStorageDb()
{
    // SQLite makes a missing database file but not a missing directory, so the directory has to be
    // there first.
    QDir().mkpath(QStringLiteral("bases"));
    SqlMgr connections;
    QSqlDatabase* db = connections.openDb(QStringLiteral("./bases/storage_db"), true);
    QVERIFY(db);
    QCOMPARE(StorageDbUpdater::instance()->createDatabase(db), 1);
}

// Puts the stub where the controller looks for the client product's server program. QFile::copy
// does not overwrite, so this works once per program directory.
void tst_StorageServerController::installStub()
{
    QVERIFY(QDir().mkpath(QStringLiteral("KL")));
    QVERIFY(QFile::copy(stubExe(), QStringLiteral("KL/QKevraLumoServer")));
    // The controller starts this file as a program, so the owner's execute bit is set here
    // whatever the copy brought with it.
    QVERIFY(QFile::setPermissions(QStringLiteral("KL/QKevraLumoServer"),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                      | QFileDevice::ExeOwner));
}

// The stop comes 15 minutes after the given time, and the text is a time of day without a date:
// 23:50:00 plus 900 seconds is 00:05:00 of the next day. The rows sit on both sides of midnight
// because that is where such a sum can go wrong.
void tst_StorageServerController::stopTimeText_data()
{
    QTest::addColumn<QString>("now");
    QTest::addColumn<QString>("expected");
    QTest::newRow("wraps past midnight") << "23:50:00" << "00:05:00";
    QTest::newRow("lands on midnight") << "23:45:00" << "00:00:00";
    QTest::newRow("last second of the day") << "23:59:59" << "00:14:59";
    QTest::newRow("same day") << "10:00:00" << "10:15:00";
    QTest::newRow("from midnight") << "00:00:00" << "00:15:00";
}

void tst_StorageServerController::stopTimeText()
{
    QFETCH(QString, now);
    QFETCH(QString, expected);
    QCOMPARE(StorageServerController::stopTimeText(QTime::fromString(now, QStringLiteral("hh:mm:ss"))),
             expected);
}

void tst_StorageServerController::scheduleStopAnnouncesTheStop()
{
    StorageServerController controller;
    // The clock captures this variable by reference, so moving it later in the test moves the
    // controller's time as well.
    QDateTime now = fixedTime(QStringLiteral("2024-05-12 23:50:00"));
    controller.setClock([&now] { return now; });

    controller.scheduleStop();
    SessionRegistry* registry = SessionRegistry::instance();
    QCOMPARE(registry->getServerState(), int(SessionRegistry::StateStopScheduled));
    QCOMPARE(registry->getStopTime(), QStringLiteral("00:05:00"));
    // The timers are found as children of the controller. The count of 1 relies on a controller
    // that has not been through init() owning no other timer.
    QList<QTimer*> timers = controller.findChildren<QTimer*>();
    QCOMPARE(timers.size(), 1);
    QVERIFY(timers.at(0)->isActive());
    QVERIFY(timers.at(0)->isSingleShot());
    // 15 minutes in milliseconds, the same span that turned 23:50:00 into 00:05:00 above.
    QCOMPARE(timers.at(0)->interval(), 900000);

    // A second request: both timers run; clients see the later time.
    now = now.addSecs(300);
    // It is now 23:55:00, so the announced time moves to 00:10:00. The first timer is not
    // replaced, which makes two.
    controller.scheduleStop();
    QCOMPARE(registry->getStopTime(), QStringLiteral("00:10:00"));
    timers = controller.findChildren<QTimer*>();
    QCOMPARE(timers.size(), 2);
    QVERIFY(timers.at(0)->isActive() && timers.at(1)->isActive());
}

void tst_StorageServerController::scheduledStopAsksTheManagerToStop()
{
    // The fake manager listens on a socket file in this directory, and listen() fails if the
    // directory is missing.
    QVERIFY(QDir().mkpath(ServiceManager::runDirectory()));
    FakeServiceSocket manager(ServiceManager::socketPath(g_serviceName));
    manager.start();
    QTRY_VERIFY_WITH_TIMEOUT(manager.isListening(), kWaitMs);

    StorageServerController controller;
    // Replaces the 15 minutes by 50 ms, so that the whole path from timer to control socket can
    // run within the test.
    controller.setScheduledStopDelay(50);
    controller.scheduleStop();
    // No event loop has run since scheduleStop(), so the timer cannot have fired. A line here
    // would mean that the stop was asked for at once instead of after the delay. The check below
    // spins the loop and lets the timer go off.
    QCOMPARE(manager.received(), QByteArray());
    // The stop control of the service manager is 1.
    QTRY_COMPARE_WITH_TIMEOUT(manager.received(), QByteArray("1"), kWaitMs);
    // The thread object is a local, and destroying a QThread that still runs aborts the process.
    QVERIFY(manager.wait(kWaitMs));
}

void tst_StorageServerController::pruneCommandLogs_data()
{
    QTest::addColumn<bool>("useCommandLog");
    QTest::addColumn<QString>("today");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind"); // file, link or dir
    QTest::addColumn<bool>("removed");

    // The limit is the same day one month back: 2024-05-15 gives 2024-04-15. The file of the 14th
    // is older and goes, while the next row's file of the 15th is on the limit and stays.
    QTest::newRow("a day older than a month") << true << "2024-05-15" << "command_log_20240414.txt" << "file" << true;
    QTest::newRow("exactly a month old stays") << true << "2024-05-15" << "command_log_20240415.txt" << "file" << false;
    QTest::newRow("today stays") << true << "2024-05-15" << "command_log_20240515.txt" << "file" << false;
    // February has no 31st, so a month back from 2024-03-31 is clamped to 2024-02-29, 2024 being a
    // leap year. That day's file stays, and the one of the 28th in the next row goes.
    QTest::newRow("day clamped to the month") << true << "2024-03-31" << "command_log_20240229.txt" << "file" << false;
    QTest::newRow("before the clamped day") << true << "2024-03-31" << "command_log_20240228.txt" << "file" << true;
    // Digits that make no valid date count as old and the file is removed, here and for month 13
    // below. A name with no digits at all is not taken for a command log and stays.
    QTest::newRow("digits that are no date") << true << "2024-05-15" << "command_log_1.txt" << "file" << true;
    QTest::newRow("month 13 is no date") << true << "2024-05-15" << "command_log_20241301.txt" << "file" << true;
    QTest::newRow("no digits") << true << "2024-05-15" << "command_log_x.txt" << "file" << false;
    QTest::newRow("other extension") << true << "2024-05-15" << "command_log_20000101.log" << "file" << false;
    QTest::newRow("other name") << true << "2024-05-15" << "storage_server_log-20000101.txt" << "file" << false;
    QTest::newRow("symbolic link") << true << "2024-05-15" << "command_log_20000101.txt" << "link" << false;
    QTest::newRow("directory") << true << "2024-05-15" << "command_log_20000101.txt" << "dir" << false;
    // With the command log switched off nothing is pruned, neither a file far past the limit nor,
    // in the next row, one whose digits are no date.
    QTest::newRow("command log off") << false << "2024-05-15" << "command_log_20000101.txt" << "file" << false;
    QTest::newRow("command log off, no date") << false << "2024-05-15" << "command_log_1.txt" << "file" << false;
}

void tst_StorageServerController::pruneCommandLogs()
{
    QFETCH(bool, useCommandLog);
    QFETCH(QString, today);
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(bool, removed);

    writeServerSetting(QStringLiteral("use_command_log"), useCommandLog);
    QVERIFY(QDir().mkpath(QStringLiteral("log")));
    const QString path = QStringLiteral("log/") + name;
    if (kind == QLatin1String("dir")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("link")) {
        QVERIFY(writeFile(QStringLiteral("target.txt"), QByteArray()));
        // The target is named through the test directory: a relative target would be resolved from
        // log/, where the link lies, and would dangle.
        QVERIFY(QFile::link(m_dir->filePath(QStringLiteral("target.txt")), path));
    } else {
        QVERIFY(writeFile(path, QByteArray()));
    }
    // Dated far ahead, so it must survive every row. It catches a pruning that empties the folder
    // instead of choosing by date.
    const QString keep = QStringLiteral("log/command_log_21000101.txt");
    QVERIFY(writeFile(keep, QByteArray()));

    StorageServerController controller;
    const QDateTime now = fixedTime(today + QStringLiteral(" 00:30:00"));
    controller.setClock([now] { return now; });
    controller.pruneCommandLogs();

    // exists() follows a link and says false for one that dangles, so a link counts as removed
    // only if isSymLink() is false too.
    QCOMPARE(!QFileInfo(path).exists() && !QFileInfo(path).isSymLink(), removed);
    QVERIFY(QFileInfo::exists(keep));
    if (kind == QLatin1String("link"))
        QVERIFY(QFileInfo::exists(QStringLiteral("target.txt")));
}

void tst_StorageServerController::countUniqueUsers()
{
    createStorageDb();
    SqlMgr connections;
    QSqlDatabase* db = connections.openDb(QStringLiteral("./bases/storage_db"), false);
    QVERIFY(db);
    // Each row is user, then action and date. For 2024-05-11 the users 1, 2 and 6 count: user 1
    // once despite two rows, user 3 not because of the action, and users 4 and 5 not because they
    // lie one second outside the day at either end.
    const QList<QPair<int, QPair<int, QString>>> rows = {
        {1, {0, "20240511000000"}}, // first second of the day
        {1, {0, "20240511120000"}}, // the same user again
        {2, {0, "20240511235959"}}, // last second of the day
        {3, {5, "20240511120000"}}, // another action
        {4, {0, "20240510235959"}}, // the day before
        {5, {0, "20240512000000"}}, // the day after
        {6, {0, "20240511093000"}},
    };
    for (const auto& row : rows) {
        QSqlQuery query(*db);
        query.prepare(QStringLiteral("INSERT INTO access_history (user_id, action, date) "
                                     "VALUES (:user, :action, :date)"));
        query.bindValue(QStringLiteral(":user"), row.first);
        query.bindValue(QStringLiteral(":action"), row.second.first);
        query.bindValue(QStringLiteral(":date"), row.second.second);
        QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
    }
    QCOMPARE(StorageServerController::countUniqueUsers(db, QDate(2024, 5, 11)), qint64(3));
    // A day without rows gives 0, a valid count and not an error.
    QCOMPARE(StorageServerController::countUniqueUsers(db, QDate(2024, 5, 9)), qint64(0));
}

// Runs the 00:30 clean-up of 2024-05-12; returns what it logged.
QStringList runDailyCleanUp()
{
    StorageServerController controller;
    const QDateTime now = fixedTime(QStringLiteral("2024-05-12 00:30:00"));
    controller.setClock([now] { return now; });
    // Made after the controller and just before the slot, so the lines returned are those of the
    // clean-up. The slot is called directly, and no timer or init() is needed.
    LogCapture capture;
    controller.slotClearOldData();
    return capture.lines();
}

void tst_StorageServerController::dailyCleanUpLogsTheCount()
{
    createStorageDb();
    {
        // The block ends the test's own connection manager before the clean-up opens the same
        // database.
        SqlMgr connections;
        QSqlDatabase* db = connections.openDb(QStringLiteral("./bases/storage_db"), false);
        QVERIFY(db);
        QSqlQuery query(*db);
        // Two different users on 2024-05-11, the day before the clean-up's clock, which is where
        // the ": 2" at the end of the logged line comes from.
        QVERIFY(query.exec(QStringLiteral("INSERT INTO access_history (user_id, action, date) "
                                          "VALUES (7, 0, '20240511101010'), (8, 0, '20240511101011')")));
    }
    QVERIFY(QDir().mkpath(QStringLiteral("log")));
    const QString old = QStringLiteral("log/command_log_20240101.txt");
    QVERIFY(writeFile(old, QByteArray()));
    const QStringList logged = runDailyCleanUp();

    const QStringList lines = logged.filter(QStringLiteral("Число уникальных пользователей за"));
    QVERIFY2(lines.size() == 1, qPrintable(logged.join('\n')));
    const QString line = lines.first();
    // The dated header, then yesterday and the count.
    QVERIFY2(QRegularExpression(QStringLiteral("^\"D \\[\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\]"))
                 .match(line).hasMatch(),
             qPrintable(line));
    QVERIFY2(line.contains(QStringLiteral("11.05.2024")), qPrintable(line));
    QVERIFY2(line.endsWith(QStringLiteral(": 2")), qPrintable(line));
    // The command logs are pruned as part of the clean-up.
    QVERIFY(!QFileInfo::exists(old));
}

void tst_StorageServerController::dailyCleanUpWithoutDatabase()
{
    QVERIFY(QDir().mkpath(QStringLiteral("log")));
    const QString old = QStringLiteral("log/command_log_20240101.txt");
    QVERIFY(writeFile(old, QByteArray()));
    const QStringList logged = runDailyCleanUp();
    // Without a database no count is logged, not even a 0. The pruning does not depend on the
    // count, so the old command log still goes.
    QCOMPARE(logged.filter(QStringLiteral("Число уникальных пользователей за")).size(), 0);
    QVERIFY(!QFileInfo::exists(old));
}

void tst_StorageServerController::dailyCleanUpPurgesLazyCaches()
{
    // Document 1 was last used 8 days before the run, document 2 7 days.
    QDate day(2024, 5, 4);
    // The clock reads the local variable by reference: each later change of day moves the date
    // under which the caches note a use.
    UseDates::setClock([&day] { return QDateTime(day, QTime(9, 0)); });
    HistoryEntry entry;
    entry.type = 1;
    DocVersionInfo version;
    version.version = 1;
    for (qint64 docId : {1, 2}) {
        HistoryCache::instance()->addEntry(docId, entry, true);
        DocVersionsCache::instance()->updateVersion(version, docId);
        DocActsCache::instance()->setActs(docId, {DocActInfo()});
        // Moves on after each document, so document 1 is used on 4 May and document 2 on 5 May.
        day = day.addDays(1);
    }
    day = QDate(2024, 5, 12);
    runDailyCleanUp();
    // With no storage database a dropped document reads as empty.
    for (qint64 docId : {1, 2}) {
        // The limit lies between the two: on 12 May a document unused for 7 days is still held
        // with its one entry, and one unused for 8 days has been dropped.
        const int held = docId == 2 ? 1 : 0;
        QCOMPARE(HistoryCache::instance()->getHistory(docId).size(), held);
        QCOMPARE(DocVersionsCache::instance()->getVersions(docId).size(), held);
        QCOMPARE(DocActsCache::instance()->getActs(docId).size(), held);
    }
    // The clock refers to a local variable of this function and the setting is process-wide, so it
    // has to be taken off before the function returns.
    UseDates::setClock(nullptr);
}

void tst_StorageServerController::initRunsTheClientServer()
{
    createStorageDb();
    installStub();
    QVERIFY(ServerSettings::setMySqlIp(QStringLiteral("10.0.0.7")));
    QVERIFY(ServerSettings::setMySqlPort(3307));
    QVERIFY(ServerSettings::setCommonBasePassword(QStringLiteral("s3cretPass")));
    // Keeps the stub running for half a second, so that the loading state checked right after
    // init() covers a client server that has not finished.
    qputenv("ZIM_TEST_KL_SLEEP_MS", "500");

    LogCapture capture;
    {
        // The controller is destroyed at the end of this block, so the files and log lines below
        // are looked at after the whole run, its end included.
        StorageServerController controller;
        QVERIFY(controller.init());
        // Logins wait until the fill, the client server included, is done.
        QCOMPARE(SessionRegistry::instance()->getServerState(), int(SessionRegistry::StateLoading));
        QTRY_COMPARE_WITH_TIMEOUT(SessionRegistry::instance()->getServerState(),
                                  int(SessionRegistry::StateRunning), kWaitMs);
    }
    // The password on the command line would be in every local user's
    // process list; it comes on the standard input.
    QCOMPARE(stubArguments(), QStringList({"-host=10.0.0.7", "-port=3307", "-login=commonBase"}));
    QCOMPARE(stubInput(), QByteArray("-pass=s3cretPass\n"));
    QVERIFY(QFileInfo::exists(QStringLiteral("client_settings/ZIM/storage_settings.ini")));
    QVERIFY(QFileInfo::exists(QStringLiteral("client_settings/KL/settings.ini")));
    QVERIFY(capture.count(QStringLiteral("update_KL_Server started")));
    QVERIFY(capture.count(QStringLiteral("caches fiiled for:")));
    QCOMPARE(capture.count(QStringLiteral("s3cretPass")), 0);
}

// What uploads and copies broke off stays nowhere after a start; a link in
// the folder goes, not what it points to.
void tst_StorageServerController::initEmptiesTheTempFolder()
{
    createStorageDb();
    // A nested folder, a plain file and a link stand for the kinds of leftovers; the folder must
    // go with its contents.
    QVERIFY(QDir().mkpath(QStringLiteral("storage/temp/copy_dir/inner")));
    QVERIFY(writeFile(QStringLiteral("storage/temp/input_1_123"), "half an upload"));
    QVERIFY(writeFile(QStringLiteral("storage/temp/copy_dir/inner/x.tmp"), "x"));
    QVERIFY(writeFile(QStringLiteral("storage/1_1.ver"), "a version"));
    QVERIFY(QFile::link(QFileInfo(QStringLiteral("storage/1_1.ver")).absoluteFilePath(),
                        QStringLiteral("storage/temp/link")));
    LogCapture capture;
    StorageServerController controller;
    QVERIFY(controller.init());
    // The filter has to be this wide, because hidden files and dangling links are not listed
    // otherwise and would pass for an empty folder.
    QCOMPARE(QDir(QStringLiteral("storage/temp")).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                            | QDir::NoDotAndDotDot),
             QStringList());
    QCOMPARE(readFile(QStringLiteral("storage/1_1.ver")), QByteArray("a version"));
    // One line for each entry directly in the folder. What lies deeper, such as inner/x.tmp, goes
    // with copy_dir.
    for (const char* name : {"input_1_123", "copy_dir", "link"})
        QCOMPARE(capture.count(QStringLiteral("removed a leftover of an earlier run: \"%1\"").arg(name)), 1);
    // init() returns while the fill still runs. Waiting for the running state lets the fill end
    // before the controller and the test's directory go away.
    QTRY_COMPARE_WITH_TIMEOUT(SessionRegistry::instance()->getServerState(), int(SessionRegistry::StateRunning),
                              kWaitMs);
}

void tst_StorageServerController::initArmsTheDomainSync_data()
{
    QTest::addColumn<bool>("autoSync");
    QTest::newRow("auto-sync on") << true;
    QTest::newRow("auto-sync off") << false;
}

void tst_StorageServerController::initArmsTheDomainSync()
{
    QFETCH(bool, autoSync);
    createStorageDb();
    QVERIFY(ServerSettings::setAutoSync(autoSync));
    QVERIFY(ServerSettings::setSyncTime(QStringLiteral("03:00:00")));
    // The scheduler is shared by the process. Stopping its timer first means that an active timer
    // below was started by this init().
    UsersSyncScheduler::instance()->timer()->stop();
    StorageServerController controller;
    QVERIFY(controller.init());
    QCOMPARE(UsersSyncScheduler::instance()->timer()->isActive(), autoSync);
    // The time is taken over even with auto-sync off; the setting decides only whether the timer
    // runs.
    QCOMPARE(UsersSyncScheduler::instance()->timer()->time(), QTime(3, 0));
    QTRY_COMPARE_WITH_TIMEOUT(SessionRegistry::instance()->getServerState(),
                              int(SessionRegistry::StateRunning), kWaitMs);
    // An armed timer would outlive this test and could set off a sync during a later one.
    UsersSyncScheduler::instance()->timer()->stop();
}

void tst_StorageServerController::absentClientServerIsLogged()
{
    createStorageDb();
    LogCapture capture;
    StorageServerController controller;
    QVERIFY(controller.init());
    QTRY_COMPARE_WITH_TIMEOUT(SessionRegistry::instance()->getServerState(),
                              int(SessionRegistry::StateRunning), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(capture.count(QStringLiteral("caches fiiled for:")), kWaitMs);
    // One line, which says what was looked for where, and that it matters
    // to nothing else.
    const QStringList lines = capture.matching(QStringLiteral("update_KL_Server"));
    QCOMPARE(lines.size(), 1);
    QCOMPARE(capture.errorCount(QStringLiteral("update_KL_Server process error: QProcess::FailedToStart")), 1);
    // The path is escaped because its dots and other special characters would otherwise act as
    // pattern. The system's own text in the brackets may vary before "No such file or directory",
    // so that part is left open.
    const QRegularExpression expected(
        QStringLiteral("- the client product's server program KL/QKevraLumoServer was not started from %1 "
                       "\\(.*No such file or directory\\); the server goes on without it$")
            .arg(QRegularExpression::escape(QDir::current().absoluteFilePath(QStringLiteral("KL/QKevraLumoServer")))));
    QVERIFY2(expected.match(lines.first()).hasMatch(), qPrintable(lines.first()));
}

void tst_StorageServerController::clientServerFinishIsBounded()
{
    createStorageDb();
    installStub();
    qputenv("ZIM_TEST_KL_SLEEP_MS", "60000");
    LogCapture capture;
    StorageServerController controller;
    // The stub sleeps 60 seconds, the second timeout is 300 ms, and the checks below wait at most
    // 15 seconds. The stub can therefore be gone in time only if the controller killed it.
    controller.setClientServerTimeouts(30000, 300);
    QVERIFY(controller.init());
    QTRY_VERIFY_WITH_TIMEOUT(stubPid() > 0, kWaitMs);
    const qint64 pid = stubPid();
    QTRY_COMPARE_WITH_TIMEOUT(SessionRegistry::instance()->getServerState(),
                              int(SessionRegistry::StateRunning), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!processAlive(pid), kWaitMs);
    QVERIFY(capture.count(QStringLiteral("update_KL_Server killed:")));
}

// No cache can be filled, yet the client product's server program runs and
// logins are let in.
void tst_StorageServerController::fillWithoutDatabaseStillRuns()
{
    installStub();
    LogCapture capture;
    StorageServerController controller;
    QVERIFY(controller.init());
    QTRY_COMPARE_WITH_TIMEOUT(SessionRegistry::instance()->getServerState(),
                              int(SessionRegistry::StateRunning), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(capture.count(QStringLiteral("caches fiiled for:")), kWaitMs);
    QCOMPARE(stubArguments().size(), 3);
    QCOMPARE(stubInput(), QByteArray("-pass=80637\n"));
    QVERIFY(capture.errorCount(QStringLiteral("the storage database cannot be opened")));
    // SQLite makes a missing file when it opens one for writing. A start without a database must
    // not leave an empty one behind, which the next start would take for the real store.
    QVERIFY(!QFileInfo::exists(QStringLiteral("bases/storage_db")));
}

void tst_StorageServerController::takenPortFailsTheStart_data()
{
    QTest::addColumn<bool>("commandPort");
    QTest::newRow("command port") << true;
    QTest::newRow("data port") << false;
}

// Nothing after the server that cannot listen is started: no SOAP server,
// no fill, no timers.
void tst_StorageServerController::takenPortFailsTheStart()
{
    QFETCH(bool, commandPort);
    QTcpServer holder;
    // Port 0 lets the system choose a free port. The holder keeps listening until the test ends,
    // so the server given the same number cannot bind it.
    QVERIFY(holder.listen(QHostAddress::Any, 0));
    QVERIFY(commandPort ? ServerSettings::setCmdPort(holder.serverPort())
                        : ServerSettings::setDataPort(holder.serverPort()));
    LogCapture capture;
    StorageServerController controller;
    QVERIFY(!controller.init());
    QCOMPARE(capture.errorCount(QStringLiteral("server starting error:")), 1);
    QCOMPARE(capture.count(QStringLiteral("create soap server")), 0);
    // The loading state belongs to the fill, which a failed start does not reach, so the state is
    // still the one cleanup() set after the test before.
    QCOMPARE(SessionRegistry::instance()->getServerState(), int(SessionRegistry::StateRunning));
    QVERIFY(!QFileInfo::exists(QStringLiteral("client_settings")));
    QCOMPARE(capture.count(QStringLiteral("update_KL_Server")), 0);
}

// The stop after a start that failed at the file server skips what was
// never made and closes the command server.
void tst_StorageServerController::stopAfterAFailedStart()
{
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::Any, 0));
    QVERIFY(ServerSettings::setDataPort(holder.serverPort()));
    StorageServerController controller;
    QVERIFY(!controller.init());
    controller.stop();
    CommandClient late;
    // The command port itself was free, so a connection would succeed here if stop() had left that
    // server listening.
    QVERIFY(!late.connectTo(quint16(ServerSettings::getCmdPort())));
}

void tst_StorageServerController::takenSoapPortIsLoggedOnly()
{
    createStorageDb();
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::Any, 0));
    QVERIFY(ServerSettings::setSoapPort(holder.serverPort()));
    LogCapture capture;
    StorageServerController controller;
    QVERIFY(controller.init());
    QCOMPARE(capture.count(QStringLiteral("create soap server")), 1);
    QCOMPARE(capture.errorCount(QStringLiteral("SOAP init error:")), 1);
    // The file server accepts a client although the SOAP port is taken: that failure, unlike one
    // of the command or data port, leaves init() true.
    FileClient client;
    QVERIFY(client.connectTo(quint16(ServerSettings::getDataPort())));
    QTRY_COMPARE_WITH_TIMEOUT(SessionRegistry::instance()->getServerState(), int(SessionRegistry::StateRunning),
                              kWaitMs);
}

// The channel goes first, its connections with it, so no request reaches
// the SQL queue while it drains.
void tst_StorageServerController::stopClosesTheCommandChannel()
{
    createStorageDb();
    StorageServerController controller;
    QVERIFY(controller.init());
    CommandClient client;
    QVERIFY(client.connectTo(quint16(ServerSettings::getCmdPort())));
    // The answer proves that the connection was accepted and is being served, so what is seen
    // after stop() is a working channel being closed.
    QCOMPARE(client.request(QStringLiteral("<command::is_alive session_id=\"1_1\"/>")),
             QStringLiteral("<command::session_not_found replaced=\"0\"/>\n"));
    controller.stop();
    QCOMPARE(client.repliesUntilClosed(), QStringList());
    QVERIFY(!client.isConnected());
    // Besides the open connection the listening socket must be gone too, so a new client is turned
    // away.
    CommandClient late;
    QVERIFY(!late.connectTo(quint16(ServerSettings::getCmdPort())));
}

// Their connection threads are ended and waited for before the SQL queue
// drains.
void tst_StorageServerController::stopEndsFileAndSoapConnections()
{
    createStorageDb();
    StorageServerController controller;
    QVERIFY(controller.init());
    FileClient file;
    QVERIFY(file.connectTo(quint16(ServerSettings::getDataPort())));
    SoapClient soap;
    QVERIFY(soap.connectTo(quint16(ServerSettings::getSoapPort())));
    // Both clients stay idle and neither closes its end, so it is the stop that has to end their
    // threads. The bound catches a stop that waits for the peers instead.
    QElapsedTimer clock;
    clock.start();
    controller.stop();
    QVERIFY(clock.elapsed() < 10000);
    QVERIFY(file.waitClosed());
    QVERIFY(soap.untilClosed().complete);
    FileClient late;
    QVERIFY(!late.connectTo(quint16(ServerSettings::getDataPort())));
}

// Nothing here has been started, and the second call finds nothing left to stop. The test passes
// if both calls return.
void tst_StorageServerController::stopWithoutInit()
{
    createStorageDb();
    StorageServerController controller;
    controller.stop();
    controller.stop();
}

void tst_StorageServerController::stopEndsTheMailThread()
{
    createStorageDb();
    StorageServerController controller;
    MailThread* mailThread = MailThread::instance();
    // The factory is set before any letter is queued, so that none reaches a real SMTP sender. The
    // mail thread is process-wide, hence the reset to nullptr at the end.
    mailThread->setSenderFactory([] { return std::unique_ptr<SmtpSender>(new CountingSender); });
    CountingSender::s_sent = 0;
    mail letter;
    letter.recipients << QStringLiteral("user@example.com");
    letter.body = QStringLiteral("<p>news</p>");
    mailThread->addMails({letter, letter});
    controller.stop();
    QVERIFY(mailThread->isFinished());
    // Both letters were queued just before the stop. A count of 2 on a finished thread shows that
    // the queue was sent out first and not dropped.
    QCOMPARE(CountingSender::s_sent.load(), 2);
    mailThread->setSenderFactory(nullptr);
}

void tst_StorageServerController::stopKillsClientServerAndDrainsQueue()
{
    createStorageDb();
    installStub();
    qputenv("ZIM_TEST_KL_SLEEP_MS", "60000");
    StorageServerController controller;
    QVERIFY(controller.init());
    QTRY_VERIFY_WITH_TIMEOUT(stubPid() > 0, kWaitMs);
    const qint64 pid = stubPid();
    // Leaves a stop timer pending and the registry in its scheduled state, so the checks at the
    // end can show that stop() clears both.
    controller.scheduleStop();
    SlowCommand::s_done = false;
    SQLCommandThread::addCommand(new SlowCommand);
    // A burst's last refusal, held for its count, reaches the queue before
    // it drains, however soon after the burst the stop comes.
    PacedOutput::setClock([] { return 0; });
    // With the clock standing still the three writes make one burst: the first is written at once,
    // the third is held back, and the second is only counted. Hence the two rows expected below,
    // "refused" and the held one with "1 more such rows left out".
    for (int i = 0; i < 3; ++i)
        PacedOutput::write(PacedOutput::ofPeer(QHostAddress(QStringLiteral("127.0.0.5"))),
                           QStringLiteral("login refused"), "rows", [](const QString& note) {
                               SQLCommandThread::addCommand(new TextCommand(QStringLiteral("refused") + note));
                           });

    QElapsedTimer clock;
    clock.start();
    controller.stop();
    // The stub would sleep for 60 seconds, while the queued write takes 0.3. Staying under 10
    // seconds means that the stop killed the one and waited for the other.
    QVERIFY2(clock.elapsed() < 10000, "the stop waited for the client server");
    QVERIFY(!processAlive(pid));
    QCOMPARE(SessionRegistry::instance()->getServerState(), int(SessionRegistry::StateRunning));
    QVERIFY(SlowCommand::s_done);
    PacedOutput::setClock(nullptr);
    QCOMPARE(TextCommand::s_written,
             (QStringList{QStringLiteral("refused"), QStringLiteral("refused (1 more such rows left out)")}));
    // The stop scheduled above must not fire after the controller has been stopped, so its timer
    // is gone along with any others.
    QVERIFY(controller.findChildren<QTimer*>().isEmpty());
}

void tst_StorageServerController::stopWaitsForTheWorkUnderWay_data()
{
    QTest::addColumn<int>("workMs");
    QTest::addColumn<int>("stopWaitMs");
    QTest::addColumn<bool>("ended");
    // In the first row the work takes 100 ms of a 15-second wait and ends in time. The second row
    // swaps the two, so the wait runs out while the work is still held.
    QTest::newRow("work that ends within the wait") << 100 << kWaitMs << true;
    QTest::newRow("work that outlives the wait") << kWaitMs << 100 << false;
}

// Work on a worker when the stop comes ends before the stop goes on to the
// SQL queue; work offered after it never begins. Work that outlives the
// wait is logged, and the stop says so, for the process to end beside it.
void tst_StorageServerController::stopWaitsForTheWorkUnderWay()
{
    QFETCH(int, workMs);
    QFETCH(int, stopWaitMs);
    QFETCH(bool, ended);
    createStorageDb();
    LogCapture capture;
    StorageServerController controller;
    controller.setWorkStopWait(stopWaitMs);
    QVERIFY(controller.init());
    QSemaphore begun;
    QSemaphore release;
    std::atomic_bool finished{false};
    WorkScheduler::instance()->start(1, nullptr, [&] {
        begun.release();
        // A sleep that can be cut short: nothing releases the semaphore before the end of the
        // test, so it lasts workMs during the stop, and the release below frees the long row at
        // once.
        release.tryAcquire(1, workMs);
        finished = true;
    });
    // The work must be running on a worker before the stop. If it were still queued, the stop
    // could refuse it and the test would show nothing about waiting.
    QVERIFY(begun.tryAcquire(1, kWaitMs));

    QCOMPARE(controller.stop(), ended);
    QCOMPARE(finished.load(), ended);
    QCOMPARE(capture.errorCount(QStringLiteral("work under way still runs")), ended ? 0 : 1);
    QStringList late;
    WorkScheduler::instance()->start(1, nullptr, [&late] { late << "ran"; },
                                     [&late](bool whole) { late << (whole ? "whole" : "refused"); });
    // Compared right after start() without any wait: a scheduler that has been stopped refuses in
    // the call itself, through the second function with false, and leaves the work unrun.
    QCOMPARE(late, QStringList{"refused"});

    // Lets the work of the second row end. It uses the semaphores and the flag on this stack, so
    // the wait on the next line must succeed before they are destroyed.
    release.release();
    QVERIFY(WorkScheduler::instance()->waitForDone(QDeadlineTimer(kWaitMs)));
}

void tst_StorageServerController::stopUndoesACopyThatWouldOutlastItsWait_data()
{
    QTest::addColumn<int>("documents");
    QTest::newRow("two documents") << 0;
    // Read back one by one, each on a connection of its own, these took
    // seconds past the wait.
    QTest::newRow("thousands of documents") << 5000;
}

// A copy of a folder held part way when the stop comes: its documents
// (none, or thousands without versions) are made, then A, whose version
// file is a named pipe that holds the copier. The stop's wait is short: the
// copy is stopped before the wait ends, within A's file, undone whole on one
// connection, its client told it was not made, and the stop ends within the
// wait. The pipe lets the copier go on only once the copies have been told
// to stop, a quarter of the wait before its end.
void tst_StorageServerController::stopUndoesACopyThatWouldOutlastItsWait()
{
    QFETCH(int, documents);
    const int stopWaitMs = 2000;
    // The numbered documents take the ids from 10 on, then come A and B. With none, A is 10 and B
    // is 11; with 5000 they fill 10 to 5009, A is 5010 and B is 5011. Ids 1 and 4 are the folder
    // copied and the target, so the range must start above them.
    const qint64 firstDocument = 10;
    const qint64 a = firstDocument + documents;
    const qint64 b = a + 1;
    createStorageDb();
    {
        StorageSchemaTestDb db(QStringLiteral("./bases/storage_db"), false);
        QVERIFY(SessionUsers::write(db));
        QVERIFY(db.execAll({
            QStringLiteral("INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) "
                           "VALUES (1, -1, 0, 'Folder', 0, 1, 0), (%1, 1, 1, 'A', 0, 1, 0), (%2, 1, 1, 'B', 0, 1, 0), "
                           "(4, -1, 0, 'Target', 0, 1, 0)")
                .arg(a)
                .arg(b),
            QStringLiteral("INSERT INTO doc_versions (doc_id, version, author, date, comment, type, extension, sum, "
                           "rows) VALUES (%1, 1, 0, '20240101100000', 'a', 1, 'doc', '1', 0), "
                           "(%2, 1, 0, '20240101100000', 'b', 1, 'doc', '1', 0)")
                .arg(a)
                .arg(b),
        }));
        // Added straight under folder 1 and without versions, so copying them reads no file and
        // the copier first blocks at A. With 0 documents the helper is not called.
        QVERIFY(documents == 0
                || StorageDocRows::addNumberedRows(db, firstDocument, documents, 1, StorageDocRows::Document, false,
                                                   QStringLiteral("row ")));
    }
    QVERIFY(QDir().mkpath(QStringLiteral("storage/temp")));
    const QString pipe = QStringLiteral("storage/%1_1.ver").arg(a);
    // Opening a pipe to read blocks until a writer comes, which holds the copier at a known point.
    // The pipe must be in place before the copy is asked for.
    QVERIFY(PipeGate::make(pipe));
    // An ordinary file: if the copy went on past A, nothing would hold it here and B would be
    // copied too.
    QVERIFY(writeFile(QStringLiteral("storage/%1_1.ver").arg(b), "version of B"));
    LogCapture capture;
    StorageServerController controller;
    controller.setWorkStopWait(stopWaitMs);
    QVERIFY(controller.init());
    QTRY_COMPARE_WITH_TIMEOUT(SessionRegistry::instance()->getServerState(), int(SessionRegistry::StateRunning),
                              kWaitMs);
    SessionUserInfo administrator;
    administrator.id = SessionUsers::kIvanov;
    administrator.rightsMask = SessionUsers::rightsMask();
    administrator.clientType = 1;
    const QString session = QStringLiteral("1_%1").arg(SessionUsers::kIvanov);
    // Puts the session straight into the registry, so the copy request can name it without a login
    // on the command port.
    SessionRegistry::instance()->addUser(session, administrator);

    FileClient client;
    QVERIFY(client.connectTo(quint16(ServerSettings::getDataPort())));
    QVERIFY(client.sendRaw(FileClient::copyFrame(1, 0, 4, QStringLiteral("Copy"), session)));
    // The folder, its documents and A are made: the copier waits at A's
    // version file.
    QTRY_COMPARE_WITH_TIMEOUT(DocumentsCache::instance()->getSubtreeIds(4).size(), documents + 2, kWaitMs);
    // Goes off at 1800 ms of 2000. The copies are told to stop at 1500, so the copier finds that
    // on waking and still has 200 ms of the wait left. The timer is this thread's, so it can fire
    // only while stop() lets events run.
    QTimer::singleShot(stopWaitMs * 9 / 10, [&] { QVERIFY(PipeGate::release(pipe)); });

    // Taken just before the stop, so that the difference below counts the connections opened by
    // the stop and the undo, not those of the start or the copy.
    const int opened = capture.count(QStringLiteral("open db"));
    QElapsedTimer stopping;
    stopping.start();
    QVERIFY(controller.stop());
    // The wait, and the few seconds the SQL queue may take after it on a
    // busy machine; an undo on a connection per document is caught by its
    // count of connections below, whatever the machine.
    QVERIFY2(stopping.elapsed() < stopWaitMs + 3000, qPrintable(QString::number(stopping.elapsed())));
    // The same count as before the stop: each document made so far is undone, and one line reports
    // them together.
    QCOMPARE(capture.errorCount(QStringLiteral("undone: %1 documents").arg(documents + 2)), 1);
    // The stop itself opens a few; the undo no more than a few of its own.
    QVERIFY2(capture.count(QStringLiteral("open db")) - opened < 20,
             qPrintable(QString::number(capture.count(QStringLiteral("open db")) - opened)));
    QCOMPARE(client.nextAnswer().text(), CmdCreator::informationError(4, true));
    QVERIFY(client.waitClosed());
    QVERIFY(DocumentsCache::instance()->getSubtreeIds(4).isEmpty());
    StorageSchemaTestDb db(QStringLiteral("./bases/storage_db"), false);
    // B had the highest id, so a copy would have got one above it. The second condition therefore
    // finds copied rows even if they no longer hang under folder 4.
    QCOMPARE(db.rows(QStringLiteral("SELECT count(*) FROM documents WHERE parent_id = 4 OR id > %1").arg(b)),
             QStringList{"0"});
    // QDir counts a named pipe as a system entry, so A's file is listed only with that flag. The
    // two source files are all that is left, and no version file of a copy remains.
    QCOMPARE(QDir(QStringLiteral("storage")).entryList(QDir::Files | QDir::System),
             QStringList({QStringLiteral("%1_1.ver").arg(a), QStringLiteral("%1_1.ver").arg(b)}));
    QCOMPARE(QDir(QStringLiteral("storage/temp")).entryList(QDir::Files), QStringList());
}

QTEST_GUILESS_MAIN(tst_StorageServerController)
#include "tst_storageservercontroller.moc"
