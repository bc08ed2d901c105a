// Black-box tests of the service switches and the service run-time: a small
// test service executable is installed, started, controlled and stopped in a
// fresh program directory, and what it records is compared.
#include "registry.h"
#include "service/servicemanager.h"
#include "service/servicerunfiles.h"
#include "servicetesthelpers.h"
#include "testprogramdir.h"

#include <QLocalSocket>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

const QString kName = QStringLiteral("ZimTestService");
// The limit for anything the service process does in its own time. The polls return as soon as the
// condition holds.
const int kWaitMs = 15000;

using ServiceTest::Environment;
using ServiceTest::Run;

// The path is compiled in through a build definition, so the tests need the service executable to
// be built first.
QString serviceExe()
{
    return QStringLiteral(ZIM_TEST_SERVICE_EXE);
}

// Runs the test service once with the given switches and hands back its exit code and both output
// streams. The extra variables set up special behaviour of the service, such as a slow stop or a
// failing start.
Run runService(const QStringList& args, const Environment& extra = {})
{
    return ServiceTest::run(serviceExe(), args, extra);
}

// Asks for the state from the test process itself, without another run of the executable. A
// service that is not installed is expected to read as Stopped.
int serviceState()
{
    ServiceManager::ServiceStatus status;
    ServiceManager::queryServiceStatus(kName, &status);
    return status.currentState;
}

// The process id found through the service's run files; cleanup() takes zero to mean that there is
// no live process.
qint64 servicePid()
{
    return ServiceRunFiles(kName).livePid();
}

// A process exit status keeps only the low eight bits, so -4 comes back as 252. Passing both sides
// through this makes the two forms compare equal.
QByteArray exitByte(int code)
{
    return QByteArray::number(code & 0xff);
}

// Talks to the control socket directly, one line out and one line back, so a test can send
// controls that the switches do not offer. A failed connection comes back as text and shows up in
// the comparison.
QByteArray rawControl(const QByteArray& request)
{
    QLocalSocket socket;
    socket.connectToServer(ServiceManager::socketPath(kName));
    if (!socket.waitForConnected(3000))
        return "no connection";
    socket.write(request);
    // The answer may arrive in pieces, so reading goes on until a full line is there or 5 seconds
    // pass without data.
    while (!socket.canReadLine() && socket.waitForReadyRead(5000)) {
    }
    return socket.readLine().trimmed();
}

} // namespace

class tst_ServiceSwitches : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void help_data();
    void help();
    void installVersionUninstall_data();
    void installVersionUninstall();
    void installWithAccount();
    void capitalSwitchTriesToStart();
    void startWhenNotInstalledFails();

    void controls_data();
    void controls();
    void commandWaitsUntilHandled();
    void startArgumentsReachTheService();
    void stopEndsTheProcess();
    void stopWhenNotRunning();
    void stopSlowerThanThePolling();
    void stopRefusedFails();
    void stopSignalsStopTheService_data();
    void stopSignalsStopTheService();
    void failedStartStopsTheService();
    void secondStartFails();
    void dispatcherFailureGoesToTheEventLog();
    void controlSocketProtocol_data();
    void controlSocketProtocol();
    void controlsRefusedByFlags();
    void execRunsInTheForeground_data();
    void execRunsInTheForeground();
    void aHangUpIgnoredAtStartStaysIgnored();

private:
    QStringList events() const;
    bool waitForEvent(const QString& event) const;
    void installService();
    void startService(const Environment& extra = {});

    // A new directory for each test, so an installation, recorded events or a log from one test
    // cannot be seen by the next.
    std::unique_ptr<TestProgramDir> m_dir;
};

void tst_ServiceSwitches::init()
{
    m_dir = std::make_unique<TestProgramDir>();
}

void tst_ServiceSwitches::cleanup()
{
    // A test may end with its service still running, on purpose or after a failed check. It is
    // killed while the directory still exists, since the pid is looked up there. Zero must be
    // skipped: kill() with pid 0 signals the whole process group, this test program included.
    if (const qint64 pid = servicePid())
        ::kill(pid_t(pid), SIGKILL);
    m_dir.reset();
}

