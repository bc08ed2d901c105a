// Black-box tests of the server executable: each test runs the real program
// in a fresh program directory, where it installs, starts, controls and stops
// itself through our service manager, and looks at what it leaves behind.
#include "commandclient.h"
#include "estimates/vidsmetmgr.h"
#include "registry.h"
#include "replyshape.h"
#include "sessionusers.h"
#include "utils.h"
#include "service/servicemanager.h"
#include "service/servicerunfiles.h"
#include "serverports.h"
#include "testfiles.h"
#include "servicetesthelpers.h"
#include "testprogramdir.h"
#include "texts.h"
#include "warehouse/wealthdbupdater.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <memory>

namespace {

// Upper bound in milliseconds for the polling waits. The QTRY macros go on as soon as their
// condition holds, so a passing test doesn't spend this time.
const int kWaitMs = 20000;
// Version that a finished install must leave in bases/storage_db. It is written out here, while
// the version of wealth_db is asked from WealthDbUpdater, so a change of the storage schema
// version has to be repeated in this line.
const int kStorageDbVersion = 63;

using ServiceTest::Environment;
using ServiceTest::Run;

// An unset and an empty ZIM_SERVER_EXE count the same: both fall back to the path compiled in
// through ZIM_TEST_SERVER_EXE.
QString serverExe()
{
    const QString fromTest = qEnvironmentVariable("ZIM_SERVER_EXE");
    return fromTest.isEmpty() ? QStringLiteral(ZIM_TEST_SERVER_EXE) : fromTest;
}

QString stubExe()
{
    return QStringLiteral(ZIM_TEST_KL_STUB_EXE);
}

// Returns with the program still going, so that a test can have two at once; finish() collects the
// result. runServer() is the one-step form for a single program.
void startServer(QProcess& process, const QStringList& args, const Environment& extra = {})
{
    ServiceTest::start(process, serverExe(), args, extra);
}

Run finish(QProcess& process)
{
    return ServiceTest::finish(process);
}

Run runServer(const QStringList& args, const Environment& extra = {})
{
    return ServiceTest::run(serverExe(), args, extra);
}

// Exit codes reach the parent as one byte.
int exitByte(int code)
{
    // Applied to both sides of a comparison, so a negative code matches what the parent sees: -1
    // becomes 255 and -4 becomes 252.
    return code & 0xff;
}

int serviceState()
{
    ServiceManager::ServiceStatus status;
    ServiceManager::queryServiceStatus(g_serviceName, &status);
    return status.currentState;
}

bool isInstalled()
{
    return ServiceManager::isInstalled(g_serviceName);
}

std::unique_ptr<QSettings> serviceEntry()
{
    return Registry::open(ServiceManager::serviceKeyPath(g_serviceName));
}

// Gives -1 when the file doesn't open as a database, has no _info table or has no row in it, so a
// comparison with a real version fails instead of stopping the test program.
int storedVersion(const QString& path)
{
    int version = -1;
    // Connection names are shared by the whole process, so the address of a local variable is
    // worked into this one to keep it apart from others in use.
    const QString name = QStringLiteral("tst_startup_%1").arg(quintptr(&version));
    {
        // The inner block ends the life of the query and the database handle before
        // removeDatabase() runs. Qt warns that a connection is still in use if either of them
        // outlives it.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(QStringLiteral("SELECT version FROM _info"), db);
            if (query.next())
                version = query.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return version;
}

// Call this after stopService(): journal rows are queued while the service runs and are sure to be
// in the table once it has stopped. A database that doesn't open gives an empty list.
QStringList journalErrorTexts()
{
    QStringList texts;
    const QString name = QStringLiteral("tst_startup_journal");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(QStringLiteral("bases/storage_db"));
        if (db.open()) {
            QSqlQuery query(QStringLiteral("SELECT add_info FROM access_history WHERE event_type = 11"), db);
            while (query.next())
                texts << query.value(0).toString();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return texts;
}

// The log files that hold the given text.
QStringList logFilesWith(const QByteArray& text)
{
    QStringList files;
    const QDir dir(QStringLiteral("log"));
    // QDir sorts by name unless told otherwise, so the files come back in name order, and
    // logLinesWith() joins their lines in that same order.
    for (const QString& name : dir.entryList({QStringLiteral("storage_server_log-*.log")}, QDir::Files)) {
        if (readFile(dir.filePath(name)).contains(text))
            files << dir.filePath(name);
    }
    return files;
}

// The lines of the log files that hold the given text, oldest first.
QStringList logLinesWith(const QString& text)
{
    QStringList lines;
    // Within one file the lines keep the order in which they were written, so last() on the result
    // is the newest entry when a single run has logged.
    for (const QString& file : logFilesWith(text.toUtf8()))
        lines << QString::fromUtf8(readFile(file)).split(QLatin1Char('\n')).filter(text);
    return lines;
}

// What the users cache holds after each of its fills, as the fill logs it:
// "<entries> <logins> <listed users>".
QStringList usersCacheFills()
{
    static const QRegularExpression counts(
        QStringLiteral("entries: (\\d+) logins: (\\d+) listed users: (\\d+)"));
    QStringList fills;
    for (const QString& line : logLinesWith(QStringLiteral("users cache init for:"))) {
        const QRegularExpressionMatch match = counts.match(line);
        // Element 0 of the captures is the whole match, and mid(1) drops it: "entries: 5 logins: 3
        // listed users: 3" becomes "5 3 3". A line of another shape is kept whole, so it shows up
        // in the failed comparison instead of going missing.
        fills << (match.hasMatch() ? match.capturedTexts().mid(1).join(QLatin1Char(' ')) : line);
    }
    return fills;
}

// The number after label in the last log line that holds marker; -1 when
// there is none.
int loggedCount(const QString& marker, const QString& label)
{
    // The label is escaped because it is plain text, not a pattern. With "nodes:" as label, a line
    // holding "nodes: 12" gives 12.
    const QRegularExpression count(QRegularExpression::escape(label) + QStringLiteral(" (\\d+)"));
    const QStringList lines = logLinesWith(marker);
    // Each refill logs a further line, so the last one tells the present state. With no line at
    // all the empty string doesn't match, which leads to -1.
    const QRegularExpressionMatch match = count.match(lines.isEmpty() ? QString() : lines.last());
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// Changes the storage database behind the running service's back.
void changeStorageDb(const QStringList& statements)
{
    const QString name = QStringLiteral("tst_startup_change");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(QStringLiteral("bases/storage_db"));
        QVERIFY(db.open());
        // Statements run one by one and in order, so a later one sees the rows of an earlier one.
        // cachesReloadOnTheirCodes() relies on this when its second insert looks up the id made by
        // the first.
        for (const QString& sql : statements) {
            QSqlQuery query(db);
            QVERIFY2(query.exec(sql), qPrintable(sql));
        }
    }
    QSqlDatabase::removeDatabase(name);
}

bool processAlive(qint64 pid)
{
    return ServiceRunFiles::processStartTicks(pid) >= 0;
}

// Text that isn't a number, an empty one included, gives 0, so callers check the result with
// processAlive() before they use it.
qint64 stubPid()
{
    return readFile(QStringLiteral("kl_pid.txt")).trimmed().toLongLong();
}

// The stub's file holds one argument per line. Empty lines are dropped, so the newline at the end
// adds no empty argument.
QStringList stubArguments()
{
    return QString::fromUtf8(readFile(QStringLiteral("kl_args.txt"))).split('\n', Qt::SkipEmptyParts);
}

QByteArray stubInput()
{
    return readFile(QStringLiteral("kl_input.txt"));
}

// Held by the test instead of a program: the lock a start takes on its
// program directory before it touches anything there.
class HeldStartLock
{
public:
    // A flock belongs to the open file description, which a child process would share through an
    // inherited descriptor. O_CLOEXEC keeps it out of the programs the test launches; otherwise
    // release() would not free the lock while one of them lived.
    explicit HeldStartLock(const QString& directory)
        : m_fd(::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
    }
    // Covers a test that leaves early on a failed check: the lock doesn't outlive the object.
    ~HeldStartLock() { release(); }
    // Blocks until the lock is free. The result is false if the directory could not be opened or
    // the lock call failed.
    bool take() { return m_fd >= 0 && ::flock(m_fd, LOCK_EX) == 0; }
    // Closing the descriptor is what drops the lock. Setting it to -1 makes a second call do
    // nothing, which happens when the destructor follows an explicit release.
    void release()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

} // namespace

// Qt Test calls init() and cleanup() around each test function and each data row, so every case
// starts from its own program directory. The usual path is to prepare settings or the stub, call
// startService(), act through further runs of the executable, and call stopService() before
// reading the journal.
class tst_Startup : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void switchTexts();
    void firstRunInstallsAndStarts();
    void clientProgramArguments_data();
    void clientProgramArguments();
    void stopKillsTheClientProgram();
    void otherFirstArgumentsTakeTheServiceRole_data();
    void otherFirstArgumentsTakeTheServiceRole();
    void cachesReloadOnTheirCodes();
    void estimateKindsReachLoginAfterReload();
    void documentCachesReloadOnTheirCodes();
    void initServerOneProcessAtATime();
    void brokenDatabaseKeepsTheServiceDown_data();
    void brokenDatabaseKeepsTheServiceDown();
    void startWithPortTakenFails_data();
    void startWithPortTakenFails();

private:
    void startService(const Environment& extra = {});
    void stopService();
    void installStub();

    // Lives from init() to cleanup(). The relative paths used throughout, such as bases/storage_db
    // and log, are those of the program under test.
    std::unique_ptr<TestProgramDir> m_dir;
    // Set by startService(), or by a test that needs the port numbers itself. Clients connect to
    // the cmd port, and startWithPortTakenFails() occupies it.
    ServerPorts m_ports;
};

void tst_Startup::init()
{
    m_dir = std::make_unique<TestProgramDir>();
}

// Also runs after a failed test, when the service or the stub may still be alive. Both are looked
// up through files they left behind, so they must be killed before the directory object goes.
void tst_Startup::cleanup()
{
    // The test for zero matters: kill() with pid 0 signals the caller's whole process group, the
    // test program included.
    if (const qint64 pid = ServiceRunFiles(g_serviceName).livePid())
        ::kill(pid_t(pid), SIGKILL);
    if (processAlive(stubPid()))
        ::kill(pid_t(stubPid()), SIGKILL);
    m_dir.reset();
}

// Must come before the start, as the server launches the client program while it starts. Without
// the stub that launch fails and leaves an error row in the journal, which
// firstRunInstallsAndStarts() looks for.
void tst_Startup::installStub()
{
    QVERIFY(QDir().mkpath(QStringLiteral("KL")));
    QVERIFY(QFile::copy(stubExe(), QStringLiteral("KL/QKevraLumoServer")));
    QVERIFY(QFile::setPermissions(QStringLiteral("KL/QKevraLumoServer"),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                      | QFileDevice::ExeOwner));
}

// The first run of the program: it installs the service and starts it.
void tst_Startup::startService(const Environment& extra)
{
    m_ports = useFreePorts();
    const Run run = runServer({}, extra);
    // The command that starts the service ends with 0 and prints nothing; the service itself goes
    // on in another process.
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QByteArray());
    QTRY_COMPARE_WITH_TIMEOUT(serviceState(), int(ServiceManager::Running), kWaitMs);
    // The start is over once the cache fill has ended.
    QTRY_VERIFY_WITH_TIMEOUT(!logFilesWith("caches fiiled for:").isEmpty(), kWaitMs);
}

void tst_Startup::stopService()
{
    // Taken before the stop, because the run files may no longer name a live process afterwards.
    const qint64 pid = ServiceRunFiles(g_serviceName).livePid();
    const Run run = runServer({"-t"});
    QCOMPARE(run.exitCode, 0);
    QTRY_COMPARE_WITH_TIMEOUT(serviceState(), int(ServiceManager::Stopped), kWaitMs);
    // The Stopped state alone doesn't prove that the process has gone. Waiting for its end as well
    // lets callers read the database and the log folder without the service still changing them.
    QTRY_VERIFY_WITH_TIMEOUT(!processAlive(pid), kWaitMs);
}

// The steps build on one another: install, ask, install again, uninstall, uninstall again. Moving
// one changes the installed state that the next expects.
void tst_Startup::switchTexts()
{
    const QByteArray exe = serverExe().toLocal8Bit();
    // The install message names the canonical path, with links resolved, while help and version
    // texts show the path as it was launched. The two can differ, so both are kept.
    const QByteArray installedPath = QFileInfo(serverExe()).canonicalFilePath().toLocal8Bit();

    Run run = runServer({"-i"});
    QCOMPARE(run.out, "The service ZimStorageServer has been installed under: " + installedPath + "\n");
    QCOMPARE(run.exitCode, 0);
    QVERIFY(isInstalled());
    // Ended normally, the install leaves no log behind.
    QCOMPARE(QDir(QStringLiteral("log")).entryList({QStringLiteral("storage_server_log-*.log")}), QStringList());

    run = runServer({"-h"});
    QCOMPARE(run.exitCode, 0);
    // The help is compared byte for byte, tabs and line ends included, so any change of wording in
    // the program has to be made here too.
    QCOMPARE(run.out,
             "\n" + exe + " -[i|u|e|t|p|r|c|v|h]\n"
             "\t-i(nstall) [account] [password]\t: Install the service, optionally using given account and password\n"
             "\t-u(ninstall)\t: Uninstall the service.\n"
             "\t-e(xec)\t\t: Run as a regular application. Useful for debugging.\n"
             "\t-t(erminate)\t: Stop the service.\n"
             "\t-p(ause)\t: Pause the service.\n"
             "\t-r(esume)\t: Resume a paused service.\n"
             "\t-c(ommand) num\t: Send command code num to the service.\n"
             "\t-v(ersion)\t: Print version and status information.\n"
             "\t-h(elp)   \t: Show this help\n"
             "\tNo arguments\t: Start the service.\n");

    run = runServer({"-v"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, "The service\n\tZimStorageServer\n\t" + exe + "\n\nis installed and not running\n\n");

    run = runServer({"-i"});
    QCOMPARE(run.exitCode, 0);
    // A repeated install is not an error for the exit code: it stays 0, standard output stays
    // empty and the message goes to standard error.
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.err.contains("The service ZimStorageServer is already installed\n"), run.err);

    run = runServer({"-u"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QByteArray("The service ZimStorageServer has been uninstalled.\n"));
    QVERIFY(!isInstalled());

    // Not installed, a framework switch does what it says and installs
    // nothing.
    run = runServer({"-u"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.err.contains("The service ZimStorageServer is not installed\n"), run.err);
    QVERIFY(!isInstalled());
    QCOMPARE(serviceState(), int(ServiceManager::Stopped));
}

void tst_Startup::firstRunInstallsAndStarts()
{
    startService();

    auto entry = serviceEntry();
    QCOMPARE(entry->value("Type").toInt(), 16);
    QCOMPARE(entry->value("ErrorControl").toInt(), 1);
    QCOMPARE(entry->value("ImagePath").toString(), QFileInfo(serverExe()).canonicalFilePath());
    QCOMPARE(entry->value("Description").toString(), QStringLiteral("ZIM-Storage-Server"));
    QCOMPARE(entry->value("Start").toInt(), int(ServiceManager::AutoStart));
    // Stop, pause and continue are accepted; the shutdown notice is not.
    ServiceManager::ServiceStatus status;
    QVERIFY(ServiceManager::queryServiceStatus(g_serviceName, &status));
    QCOMPARE(status.controlsAccepted,
             int(ServiceManager::AcceptStop | ServiceManager::AcceptPauseContinue));

    QCOMPARE(storedVersion(QStringLiteral("bases/storage_db")), kStorageDbVersion);
    QCOMPARE(storedVersion(QStringLiteral("bases/wealth_db")), WealthDbUpdater::instance()->lastVersion());
    for (const char* folder : {"storage", "storageBackup", "templates"})
        QVERIFY2(QFileInfo(QString::fromLatin1(folder)).isDir(), folder);
    QSettings zimClient(QStringLiteral("client_settings/ZIM/storage_settings.ini"), QSettings::IniFormat);
    QSettings klClient(QStringLiteral("client_settings/KL/settings.ini"), QSettings::IniFormat);
    // Both client settings files must carry the port the server has in its own registry key;
    // otherwise clients set up from them would connect to the wrong place.
    const int cmdPort = Registry::open(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\") + g_serviceName)
                            ->value("cmd_port").toInt();
    QCOMPARE(zimClient.value("server/cmd_port").toInt(), cmdPort);
    QCOMPARE(klClient.value("storage/cmd_port").toInt(), cmdPort);

    // Control codes reach the service whichever way they are sent.
    QCOMPARE(runServer({"-c", "4"}).exitCode, 0);
    // The count is of log files, not lines: one file means that a single process logged the code.
    QCOMPARE(logFilesWith("service control code 4").size(), 1);
    // The named switch arrives as code 9, the same number documentCachesReloadOnTheirCodes() sends
    // with -c.
    QCOMPARE(runServer({"-reinit-attrs-cache"}).exitCode, 0);
    QCOMPARE(logFilesWith("service control code 9").size(), 1);
    // The name is remembered now, since the file is expected to be gone after the stop.
    const QStringList serviceLogs = logFilesWith("caches fiiled for:");
    QCOMPARE(serviceLogs.size(), 1);

    stopService();
    // The stop deletes the run's log file and carries out the queued
    // journal writes, the row of the missing client program among them.
    QVERIFY(!QFileInfo::exists(serviceLogs.first()));
    // No stub was installed in this test, so the launch of the client program had to fail. Its row
    // can be read here because stopService() has waited for the process to end.
    const QStringList errors = journalErrorTexts();
    QVERIFY2(!errors.filter(QStringLiteral("update_KL_Server process error:")).isEmpty(),
             qPrintable(errors.join('\n')));
    QVERIFY(runServer({"-v"}).out.endsWith("is installed and not running\n\n"));
}

// The password goes to the program's standard input, never to its command
// line, which every local user can read.
void tst_Startup::clientProgramArguments_data()
{
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("password");
    // With nothing set, the host is still passed, as an empty "-host=", and the port falls back to
    // 3306.
    QTest::newRow("defaults") << QVariantMap() << QStringList{"-host=", "-port=3306", "-login=commonBase"}
                              << QStringLiteral("80637");
    QTest::newRow("set") << QVariantMap{{"mySql_IP", "192.168.5.6"},
                                        {"mySql_Port", 3310},
                                        {"common_base_password", "otherSecret"}}
                         << QStringList{"-host=192.168.5.6", "-port=3310", "-login=commonBase"}
                         << QStringLiteral("otherSecret");
}

void tst_Startup::clientProgramArguments()
{
    QFETCH(QVariantMap, settings);
    QFETCH(QStringList, arguments);
    QFETCH(QString, password);
    // Settings are written before the start, because the arguments of the client program are made
    // up during it.
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        writeServerSetting(it.key(), it.value());
    installStub();

    startService();
    // The whole list is compared, so an extra argument, such as one with the password, would fail
    // here.
    QCOMPARE(stubArguments(), arguments);
    // For the first row the stub must have read exactly "-pass=80637" and a newline.
    QCOMPARE(stubInput(), QByteArray("-pass=") + password.toUtf8() + '\n');
    // The password is handed over, never logged.
    QVERIFY(logFilesWith(password.toUtf8()).isEmpty());
    stopService();
    // The journal is searched after the stop, when the queued rows have been written. A failed
    // launch could otherwise put the password there through its error text.
    for (const QString& text : journalErrorTexts())
        QVERIFY2(!text.contains(password), qPrintable(text));
}

void tst_Startup::stopKillsTheClientProgram()
{
    installStub();
    useFreePorts();
    // The stub is told to sleep for 600000 ms, ten minutes and far beyond kWaitMs, so it can't end
    // by itself during the test. If it is gone after the stop, the stop ended it.
    const Run run = runServer({}, {{"ZIM_TEST_KL_SLEEP_MS", "600000"}});
    QCOMPARE(run.exitCode, 0);
    QTRY_COMPARE_WITH_TIMEOUT(serviceState(), int(ServiceManager::Running), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(processAlive(stubPid()), kWaitMs);
    // Kept from before the stop, so that the last check asks about this very process.
    const qint64 stub = stubPid();

    QElapsedTimer clock;
    clock.start();
    stopService();
    QVERIFY(clock.elapsed() < kWaitMs);
    QVERIFY(!processAlive(stub));
}

void tst_Startup::otherFirstArgumentsTakeTheServiceRole_data()
{
    QTest::addColumn<QStringList>("args");
    // Tool switches are matched with their case and in first place, so both rows fall through to
    // the service role.
    QTest::newRow("tool switch in capitals") << QStringList{"-ADMINS"};
    QTest::newRow("tool switch not first") << QStringList{"word", "-admins"};
}

// Neither is a tool: with the service not installed, it is installed and
// started.
void tst_Startup::otherFirstArgumentsTakeTheServiceRole()
{
    QFETCH(QStringList, args);
    useFreePorts();
    const Run run = runServer(args);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QByteArray());
    QVERIFY(isInstalled());
    QTRY_COMPARE_WITH_TIMEOUT(serviceState(), int(ServiceManager::Running), kWaitMs);
    stopService();
}

// The service fills its caches once at start and again on each reload code;
// a user added or changed behind its back is served only after the reload.
void tst_Startup::cachesReloadOnTheirCodes()
{
    startService();
    const QStringList first = usersCacheFills();
    QCOMPARE(first.size(), 1);
    // The order is entries, logins, listed users, and the later expectations are worked out from
    // these numbers, not from fixed ones.
    const QList<int> counts = Utils::toIntList(first.first().split(QLatin1Char(' ')));
    QCOMPARE(counts.size(), 3);
    QCOMPARE(logLinesWith(QStringLiteral("statuses cache init for:")).size(), 1);
    QCOMPARE(logLinesWith(QStringLiteral("schemas cache init for:")).size(), 1);
    QCOMPARE(logLinesWith(QStringLiteral("vidsmets cache init for:")).size(), 1);

    // Adds two rows: one of type 1 under the lowest type 2 row, then a user beneath it. In the
    // second statement max(id) is the row just inserted, which makes it the parent.
    changeStorageDb({"INSERT INTO users (id, parent_id, type, login, login_lower, mask, is_deleted, domain_id) "
                     "SELECT max(id) + 1, (SELECT min(id) FROM users WHERE type = 2), 1, 'Отдел', 'отдел', 0, 0, -1 "
                     "FROM users",
                     "INSERT INTO users (id, parent_id, type, login, login_lower, mask, is_deleted, domain_id) "
                     "SELECT max(id) + 1, max(id), 0, 'newcomer', 'newcomer', 256, 0, -1 FROM users"});
    // Nothing reloads by itself.
    QTest::qWait(300);
    QCOMPARE(usersCacheFills(), first);

    QCOMPARE(runServer({"-reinit-users-cache"}).exitCode, 0);
    // Two more entries, but one more login and one more listed user: from "5 3 3" the refill must
    // log "7 4 4".
    const QString added = QStringLiteral("%1 %2 %3").arg(counts[0] + 2).arg(counts[1] + 1).arg(counts[2] + 1);
    QTRY_COMPARE_WITH_TIMEOUT(usersCacheFills(), (QStringList{first.first(), added}), kWaitMs);

    changeStorageDb({"UPDATE users SET is_deleted = 1 WHERE login = 'newcomer'"});
    QCOMPARE(runServer({"-c", "4"}).exitCode, 0);
    // A user marked as deleted stays among the entries but leaves the other two counts, so "7 4 4"
    // turns into "7 3 3".
    const QString changed = QStringLiteral("%1 %2 %3").arg(counts[0] + 2).arg(counts[1]).arg(counts[2]);
    // Index 2 is the third fill. Until it is logged, value() returns an empty string and the wait
    // simply polls on.
    QTRY_COMPARE_WITH_TIMEOUT(usersCacheFills().value(2), changed, kWaitMs);

    QCOMPARE(runServer({"-reinit-status-cache"}).exitCode, 0);
    QTRY_COMPARE_WITH_TIMEOUT(logLinesWith(QStringLiteral("statuses cache init for:")).size(), 2, kWaitMs);
    QCOMPARE(runServer({"-c", "10"}).exitCode, 0);
    QTRY_COMPARE_WITH_TIMEOUT(logLinesWith(QStringLiteral("schemas cache init for:")).size(), 2, kWaitMs);
    QCOMPARE(runServer({"-reinit-vidsmets-cache"}).exitCode, 0);
    QTRY_COMPARE_WITH_TIMEOUT(logLinesWith(QStringLiteral("vidsmets cache init for:")).size(), 2, kWaitMs);
    // Still the fill at start and the two reloads: the status, schema and vidsmets codes didn't
    // refill the users.
    QCOMPARE(usersCacheFills().size(), 3);
    stopService();
}

// Estimate kinds are served from memory: kinds stored behind the service's
// back reach a client's login answer only once the reload switch has run, and
// the answer lists them by id, not by ord.
void tst_Startup::estimateKindsReachLoginAfterReload()
{
    startService();
    {
        StorageSchemaTestDb db(QStringLiteral("bases/storage_db"), false);
        QVERIFY(SessionUsers::write(db));
    }
    QCOMPARE(runServer({"-reinit-users-cache"}).exitCode, 0);
    QStringList reply;
    // Every call opens a new connection and replaces reply, or empties it when the connection
    // fails. kinds() filters that shared list, so it speaks of the latest login attempt.
    const auto login = [this, &reply] {
        CommandClient client;
        reply = client.connectTo(m_ports.cmd) ? ReplyShape::lines(client.request(SessionUsers::loginRequest()))
                                              : QStringList();
        return !reply.filter(QStringLiteral("login_successfull")).isEmpty();
    };
    // The switch may return before the refill has ended, so the login is tried until the new users
    // are known.
    QTRY_VERIFY_WITH_TIMEOUT(login(), kWaitMs);
    const auto kinds = [&reply] { return reply.filter(QStringLiteral("vid_smet_info")); };
    QCOMPARE(kinds(), QStringList());

    VidSmetInfo summary;
    summary.name = QStringLiteral("Сводная");
    // Runs in the test's own process and stores the kind in the database, so the memory of the
    // service doesn't change. The id is filled in on the object passed.
    VidSmetMgr::addVidSmet(summary);
    VidSmetInfo local;
    local.name = QStringLiteral("Локальная");
    local.duration = 10;
    VidSmetMgr::addVidSmet(local);
    QCOMPARE(local.id, summary.id + 1);
    // The first kind gets ord 9 while the second has 2. Sorted by ord they would change places, so
    // the expected list can tell the two orders apart.
    changeStorageDb({QStringLiteral("UPDATE vid_smets SET ord = 9 WHERE id = %1").arg(summary.id)});
    // The login has to succeed first, as a failed one would give an empty list of kinds too and
    // prove nothing.
    QVERIFY(login());
    QCOMPARE(kinds(), QStringList());

    QCOMPARE(runServer({"-reinit-vidsmets-cache"}).exitCode, 0);
    const QStringList expected{QStringLiteral("  vid_smet_info id=%1 name=Сводная ord=9").arg(summary.id),
                               QStringLiteral("  vid_smet_info id=%1 name=Локальная ord=2").arg(local.id)};
    // The comma expression logs in again at each poll and then compares the fresh reply; kinds()
    // alone would keep filtering the old one.
    QTRY_COMPARE_WITH_TIMEOUT((login(), kinds()), expected, kWaitMs);
    stopService();
}

// The permissions, documents and attributes caches fill before the fill is
// reported done, and each refills on its own code: what was added behind
// the service's back shows in the counts the refill logs.
void tst_Startup::documentCachesReloadOnTheirCodes()
{
    startService();
    const QString log = QString::fromUtf8(readFile(logFilesWith("caches fiiled for:").value(0)));
    for (const char* fill :
         {"permissions cache filled for:", "documents cache init for:", "document attributes cache filled for:"}) {
        // Offsets in the same log text give the order of events. The check for -1 is needed
        // because a missing line would otherwise count as earlier than the final one.
        const int at = log.indexOf(QLatin1String(fill));
        QVERIFY2(at >= 0 && at < log.indexOf(QLatin1String("caches fiiled for:")), fill);
    }
    const int nodes = loggedCount(QStringLiteral("permissions cache filled for:"), QStringLiteral("nodes:"));
    const int documents = loggedCount(QStringLiteral("documents cache init for:"), QStringLiteral("documents:"));
    const int definitions =
        loggedCount(QStringLiteral("document attributes cache filled for:"), QStringLiteral("definitions:"));
    // Rules out -1 for a line not found, which would make the later "plus one" comparisons
    // meaningless.
    QVERIFY(nodes >= 0 && documents >= 0 && definitions >= 0);

    // One new document raises two counts, the nodes of the permissions cache and the documents;
    // the new attribute raises the definitions. Each is checked after its own code has been sent.
    changeStorageDb({"INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) "
                     "VALUES (1, -1, 0, 'Папка', 1, 1, 0)",
                     "INSERT INTO doc_attributes (id, name, type, doc_types, params) "
                     "VALUES (1, 'Подрядчик', 0, '0;', '')"});
    QCOMPARE(runServer({"-reinit-perm-cache"}).exitCode, 0);
    QTRY_COMPARE_WITH_TIMEOUT(loggedCount(QStringLiteral("permissions cache filled for:"), QStringLiteral("nodes:")),
                              nodes + 1, kWaitMs);
    QCOMPARE(runServer({"-reinit-docs-cache"}).exitCode, 0);
    QTRY_COMPARE_WITH_TIMEOUT(loggedCount(QStringLiteral("documents cache init for:"), QStringLiteral("documents:")),
                              documents + 1, kWaitMs);
    // The statuses refill with the documents.
    QCOMPARE(logLinesWith(QStringLiteral("statuses cache init for:")).size(), 2);
    QCOMPARE(runServer({"-c", "9"}).exitCode, 0);
    QTRY_COMPARE_WITH_TIMEOUT(
        loggedCount(QStringLiteral("document attributes cache filled for:"), QStringLiteral("definitions:")),
        definitions + 1, kWaitMs);
    stopService();
}

void tst_Startup::initServerOneProcessAtATime()
{
    // Taken before either program is launched, so neither can get past its wait for the lock.
    HeldStartLock held(m_dir->path());
    QVERIFY(held.take());
    QProcess first;
    QProcess second;
    startServer(first, {"-i"});
    startServer(second, {"-i"});
    QVERIFY(first.waitForStarted());
    QVERIFY(second.waitForStarted());
    // Both wait for the lock before they touch anything.
    QTest::qWait(700);
    QCOMPARE(first.state(), QProcess::Running);
    QCOMPARE(second.state(), QProcess::Running);
    QVERIFY(!QFileInfo::exists(QStringLiteral("bases/storage_db")));
    QVERIFY(!QFileInfo::exists(QStringLiteral("log")));
    held.release();

    // The order in which the two get the lock doesn't matter: the later one finds the service
    // installed, and that also ends with 0.
    QCOMPARE(finish(first).exitCode, 0);
    QCOMPARE(finish(second).exitCode, 0);
    QCOMPARE(storedVersion(QStringLiteral("bases/storage_db")), kStorageDbVersion);
    QCOMPARE(storedVersion(QStringLiteral("bases/wealth_db")), WealthDbUpdater::instance()->lastVersion());
}

void tst_Startup::brokenDatabaseKeepsTheServiceDown_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("not a database") << "garbage";
    QTest::newRow("a directory") << "directory";
    QTest::newRow("cannot be upgraded") << "stuck";
}

void tst_Startup::brokenDatabaseKeepsTheServiceDown()
{
    QFETCH(QString, kind);
    useFreePorts();
    // The install runs while the database is still good and creates it. The damage is done
    // afterwards, so it is the later start that meets it.
    QCOMPARE(runServer({"-i"}).exitCode, 0);
    QVERIFY(isInstalled());

    const QString path = QStringLiteral("bases/storage_db");
    // The file must go first, since mkpath() can't make a directory where a file of that name
    // stands.
    QVERIFY(QFile::remove(path));
    if (kind == QLatin1String("directory")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("garbage")) {
        // 4096 bytes of one letter don't form an SQLite header, so the file exists but can't be
        // read as a database.
        QVERIFY(writeFile(path, QByteArray(4096, 'g')));
    } else {
        // Version 1 recorded, but none of its tables: the next packets fail.
        const QString name = QStringLiteral("tst_startup_stuck");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral("CREATE TABLE _info (version INTEGER)")));
            QVERIFY(query.exec(QStringLiteral("INSERT INTO _info (version) VALUES (1)")));
        }
        QSqlDatabase::removeDatabase(name);
    }

