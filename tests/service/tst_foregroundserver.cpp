// Black-box tests of the server run in the foreground ("-e"), as scripts/run
// and the systemd unit run it: the tools find it and reach it, one program
// directory holds one server, a start that cannot serve says why and fails,
// and the switches that only ask or control start nothing and write nothing.
#include "commandclient.h"
#include "notrun.h"
#include "replyshape.h"
#include "serverports.h"
#include "serverprocess.h"
#include "servicetesthelpers.h"
#include "sessionusers.h"
#include "storageschematestdb.h"
#include "testfiles.h"
#include "testprogramdir.h"
#include "texts.h"
#include "databaseApi/api/storageDb/storagedbupdater.h"
#include "service/servicemanager.h"
#include "service/servicerunfiles.h"

#include <QDirIterator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QtTest>

#include <csignal>
#include <memory>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ServiceTest::Run;

// An administrator's shell on a server machine: no display of any kind.
QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    return env;
}

Run runHeadless(const QStringList& args, const QProcessEnvironment& extra = QProcessEnvironment())
{
    QProcessEnvironment env = withoutDisplay();
    env.insert(extra);
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(ServerProcess::executable(), args);
    return ServiceTest::finish(process);
}

QProcessEnvironment variable(const QString& name, const QString& value)
{
    QProcessEnvironment env;
    if (!name.isEmpty())
        env.insert(name, value);
    return env;
}

bool isRunning()
{
    ServiceManager::ServiceStatus status;
    return ServiceManager::queryServiceStatus(g_serviceName, &status)
           && status.currentState != ServiceManager::Stopped;
}

// Every file and folder below dir, relative to it.
QStringList contents(const QString& dir)
{
    QStringList names;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names << QDir(dir).relativeFilePath(it.next());
    names.sort();
    return names;
}

QByteArray userName(uid_t uid)
{
    const passwd* entry = ::getpwuid(uid);
    return entry ? QByteArray(entry->pw_name) : "uid " + QByteArray::number(uid);
}

// Root without the capabilities that let it open any file: what the
// service's own user is to a file that a tool run as root left behind.
Run runWithoutRootsCapabilities(const QStringList& args)
{
    QProcess process;
    process.setProcessEnvironment(withoutDisplay());
    process.start(QStandardPaths::findExecutable(QStringLiteral("setpriv")),
                  QStringList{QStringLiteral("--bounding-set=-all"), QStringLiteral("--inh-caps=-all"),
                              ServerProcess::executable()}
                      + args);
    return ServiceTest::finish(process);
}

bool canRunWithoutRootsCapabilities()
{
    return ::geteuid() == 0 && !QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty();
}

// A file of its own that a test gives to no user of this machine, readable
// and writable by that owner alone.
const uid_t kStranger = 54321;

bool giveToStranger(const QString& path)
{
    return ::chown(QFile::encodeName(path).constData(), kStranger, 0) == 0
           && QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

QByteArray helpHead()
{
    return "\n" + ServerProcess::executable().toLocal8Bit() + " -[i|u|e|t|p|r|c|v|h]\n";
}

} // namespace

class tst_ForegroundServer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void toolsFindAndReachTheForegroundServer();
    void secondServerRefusedAndTouchesNothing_data();
    void secondServerRefusedAndTouchesNothing();
    void startFailureNamesWhatFailed_data();
    void startFailureNamesWhatFailed();
    void foldersTheServerCanDoWithoutDoNotStopIt_data();
    void foldersTheServerCanDoWithoutDoNotStopIt();
    void lockOfAnotherUserNamesItsOwner();
    void lockLinkRefusedAndItsTargetUntouched_data();
    void lockLinkRefusedAndItsTargetUntouched();
    void storageDbOfAnotherUserNamesItsOwner();
    void takenSoapPortNamedAndServerRuns();
    void newerSchemaWarnedAndServerRuns();
    void badPortSettingsRefused_data();
    void badPortSettingsRefused();
    void takenPortRefused_data();
    void takenPortRefused();
    void controlSwitchesStartNothing_data();
    void controlSwitchesStartNothing();
    void commandCodesTheServiceDoesNotTakeRefused_data();
    void commandCodesTheServiceDoesNotTakeRefused();
    void windowToolsNeedADisplay_data();
    void windowToolsNeedADisplay();

private:
    void startServer();

    std::unique_ptr<TestProgramDir> m_dir;
    std::unique_ptr<ServerProcess> m_server;
    ServerPorts m_ports;
};