// The service writes this file from another process, so it is read afresh on each call. No file
// yet simply means no events.
QStringList tst_ServiceSwitches::events() const
{
    QFile file(m_dir->filePath("events.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// Polls until one recorded line equals the event in full. Waiting for "start main ZimTestService"
// is therefore not satisfied by "start main ZimTestService -I".
bool tst_ServiceSwitches::waitForEvent(const QString& event) const
{
    QElapsedTimer clock;
    clock.start();
    while (!events().contains(event)) {
        if (clock.elapsed() > kWaitMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}

void tst_ServiceSwitches::installService()
{
    const Run run = runService({"-i"});
    QCOMPARE(run.exitCode, 0);
}

// Installs and starts the service and returns once it is running and has recorded its start. A
// failed check in here leaves only this helper, not the test that called it.
void tst_ServiceSwitches::startService(const Environment& extra)
{
    installService();
    const Run run = runService({}, extra);
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.exitCode, 0);
    // The starting run can return before the service is up, so the state and the event are both
    // waited for. Without the event, a test that takes a snapshot of events() could later count
    // the start line as new.
    QTRY_COMPARE_WITH_TIMEOUT(serviceState(), int(ServiceManager::Running), kWaitMs);
    QVERIFY(waitForEvent("start main ZimTestService"));
}

void tst_ServiceSwitches::help_data()
{
    QTest::addColumn<QString>("option");
    QTest::newRow("short") << "-h";
    QTest::newRow("long") << "-help";
    QTest::newRow("GNU style") << "--help";
}

void tst_ServiceSwitches::help()
{
    QFETCH(QString, option);
    const Run run = runService({option});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QByteArray());
    // Compared byte for byte, tabs included, so a change to the usage text has to be made here
    // too. The path is printed as the executable was called, not in canonical form.
    const QByteArray expected =
        "\n" + serviceExe().toLocal8Bit() + " -[i|u|e|t|p|r|c|v|h]\n"
        "\t-i(nstall) [account] [password]\t: Install the service, optionally using given account and password\n"
        "\t-u(ninstall)\t: Uninstall the service.\n"
        "\t-e(xec)\t\t: Run as a regular application. Useful for debugging.\n"
        "\t-t(erminate)\t: Stop the service.\n"
        "\t-p(ause)\t: Pause the service.\n"
        "\t-r(esume)\t: Resume a paused service.\n"
        "\t-c(ommand) num\t: Send command code num to the service.\n"
        "\t-v(ersion)\t: Print version and status information.\n"
        "\t-h(elp)   \t: Show this help\n"
        "\tNo arguments\t: Start the service.\n";
    QCOMPARE(run.out, expected);
}

void tst_ServiceSwitches::installVersionUninstall_data()
{
    QTest::addColumn<QString>("install");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("uninstall");
    QTest::newRow("short") << "-i" << "-v" << "-u";
    QTest::newRow("long") << "-install" << "-version" << "-uninstall";
}

// The steps build on each other: version, install, version, install again, uninstall, uninstall
// again. Repeating an install or uninstall prints its message to the error stream but still exits
// with 0.
void tst_ServiceSwitches::installVersionUninstall()
{
    QFETCH(QString, install);
    QFETCH(QString, version);
    QFETCH(QString, uninstall);
    const QByteArray versionHead = "The service\n\tZimTestService\n\t" + serviceExe().toLocal8Bit() + "\n\n";

    Run run = runService({version});
    QCOMPARE(run.out, versionHead + "is not installed and not running\n\n");
    QCOMPARE(run.exitCode, 0);

    run = runService({install});
    // The installed path is the canonical one, with symbolic links resolved, unlike the path in
    // the version text.
    QCOMPARE(run.out, "The service ZimTestService has been installed under: "
                          + QFileInfo(serviceExe()).canonicalFilePath().toLocal8Bit() + "\n");
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.exitCode, 0);
    // Reads the stored entry directly, so the test does not rely on the message alone.
    auto entry = Registry::open(ServiceManager::serviceKeyPath(kName));
    QCOMPARE(entry->value("ImagePath").toString(), QFileInfo(serviceExe()).canonicalFilePath());
    QCOMPARE(entry->value("Description").toString(), QStringLiteral("Framework test service"));

    run = runService({version});
    QCOMPARE(run.out, versionHead + "is installed and not running\n\n");
    QCOMPARE(run.exitCode, 0);

    run = runService({install});
    QCOMPARE(run.err, QByteArray("The service ZimTestService is already installed\n"));
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(run.exitCode, 0);

    run = runService({uninstall});
    QCOMPARE(run.out, QByteArray("The service ZimTestService has been uninstalled.\n"));
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.exitCode, 0);

    run = runService({uninstall});
    QCOMPARE(run.err, QByteArray("The service ZimTestService is not installed\n"));
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(run.exitCode, 0);
}

void tst_ServiceSwitches::installWithAccount()
{
    const Run run = runService({"-i", "bob"});
    QCOMPARE(run.exitCode, 0);
    auto entry = Registry::open(ServiceManager::serviceKeyPath(kName));
    // An account given without a domain is stored with the local prefix: bob becomes .\bob.
    QCOMPARE(entry->value("ObjectName").toString(), QStringLiteral(".\\bob"));
    QCOMPARE(entry->value("Type").toInt(), 16);
}

// Switches are case sensitive: "-I" is not an install but an ordinary argument, so the service is
// started and receives it.
void tst_ServiceSwitches::capitalSwitchTriesToStart()
{
    installService();
    const Run run = runService({"-I"});
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.exitCode, 0);
    QVERIFY(waitForEvent("start main ZimTestService -I"));
}