    Run run = runServer({});
    QCOMPARE(exitByte(run.exitCode), exitByte(-1));
    QVERIFY2(run.err.contains(":DB_Err:"), run.err);
    QCOMPARE(serviceState(), int(ServiceManager::Stopped));
    // The reason must reach the service's event log as well as standard error.
    QVERIFY(readFile(ServiceManager::eventLogPath(g_serviceName)).contains("The service cannot start"));

    // Running as a regular application meets the same database and must refuse with the same code.
    run = runServer({"-e"});
    QCOMPARE(exitByte(run.exitCode), exitByte(-1));

    // Asking about and removing the service still work.
    run = runServer({"-v"});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.endsWith("is installed and not running\n\n"));
    run = runServer({"-u"});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(!isInstalled());
}

void tst_Startup::startWithPortTakenFails_data()
{
    QTest::addColumn<bool>("installed");
    QTest::newRow("first run") << false;
    QTest::newRow("installed") << true;
}

// The service process has no console; the start that asked for it waits
// until it runs and otherwise fails with the service's own reason.
void tst_Startup::startWithPortTakenFails()
{
    QFETCH(bool, installed);
    m_ports = useFreePorts();
    if (installed)
        QCOMPARE(runServer({"-i"}).exitCode, 0);
    QTcpServer other;
    // Held on all addresses until the test ends, so the server can't bind the port on any of them.
    QVERIFY(other.listen(QHostAddress::Any, m_ports.cmd));

    const Run run = runServer({});
    // The byte is 252 here, against 255 for a broken database, so a caller can tell the two
    // failures apart.
    QCOMPARE(exitByte(run.exitCode), exitByte(-4));
    QVERIFY2(run.err.contains("The service ZimStorageServer could not start\n"), run.err);
    // The text of the service process is passed on to the caller's standard error, with the port
    // number, the setting it came from and the reason for the failed listen.
    QVERIFY2(run.err.contains("ZimStorageServer: The service stopped in its start. (The service stops: "
                              "cannot listen on port " + QByteArray::number(m_ports.cmd)
                              + " (setting cmd_port): The bound address is already in use)\n"),
             run.err);
    QCOMPARE(serviceState(), int(ServiceManager::Stopped));
    // Holds for the first run too: a failed start doesn't take back the install made just before
    // it.
    QVERIFY(isInstalled());
}

// Sets up a QCoreApplication without a display, which is enough for processes and sockets.
QTEST_GUILESS_MAIN(tst_Startup)
#include "tst_startup.moc"