void tst_ForegroundServer::init()
{
    m_dir = std::make_unique<TestProgramDir>();
    m_server = std::make_unique<ServerProcess>();
}

void tst_ForegroundServer::cleanup()
{
    m_server.reset();
    if (const qint64 pid = ServiceRunFiles(g_serviceName).livePid())
        ::kill(pid_t(pid), SIGKILL);
    m_dir.reset();
}

void tst_ForegroundServer::startServer()
{
    m_ports = useFreePorts();
    QVERIFY2(m_server->start(m_ports.cmd), m_server->errors());
    QTRY_VERIFY_WITH_TIMEOUT(isRunning(), ServerProcess::kWaitMs);
}

// Not installed, run by hand: "-v" sees it, a user added behind its back
// logs in with his own id once "-reinit-users-cache" has run from a shell
// without a display, and "-t" stops it.
void tst_ForegroundServer::toolsFindAndReachTheForegroundServer()
{
    startServer();
    Run run = runHeadless({"-v"});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.endsWith("is not installed and running\n\n"), run.out);
    QCOMPARE(ServiceRunFiles(g_serviceName).livePid(), m_server->process().processId());

    {
        StorageSchemaTestDb db(QStringLiteral("bases/storage_db"), false);
        QVERIFY(SessionUsers::write(db));
    }
    run = runHeadless({"-reinit-users-cache"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QByteArray());

    CommandClient client;
    QVERIFY(client.connectTo(m_ports.cmd));
    const QString session = ReplyShape::loginSessionId(client.request(SessionUsers::loginRequest()));
    QVERIFY2(session.endsWith(QStringLiteral("_%1").arg(SessionUsers::kIvanov)), qPrintable(session));

    run = runHeadless({"-t"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(m_server->finish(), 0);
    QVERIFY(!isRunning());
    QVERIFY(!QFileInfo::exists(ServiceManager::socketPath(g_serviceName)));
}

void tst_ForegroundServer::secondServerRefusedAndTouchesNothing_data()
{
    QTest::addColumn<QString>("runDir");
    QTest::newRow("same run folder") << QString();
    QTest::newRow("another run folder") << "other-run";
}

// The second start is refused before it touches anything: the first
// server's unfinished upload in storage/temp stays, and it keeps serving.
// The lock is the program directory's, wherever the run files go.
void tst_ForegroundServer::secondServerRefusedAndTouchesNothing()
{
    QFETCH(QString, runDir);
    startServer();
    QVERIFY(QDir().mkpath(QStringLiteral("storage/temp")));
    const QString upload = QStringLiteral("storage/temp/upload-in-progress");
    QVERIFY(writeFile(upload, "half a file"));
    const qint64 first = m_server->process().processId();

    const Run run = runHeadless({"-e"}, variable(runDir.isEmpty() ? QString() : QStringLiteral("ZIM_RUN_DIR"),
                                                 m_dir->filePath(runDir)));
    QCOMPARE(run.exitCode, 1);
    const QByteArray expected = "ZimStorageServer: cannot start: the program directory "
                                + m_dir->path().toLocal8Bit() + " is in use by the server with pid "
                                + QByteArray::number(first);
    QVERIFY2(run.err.startsWith(expected), run.err);
    QCOMPARE(readFile(upload), QByteArray("half a file"));
    QCOMPARE(ServiceRunFiles(g_serviceName).livePid(), first);
    CommandClient client;
    QVERIFY(client.connectTo(m_ports.cmd));
}

void tst_ForegroundServer::startFailureNamesWhatFailed_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a folder where the storage database goes")
        << "bases/storage_db" << QString() << "the database %1/bases/storage_db cannot be opened: Is a directory "
                                              "(owned by %2)";
    QTest::newRow("not a database") << QString() << "bases/storage_db"
                                    << "the file %1/bases/storage_db is not an SQLite database: file is not a "
                                       "database";
    QTest::newRow("a file where a folder goes") << QString() << "storage"
                                                << "cannot make the folder %1/storage: File exists";
    QTest::newRow("a file above a folder") << QString() << "bases"
                                           << "cannot make the folder %1/bases: File exists";
}

// The refusal names the file or folder and the reason the system or SQLite
// gave, on the error stream and in the event log, and the server does not
// run.
void tst_ForegroundServer::startFailureNamesWhatFailed()
{
    QFETCH(QString, folder);
    QFETCH(QString, file);
    QFETCH(QString, reason);
    useFreePorts();
    if (!folder.isEmpty())
        QVERIFY(QDir().mkpath(folder));
    if (!file.isEmpty()) {
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        QVERIFY(writeFile(file, QByteArray(4096, 'g')));
    }

    const Run run = runHeadless({"-e"});
    QVERIFY2(run.exitCode != 0, run.err);
    reason.replace(QLatin1String("%1"), m_dir->path())
        .replace(QLatin1String("%2"), QString::fromLocal8Bit(userName(::geteuid())));
    const QByteArray expected = "ZimStorageServer: cannot start: " + reason.toUtf8();
    QVERIFY2(run.err.contains(expected), run.err);
    QVERIFY(!isRunning());
    // The unit runs the server so: the event log, where a port it cannot
    // listen on is told, tells this too.
    const QByteArray events = readFile(ServiceManager::eventLogPath(g_serviceName));
    QVERIFY2(events.contains("\tThe service cannot start: " + reason.toUtf8()), events);
}

void tst_ForegroundServer::foldersTheServerCanDoWithoutDoNotStopIt_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("log") << "log";
    QTest::newRow("backups") << "storageBackup";
    QTest::newRow("templates") << "templates";
}