void tst_ServiceSwitches::startWhenNotInstalledFails()
{
    const Run run = runService({});
    // Failure shows in the error text and in exit code -4, which the caller sees as 252.
    QCOMPARE(run.err, QByteArray("The service ZimTestService could not start\n"));
    QCOMPARE(exitByte(run.exitCode), exitByte(-4));
    QCOMPARE(serviceState(), int(ServiceManager::Stopped));
}

// In the state column 4 is Running and 7 is Paused. Events name the call, the code if there is
// one, and the thread that handled it.
void tst_ServiceSwitches::controls_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("newEvents");
    QTest::addColumn<int>("state");

    QTest::addColumn<int>("exitCode");

    QTest::newRow("-c 4") << QStringList{"-c", "4"} << QStringList{"command 4 main"} << 4 << 0;
    QTest::newRow("-command 11") << QStringList{"-command", "11"} << QStringList{"command 11 main"} << 4 << 0;
    // The highest code that can be sent: 128 + 127 = 255, the last user control.
    QTest::newRow("-c 127") << QStringList{"-c", "127"} << QStringList{"command 127 main"} << 4 << 0;
    // A code the running service cannot be given is a failure, not a success;
    // so is a code it is not given at all.
    QTest::newRow("-c without number sends nothing") << QStringList{"-c"} << QStringList{} << 4 << 1;
    QTest::newRow("-c abc sends nothing") << QStringList{"-c", "abc"} << QStringList{} << 4 << 1;
    QTest::newRow("-c 200 sends nothing") << QStringList{"-c", "200"} << QStringList{} << 4 << 1;
    QTest::newRow("-c 128 sends nothing") << QStringList{"-c", "128"} << QStringList{} << 4 << 1;
    // Added to the base of 128, -127 would give 1, the stop control. The row checks that the code
    // is refused before any such sum reaches the service.
    QTest::newRow("-c -127 is no stop") << QStringList{"-c", "-127"} << QStringList{} << 4 << 1;
    QTest::newRow("-c -1 sends nothing") << QStringList{"-c", "-1"} << QStringList{} << 4 << 1;
    QTest::newRow("-p") << QStringList{"-p"} << QStringList{"pause main"} << 7 << 0;
    QTest::newRow("-pause") << QStringList{"-pause"} << QStringList{"pause main"} << 7 << 0;
    // The service is running, not paused, when this is sent. Its resume handler is still called
    // and the state ends as Running.
    QTest::newRow("-r") << QStringList{"-r"} << QStringList{"resume main"} << 4 << 0;
    QTest::newRow("-resume") << QStringList{"-resume"} << QStringList{"resume main"} << 4 << 0;
}

void tst_ServiceSwitches::controls()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, newEvents);
    QFETCH(int, state);
    QFETCH(int, exitCode);

    startService();
    // Taken before the control, so that only lines added afterwards are compared and the start
    // line is left out.
    const QStringList before = events();
    const Run run = runService(args);
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.out, QByteArray());
    // A success prints nothing at all, while a refused code must be explained on the error stream.
    if (exitCode == 0)
        QCOMPARE(run.err, QByteArray());
    else
        QVERIFY2(run.err.startsWith("ZimTestService: the control code "), run.err);
    // Each control is answered only after the service has handled it.
    QCOMPARE(events().mid(before.size()), newEvents);
    // Read at once without polling: when the switch has returned, the new state must already be
    // reported.
    QCOMPARE(serviceState(), state);
}

// The "done" line must be there the moment the switch returns. The check deliberately does not
// wait, since waitForEvent() would also pass if the switch returned too early.
void tst_ServiceSwitches::commandWaitsUntilHandled()
{
    startService();
    const Run run = runService({"-c", "50"});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(events().contains("command 50 done"));
}

void tst_ServiceSwitches::startArgumentsReachTheService()
{
    installService();
    const Run run = runService({"extra", "words"});
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.exitCode, 0);
    // The arguments follow the service name, which takes the place of the program name in the
    // recorded line.
    QVERIFY(waitForEvent("start main ZimTestService extra words"));
}

void tst_ServiceSwitches::stopEndsTheProcess()
{
    startService();
    // The pid has to be taken while the service runs, because its pid file is gone after the stop.
    const qint64 pid = servicePid();
    QVERIFY(pid > 0);
    QVERIFY(QFileInfo::exists(ServiceManager::socketPath(kName)));

    const Run run = runService({"-terminate"});
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.exitCode, 0);
    // The handler's event and the Stopped state are both due by the time the switch returns, so
    // neither is polled for.
    QCOMPARE(events().last(), QStringLiteral("stop main"));
    QCOMPARE(serviceState(), int(ServiceManager::Stopped));
    // A negative start time means that the process no longer exists. This is polled because
    // Stopped can be reported a little before the process ends; the socket and pid file are
    // checked only after that.
    QTRY_VERIFY_WITH_TIMEOUT(ServiceRunFiles::processStartTicks(pid) < 0, kWaitMs);
    QVERIFY(!QFileInfo::exists(ServiceManager::socketPath(kName)));
    QVERIFY(!QFileInfo::exists(ServiceManager::pidFilePath(kName)));

    // Stopping does not uninstall: the entry is still there.
    const Run version = runService({"-v"});
    QVERIFY(version.out.endsWith("is installed and not running\n\n"));
}