// Without its log folder the server has no log file, without the others a
// backup or a template fails when it is asked for: the error stream names
// the folder and the reason, and the server serves.
void tst_ForegroundServer::foldersTheServerCanDoWithoutDoNotStopIt()
{
    QFETCH(QString, folder);
    QVERIFY(writeFile(folder, "a file where a folder goes"));
    startServer();
    const QByteArray line = "cannot make the folder " + m_dir->filePath(folder).toUtf8()
                            + ": File exists; going on without it";
    QVERIFY2(m_server->errors().contains(line), m_server->errors());
    QVERIFY(isRunning());
}

// A tool once run as root leaves root's lock file behind; the service's
// user cannot open it. The refusal names the file's owner and the mend.
void tst_ForegroundServer::lockOfAnotherUserNamesItsOwner()
{
    if (!canRunWithoutRootsCapabilities())
        NOTRUN_SKIP("needs root, to give the lock file to another user, and setpriv");
    useFreePorts();
    const QString lock = m_dir->filePath(QStringLiteral("ZimStorageServer.lock"));
    QVERIFY(writeFile(lock, QByteArray()));
    QVERIFY(giveToStranger(lock));

    const Run run = runWithoutRootsCapabilities({QStringLiteral("-e")});
    QCOMPARE(run.exitCode, 1);
    const QByteArray expected = "ZimStorageServer: cannot start: cannot open " + lock.toLocal8Bit()
                                + ": Permission denied (owned by " + userName(kStranger)
                                + ", while this process runs as root; mend it as root with: chown -R root:root "
                                + m_dir->path().toLocal8Bit() + ")\n";
    QCOMPARE(run.err, expected);
    QVERIFY(!QFileInfo::exists(QStringLiteral("bases/storage_db")));
}

void tst_ForegroundServer::lockLinkRefusedAndItsTargetUntouched_data()
{
    QTest::addColumn<bool>("targetThere");
    QTest::newRow("to a file") << true;
    QTest::newRow("to no file") << false;
}

// A link in the lock's place would have the server, run as root, truncate
// and write whatever file it points to: the start is refused, naming the
// link, and the target is neither changed nor made.
void tst_ForegroundServer::lockLinkRefusedAndItsTargetUntouched()
{
    QFETCH(bool, targetThere);
    useFreePorts();
    const QString target = m_dir->filePath(QStringLiteral("elsewhere/precious.txt"));
    QVERIFY(QDir().mkpath(QFileInfo(target).path()));
    if (targetThere)
        QVERIFY(writeFile(target, "not the lock's"));
    const QString lock = m_dir->filePath(QStringLiteral("ZimStorageServer.lock"));
    QVERIFY(QFile::link(target, lock));

    const Run run = runHeadless({"-e"});
    QCOMPARE(run.exitCode, 1);
    const QByteArray expected = "ZimStorageServer: cannot start: cannot open " + lock.toLocal8Bit()
                                + ": it is a symbolic link (to " + target.toLocal8Bit()
                                + "), which the lock never follows; remove the link\n";
    QCOMPARE(run.err, expected);
    if (targetThere)
        QCOMPARE(readFile(target), QByteArray("not the lock's"));
    else
        QVERIFY(!QFileInfo::exists(target));
    QVERIFY(!QFileInfo::exists(QStringLiteral("bases/storage_db")));
}