// As service managers answer it: the service is stopped, which was asked.
void tst_ServiceSwitches::stopWhenNotRunning()
{
    installService();
    const Run run = runService({"-t"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QByteArray());
}

// "-t" waits past the controller's short polling for a service that takes
// its time to stop, and succeeds once it has.
void tst_ServiceSwitches::stopSlowerThanThePolling()
{
    // The delay applies to the end of the service, so the run below has to outlast 2.6 seconds and
    // may only then report success.
    startService({{"ZIM_TEST_SERVICE_EXIT_MS", "2600"}});
    const Run run = runService({"-t"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(serviceState(), int(ServiceManager::Stopped));
    QCOMPARE(events().last(), QStringLiteral("stop main"));
}

// A service that refuses its stop still runs: that is a failure.
void tst_ServiceSwitches::stopRefusedFails()
{
    // With these flags the service does not accept a stop, while flags 0 in
    // controlsRefusedByFlags() do accept it.
    startService({{"ZIM_TEST_SERVICE_FLAGS", "2"}});
    const Run run = runService({"-t"});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("The service could not be stopped. ("
                              + ServiceManager::errorText(ServiceManager::ErrorInvalidControl).toUtf8() + ")"),
             run.err);
    // The refused stop must leave the service as it was; cleanup() ends it afterwards.
    QCOMPARE(serviceState(), int(ServiceManager::Running));
}

void tst_ServiceSwitches::stopSignalsStopTheService_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP, a closed terminal") << int(SIGHUP);
}

// A signal has to take the same way out as "-t": the stop handler runs, the process ends and the
// state becomes Stopped.
void tst_ServiceSwitches::stopSignalsStopTheService()
{
    QFETCH(int, signal);
    startService();
    const qint64 pid = servicePid();
    // kill() treats zero and negative numbers as process groups, so the pid is checked before it
    // is used.
    QVERIFY(pid > 0);
    ::kill(pid_t(pid), signal);
    QVERIFY(waitForEvent("stop main"));
    QTRY_VERIFY_WITH_TIMEOUT(ServiceRunFiles::processStartTicks(pid) < 0, kWaitMs);
    QCOMPARE(serviceState(), int(ServiceManager::Stopped));
}

// The service fails inside its own start and then stops itself.
void tst_ServiceSwitches::failedStartStopsTheService()
{
    installService();
    const Run run = runService({}, {{"ZIM_TEST_SERVICE_FAIL_START", "1"}});
    // The exit code is still 0, since it covers only the launch; the failure happens later, in the
    // service process.
    QCOMPARE(run.exitCode, 0);
    QVERIFY(waitForEvent("stop main"));
    QTRY_COMPARE_WITH_TIMEOUT(serviceState(), int(ServiceManager::Stopped), kWaitMs);
    const QStringList all = events();
    // The count comes first: it rules out a second stop and makes the three lookups below valid.
    QCOMPARE(all.size(), 3);
    // Only the beginning is compared, because the line goes on with the arguments.
    QVERIFY(all.at(0).startsWith("start main"));
    QCOMPARE(all.at(1), QStringLiteral("self stop true"));
    QCOMPARE(all.at(2), QStringLiteral("stop main"));
}

// The second start is turned away, and the unchanged pid shows that the first process kept running
// and was not replaced.
void tst_ServiceSwitches::secondStartFails()
{
    startService();
    const qint64 pid = servicePid();
    const Run run = runService({});
    QCOMPARE(run.err, QByteArray("The service ZimTestService could not start\n"));
    QCOMPARE(exitByte(run.exitCode), exitByte(-4));
    QCOMPARE(servicePid(), pid);
    QCOMPARE(serviceState(), int(ServiceManager::Running));
}

void tst_ServiceSwitches::dispatcherFailureGoesToTheEventLog()
{
    startService();
    // A process that claims to be started by the manager while the service
    // already runs cannot connect as its dispatcher.
    const Run run = runService({}, {{ServiceManager::kStartMarker, kName}});
    QCOMPARE(run.err, QByteArray("The service ZimTestService could not start\n"));
    QCOMPARE(exitByte(run.exitCode), exitByte(-4));
    // A process started by the manager has no caller reading its output, so the reason for the
    // failure is looked for in the event log under the program directory.
    QFile log(m_dir->filePath("log/ZimTestService_events.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    QVERIFY2(text.contains("\t1 Error\tZimTestService\t0\t0\tThe Service failed to start ["
                           + ServiceManager::errorText(ServiceManager::ErrorAlreadyRunning).toUtf8() + "]\n"),
             text);
    QCOMPARE(serviceState(), int(ServiceManager::Running));
}

// In each answer the first number is 0 for an accepted control and 1052 for a refused one, and the
// second is the state, 4 for Running. The third follows the accepted controls: 3 here, but 1 in
// controlsRefusedByFlags(), where pause and continue are not accepted.
void tst_ServiceSwitches::controlSocketProtocol_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("interrogate") << QByteArray("4\n") << QByteArray("0 4 3 0");
    QTest::newRow("unknown control") << QByteArray("9\n") << QByteArray("1052 4 3 0");
    QTest::newRow("shutdown is the system's") << QByteArray("5\n") << QByteArray("1052 4 3 0");
    QTest::newRow("start is the manager's") << QByteArray("256\n") << QByteArray("1052 4 3 0");
    QTest::newRow("not a number") << QByteArray("stop\n") << QByteArray("1052 4 3 0");
}

void tst_ServiceSwitches::controlSocketProtocol()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    startService();
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                            | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                            | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // Only the owner may use the control socket, so not one of the group and other permission bits
    // may be set.
    QVERIFY(!(QFileInfo(ServiceManager::socketPath(kName)).permissions() & others));
    QCOMPARE(rawControl(request), answer);
    // None of these requests may change the state, whether it was answered or refused.
    QCOMPARE(serviceState(), int(ServiceManager::Running));
}

void tst_ServiceSwitches::controlsRefusedByFlags()
{
    // Flags 0: stop is accepted, pause and continue are not.
    startService({{"ZIM_TEST_SERVICE_FLAGS", "0"}});
    const QStringList before = events();
    // The switch exits with 0 here, so the refusal is read from the unchanged events and state,
    // and from the 1052 in the raw answer below.
    QCOMPARE(runService({"-p"}).exitCode, 0);
    QCOMPARE(events(), before);
    QCOMPARE(serviceState(), int(ServiceManager::Running));
    QCOMPARE(rawControl("2\n"), QByteArray("1052 4 1 0"));
}

void tst_ServiceSwitches::execRunsInTheForeground_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<int>("signal");
    QTest::newRow("-e, SIGTERM") << "-e" << int(SIGTERM);
    QTest::newRow("-exec, SIGINT") << "-exec" << int(SIGINT);
    QTest::newRow("-e, SIGHUP") << "-e" << int(SIGHUP);
}

void tst_ServiceSwitches::execRunsInTheForeground()
{
    QFETCH(QString, option);
    QFETCH(int, signal);
    QProcess process;
    // Started through QProcess because the run lasts until a signal ends it, while runService()
    // returns only a finished run.
    process.start(serviceExe(), {option, "more"});
    QVERIFY(process.waitForStarted());
    // In the foreground the first word is the path of the executable, not the service name, and
    // the switch itself is not passed on.
    QVERIFY(waitForEvent("start main " + serviceExe() + " more"));
    // Registered as a started service is, though not installed: every tool
    // sees it and its controls reach it.
    QTRY_COMPARE_WITH_TIMEOUT(serviceState(), int(ServiceManager::Running), kWaitMs);
    // The service runs in the very process that was started, without a detached child.
    QCOMPARE(servicePid(), qint64(process.processId()));
    QCOMPARE(runService({"-c", "4"}).exitCode, 0);
    QCOMPARE(events().last(), QStringLiteral("command 4 main"));
    ::kill(pid_t(process.processId()), signal);
    QVERIFY(process.waitForFinished(kWaitMs));
    // A normal exit with code 0 shows that the signal was handled as a stop; an unhandled one
    // would count as a crash.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(events().last(), QStringLiteral("stop main"));
    QCOMPARE(serviceState(), int(ServiceManager::Stopped));
    // A foreground run also has to take its control socket away when it ends.
    QVERIFY(!QFileInfo::exists(ServiceManager::socketPath(kName)));
}

// Started as nohup starts it, the service outlives its terminal: the
// hang-up stays ignored, and the service runs on.
void tst_ServiceSwitches::aHangUpIgnoredAtStartStaysIgnored()
{
    QProcess process;
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before;
    // A child keeps the signals its parent ignores.
    QVERIFY(::sigaction(SIGHUP, &ignore, &before) == 0);
    process.start(serviceExe(), {"-e"});
    // The result is kept and checked only after the old signal action is back. A failed QVERIFY
    // here would return at once and leave the test program ignoring hang-ups for the tests that
    // follow.
    const bool started = process.waitForStarted();
    ::sigaction(SIGHUP, &before, nullptr);
    QVERIFY(started);
    // The hang-up is sent only once the service is running, so it cannot arrive before its signal
    // set-up is finished.
    QTRY_COMPARE_WITH_TIMEOUT(serviceState(), int(ServiceManager::Running), kWaitMs);
    ::kill(pid_t(process.processId()), SIGHUP);
    // A control sent after the hang-up is still handled by a running service.
    QCOMPARE(runService({"-c", "4"}).exitCode, 0);
    QCOMPARE(events().last(), QStringLiteral("command 4 main"));
    // The process must still be alive, and the state must agree, after both the hang-up and the
    // command.
    QCOMPARE(process.state(), QProcess::Running);
    QCOMPARE(serviceState(), int(ServiceManager::Running));
    ::kill(pid_t(process.processId()), SIGTERM);
    // Only the hang-up is ignored: SIGTERM still stops this run in the usual way, with exit code
    // 0.
    QVERIFY(process.waitForFinished(kWaitMs));
    QCOMPARE(process.exitCode(), 0);
}

QTEST_GUILESS_MAIN(tst_ServiceSwitches)
#include "tst_serviceswitches.moc"