// After a restore run as root the storage database is root's: the refusal
// names the system's reason, the file's owner and the mend, not only
// SQLite's "unable to open database file".
void tst_ForegroundServer::storageDbOfAnotherUserNamesItsOwner()
{
    if (!canRunWithoutRootsCapabilities())
        NOTRUN_SKIP("needs root, to give the database to another user, and setpriv");
    useFreePorts();
    const QString db = m_dir->filePath(QStringLiteral("bases/storage_db"));
    QVERIFY(QDir().mkpath(QFileInfo(db).path()));
    QVERIFY(writeFile(db, QByteArray()));
    QVERIFY(giveToStranger(db));

    const Run run = runWithoutRootsCapabilities({QStringLiteral("-e")});
    QVERIFY2(run.exitCode != 0, run.err);
    const QByteArray expected = "ZimStorageServer: cannot start: the database " + db.toLocal8Bit()
                                + " cannot be opened: Permission denied (owned by " + userName(kStranger)
                                + ", while this process runs as root; mend it as root with: chown -R root:root "
                                + m_dir->path().toLocal8Bit() + ")\n";
    QVERIFY2(run.err.contains(expected), run.err);
}

// The SOAP endpoint serves outside systems only: without its port the server
// runs on, and the error line names the port and its setting.
void tst_ForegroundServer::takenSoapPortNamedAndServerRuns()
{
    m_ports = useFreePorts();
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress::Any, m_ports.soap));
    QVERIFY2(m_server->start(m_ports.cmd), m_server->errors());

    const QByteArray line = "SOAP init error: cannot listen on port " + QByteArray::number(m_ports.soap)
                            + " (setting soap_port): The bound address is already in use";
    QTRY_VERIFY2_WITH_TIMEOUT(m_server->errors().contains(line), m_server->errors(), ServerProcess::kWaitMs);
    CommandClient client;
    QVERIFY(client.connectTo(m_ports.cmd));
}

// A program rolled back behind its database: a warning names both versions,
// and the server starts as before.
void tst_ForegroundServer::newerSchemaWarnedAndServerRuns()
{
    const int ours = StorageDbUpdater::instance()->lastVersion();
    {
        QVERIFY(QDir().mkpath(QStringLiteral("bases")));
        StorageSchemaTestDb db(QStringLiteral("bases/storage_db"), true);
        QCOMPARE(StorageDbUpdater::instance()->createDatabase(db.db()), 1);
        QVERIFY(db.exec(QStringLiteral("UPDATE _info SET version = %1").arg(ours + 1)));
    }
    startServer();

    const QByteArray warning = m_dir->path().toUtf8() + "/bases/storage_db has schema version "
                               + QByteArray::number(ours + 1) + " newer than version "
                               + QByteArray::number(ours) + " of this program; it is used as it is";
    QVERIFY2(m_server->errors().contains(warning), m_server->errors());
    CommandClient client;
    QVERIFY(client.connectTo(m_ports.cmd));
}

void tst_ForegroundServer::badPortSettingsRefused_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("reason");
    QTest::newRow("not a number") << "cmd_port" << "abc" << QByteArray("the setting cmd_port is \"abc\"");
    QTest::newRow("negative") << "data_port" << "-1" << QByteArray("the setting data_port is \"-1\"");
    QTest::newRow("past 65535") << "soap_port" << "99999" << QByteArray("the setting soap_port is \"99999\"");
    QTest::newRow("zero") << "cmd_port" << "0" << QByteArray("the setting cmd_port is \"0\"");
    QTest::newRow("empty") << "cmd_port" << "" << QByteArray("the setting cmd_port is \"\"");
    QTest::newRow("same as another") << "soap_port" << "data"
                                     << QByteArray("the settings data_port and soap_port are both ");
}

void tst_ForegroundServer::badPortSettingsRefused()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, reason);
    const ServerPorts ports = useFreePorts();
    writeServerSetting(key, value == QLatin1String("data") ? QString::number(ports.data) : value);

    const Run run = runHeadless({"-e"});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.startsWith("ZimStorageServer: cannot start: " + reason), run.err);
    QVERIFY(!QFileInfo::exists(QStringLiteral("bases/storage_db")));
    QVERIFY(!isRunning());
}

void tst_ForegroundServer::takenPortRefused_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("command port") << "cmd_port";
    QTest::newRow("file port") << "data_port";
}

void tst_ForegroundServer::takenPortRefused()
{
    QFETCH(QString, key);
    const ServerPorts ports = useFreePorts();
    const quint16 taken = key == QLatin1String("cmd_port") ? ports.cmd : ports.data;
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress::Any, taken));

    const Run run = runHeadless({"-e"});
    QCOMPARE(run.exitCode, 1);
    const QByteArray line = "ZimStorageServer: cannot start: cannot listen on port "
                            + QByteArray::number(taken) + " (setting " + key.toLatin1()
                            + "): The bound address is already in use\n";
    QVERIFY2(run.err.contains(line), run.err);
    QVERIFY(!isRunning());
}

void tst_ForegroundServer::controlSwitchesStartNothing_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("out");
    QTest::newRow("-h") << QStringList{"-h"} << helpHead();
    QTest::newRow("-help") << QStringList{"-help"} << helpHead();
    QTest::newRow("--help") << QStringList{"--help"} << helpHead();
    QTest::newRow("-v") << QStringList{"-v"} << QByteArray("The service\n");
    QTest::newRow("-t") << QStringList{"-t"} << QByteArray();
    QTest::newRow("-c 4") << QStringList{"-c", "4"} << QByteArray();
    QTest::newRow("-p") << QStringList{"-p"} << QByteArray();
    QTest::newRow("-r") << QStringList{"-r"} << QByteArray();
    QTest::newRow("-u") << QStringList{"-u"} << QByteArray();
    QTest::newRow("-reinit-users-cache") << QStringList{"-reinit-users-cache"} << QByteArray();
    QTest::newRow("-reinit-attrs-cache") << QStringList{"-reinit-attrs-cache"} << QByteArray();
}

// In a program directory where nothing was ever installed, on a machine
// without a display: each answers and exits 0, and the directory stays as
// it was (no service entry, no databases, no server).
void tst_ForegroundServer::controlSwitchesStartNothing()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, out);
    const Run run = runHeadless(args);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.startsWith(out), run.out);
    QCOMPARE(contents(m_dir->path()), QStringList());
    QVERIFY(!isRunning());
}

void tst_ForegroundServer::commandCodesTheServiceDoesNotTakeRefused_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("said");
    QTest::newRow("-c") << QStringList{"-c"} << QByteArray("the control code is missing");
    QTest::newRow("-c abc") << QStringList{"-c", "abc"}
                            << QByteArray("the control code \"abc\" is not one the service takes");
    QTest::newRow("-c 13") << QStringList{"-c", "13"}
                           << QByteArray("the control code \"13\" is not one the service takes");
    QTest::newRow("-command 2") << QStringList{"-command", "2"}
                                << QByteArray("the control code \"2\" is not one the service takes");
}

// The service would ignore them: the switch says so and fails, whether a
// service runs or not, and names the codes it takes.
void tst_ForegroundServer::commandCodesTheServiceDoesNotTakeRefused()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, said);
    const Run run = runHeadless(args);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err, "ZimStorageServer: " + said + "; -c takes 3-12\n");
    QCOMPARE(contents(m_dir->path()), QStringList());
}

void tst_ForegroundServer::windowToolsNeedADisplay_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QByteArray>("reason");
    const QByteArray none = "needs a display: none is set (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM)\n";
    const QByteArray unreachable = "cannot open the display: ";
    for (const char* tool : {"-settings", "-admins", "-restore", "-enc"}) {
        QTest::addRow("%s, no display", tool) << tool << QString() << none;
        // An X display nobody serves: as good as one whose server refuses us.
        QTest::addRow("%s, a display that cannot be opened", tool) << tool << ":4719" << unreachable;
    }
}

// Refused with the reason and status 1, never Qt's abort (134), and before
// anything is made in the program directory.
void tst_ForegroundServer::windowToolsNeedADisplay()
{
    QFETCH(QString, tool);
    QFETCH(QString, display);
    QFETCH(QByteArray, reason);
    QProcessEnvironment env;
    if (!display.isEmpty()) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), display);
    }
    const Run run = runHeadless({tool}, env);
    QCOMPARE(run.exitCode, 1);
    const QByteArray line = "ZimStorageServer: " + tool.toLatin1() + " shows a window and " + reason;
    QVERIFY2(display.isEmpty() ? run.err == line : run.err.contains(line), run.err);
    QCOMPARE(contents(m_dir->path()), QStringList());
}

NOTRUN_GUILESS_MAIN(tst_ForegroundServer)
#include "tst_foregroundserver.moc"
