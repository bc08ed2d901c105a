/*
 * Exercises the service framework end to end in a single process, with files in place of a real
 * service manager. Each test runs in a fresh program directory, made by init() and dropped by
 * cleanup(), and looks at a service from outside: through the controller, the registry entry, the
 * event log and the run files. UnitService supplies the service and never makes an application
 * object, so exec() runs into its failure paths. Tests that need a running service first write run
 * files naming this process, and the command test also starts a thread that answers on the control
 * socket before anything is sent.
 */
#include "registry.h"
#include "service/qtservicebase.h"
#include "service/qtservicecontroller.h"
#include "service/servicemanager.h"
#include "service/servicerunfiles.h"
#include "testprogramdir.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>
#include <QtTest>

#include <memory>
#include <unistd.h>

namespace {

const QString kName = QStringLiteral("ZimUnitService");

// Writable arrays, because argv is a char** and string literals are const. The argc given to
// UnitService decides how much is seen: 1 shows the program name alone, 2 also shows "-e".
char g_program[] = "unitservice";
char g_exec[] = "-e";
char* g_argv[] = {g_program, g_exec, nullptr};

// A service that never creates an application object.
class UnitService : public QtServiceBase
{
public:
    explicit UnitService(const QString& name = kName, int argc = 1)
        : QtServiceBase(argc, g_argv, name)
    {
    }

protected:
    void start() override {}
    void createApplication(int&, char**) override {}
    // Returns 0, so the -1 and -4 that the exec() tests expect cannot come from here.
    int executeApplication() override { return 0; }
};

// Stands in for a running service's control socket: records each control
// line and answers it as a running service that accepts everything.
class FakeControlSocket : public QThread
{
public:
    // Only stores the path; listening begins in run(), once the thread is started.
    explicit FakeControlSocket(const QString& path)
        : m_path(path)
    {
    }

    QList<QByteArray> received() const
    {
        QMutexLocker lock(&m_mutex);
        return m_received;
    }

    // True once the socket listens. The flag is checked under the mutex before waiting, so a
    // wake-up sent before this call is not missed. Gives up after 5 seconds, and returns false
    // when listen() failed.
    bool waitListening()
    {
        QMutexLocker lock(&m_mutex);
        if (!m_listening)
            m_ready.wait(&m_mutex, 5000);
        return m_listening;
    }

protected:
    void run() override
    {
        // Created here and not in the constructor, so that it belongs to this thread, which serves
        // it with blocking waits and no event loop.
        QLocalServer server;
        // A socket file left at this path would make listen() fail.
        QLocalServer::removeServer(m_path);
        {
            // Holding the lock over listen() and the wake-up means a waiter sees the result of the
            // attempt, success or failure.
            QMutexLocker lock(&m_mutex);
            m_listening = server.listen(m_path);
            m_ready.wakeAll();
            if (!m_listening)
                return;
        }
        // The short wait bounds how long the thread outlives requestInterruption(): about 50 ms
        // when idle. A connection already taken is served to its end first.
        while (!isInterruptionRequested()) {
            if (!server.waitForNewConnection(50))
                continue;
            // The server is the socket's parent and would keep it until run() ends; owning it here
            // frees it after each turn.
            std::unique_ptr<QLocalSocket> socket(server.nextPendingConnection());
            // Collects data until a whole line is there, and stops when the peer closes or sends
            // nothing for a second. Whatever has arrived by then is recorded, even an empty line.
            while (!socket->canReadLine() && socket->waitForReadyRead(1000)) {
            }
            {
                // Recorded before the answer goes out, so a client that has its answer also has
                // its entry in the list.
                QMutexLocker lock(&m_mutex);
                m_received << socket->readLine().trimmed();
            }
            // The same answer for any line, so a code that sendCommand() refuses must have been
            // refused on the sending side.
            socket->write("0 4 3 0\n");
            // No event loop would flush the bytes later, and the socket is destroyed at the end of
            // this turn.
            socket->waitForBytesWritten(1000);
            socket->disconnectFromServer();
        }
    }

private:
    const QString m_path;
    // Guards m_listening and m_received, which both threads use; mutable so that the const
    // received() can lock it.
    mutable QMutex m_mutex;
    QWaitCondition m_ready;
    bool m_listening = false;
    QList<QByteArray> m_received;
};

// A file that cannot be opened reads as empty text, just like an empty file.
QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Makes this very process look like the running service of that name.
void pretendRunning(const QString& name, int state)
{
    ServiceRunFiles files(name);
    QVERIFY(files.makeDirectory());
    QVERIFY(files.writeOwnPid());
    ServiceManager::ServiceStatus status;
    status.currentState = state;
    status.controlsAccepted = ServiceManager::AcceptStop | ServiceManager::AcceptPauseContinue;
    // A failed QVERIFY here marks the test as failed but returns only from this helper; the
    // calling test goes on.
    QVERIFY(files.writeStatus(status));
}

} // namespace

class tst_QtServiceBase : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void instanceLivesWithTheObject();
    void longNameIsCut();
    void backslashesAreReplaced();

    void installWritesTheServiceEntry_data();
    void installWritesTheServiceEntry();
    void installTwiceFails();
    void uninstallRemovesTheEntry();
    void otherValuesUnderTheKeyAreNoService();

    void logMessageAppendsOneLine_data();
    void logMessageAppendsOneLine();

    void runningFollowsTheRunFiles_data();
    void runningFollowsTheRunFiles();

    void execWithoutApplicationFails();
    void serviceRunWithoutApplicationCleansUp();
    void controllerWithoutRunningService();
    void sendCommandMapsCodesAboveTheManagersOwn_data();
    void sendCommandMapsCodesAboveTheManagersOwn();

private:
    // Lives from init() to cleanup(), so what one test installs or logs there does not reach the
    // next.
    std::unique_ptr<TestProgramDir> m_dir;
};

void tst_QtServiceBase::init()
{
    m_dir = std::make_unique<TestProgramDir>();
}

void tst_QtServiceBase::cleanup()
{
    m_dir.reset();
}

void tst_QtServiceBase::instanceLivesWithTheObject()
{
    QCOMPARE(QtServiceBase::instance(), nullptr);
    {
        UnitService service;
        QCOMPARE(QtServiceBase::instance(), &service);
        QCOMPARE(service.serviceName(), kName);
    }
    QCOMPARE(QtServiceBase::instance(), nullptr);
}

void tst_QtServiceBase::longNameIsCut()
{
    // Must come before the constructor, which gives the warning; the test also fails if the
    // warning does not come.
    QTest::ignoreMessage(QtWarningMsg, "QtService: 'name' is longer than 255 characters.");
    UnitService service(QString(300, QLatin1Char('n')));
    QCOMPARE(service.serviceName(), QString(255, QLatin1Char('n')));
}

void tst_QtServiceBase::backslashesAreReplaced()
{
    QTest::ignoreMessage(QtWarningMsg, "QtService: 'name' contains backslashes '\\'.");
    UnitService service(QStringLiteral("Zim\\Sub\\Key"));
    // Each backslash turns into one zero character, so the name keeps its length of 11.
    const QString expected = QStringLiteral("Zim") + QChar(0) + QStringLiteral("Sub") + QChar(0)
                             + QStringLiteral("Key");
    QCOMPARE(service.serviceName(), expected);
    // The manager sees the name up to the first zero, as a C string would.
    QVERIFY(service.install());
    QVERIFY(QtServiceController(QStringLiteral("Zim")).isInstalled());
    // Backslashes separate registry keys, and keys are directories here; a name passed on
    // unchanged would have made Sub below Zim.
    QVERIFY(!QFileInfo::exists(m_dir->filePath("registry/HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet/Services/Zim/Sub")));
}

void tst_QtServiceBase::installWritesTheServiceEntry_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("startupType");
    QTest::addColumn<QString>("description");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<int>("start");

    QTest::newRow("no account, manual") << QString() << QString() << int(QtServiceBase::ManualStartup)
                                        << QString() << 272 << QString() << 3;
    QTest::newRow("automatic with description") << QString() << QString() << int(QtServiceBase::AutoStartup)
                                                 << "ZIM-Storage-Server" << 272 << QString() << 2;
    // A bare user name gets the local prefix, while DOM\bob below keeps its domain. Both expect
    // Type 16, where rows without a usable account expect 272 and an empty ObjectName.
    QTest::newRow("local account gets .\\") << "bob" << QString() << 1 << QString() << 16 << ".\\bob" << 3;
    QTest::newRow("domain account, password") << "DOM\\bob" << "secret" << 1 << QString() << 16
                                              << "DOM\\bob" << 3;
    QTest::newRow("LocalSystem is no account") << "NT AUTHORITY\\LocalSystem" << "pw" << 1 << QString()
                                               << 272 << QString() << 3;
    QTest::newRow("bare LocalSystem is no account") << "LocalSystem" << QString() << 1 << QString()
                                                    << 272 << QString() << 3;
}

void tst_QtServiceBase::installWritesTheServiceEntry()
{
    QFETCH(QString, account);
    QFETCH(QString, password);
    QFETCH(int, startupType);
    QFETCH(QString, description);

    UnitService service;
    // Both settings must be in place before install(), which writes them into the entry.
    service.setStartupType(startupType);
    service.setServiceDescription(description);
    QVERIFY(!QtServiceController(kName).isInstalled());
    QVERIFY(service.install(account, password));
    QVERIFY(QtServiceController(kName).isInstalled());

    const QString key = ServiceManager::serviceKeyPath(kName);
    QCOMPARE(key, QStringLiteral("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\ZimUnitService"));
    auto entry = Registry::open(key);
    // The service's program is the running executable, here the test itself, with links resolved.
    QCOMPARE(entry->value("ImagePath").toString(), QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
    QCOMPARE(entry->value("DisplayName").toString(), kName);
    QTEST(entry->value("Type").toInt(), "type");
    QTEST(entry->value("Start").toInt(), "start");
    QCOMPARE(entry->value("ErrorControl").toInt(), 1);
    QTEST(entry->value("ObjectName").toString(), "objectName");
    // A missing value also reads as an empty string, so only contains() shows that an empty
    // description writes no value at all.
    QCOMPARE(entry->contains("Description"), !description.isEmpty());
    QCOMPARE(entry->value("Description").toString(), description);
    // The password must not stand in the entry's file as plain text. Rows without one are left
    // out, since every string contains the empty string.
    if (!password.isEmpty())
        QVERIFY(!readText(Registry::iniPath(key)).contains(password));
}

void tst_QtServiceBase::installTwiceFails()
{
    UnitService service;
    QVERIFY(service.install());
    QVERIFY(!service.install());
    // Read right after the refused install, whose error it holds.
    QCOMPARE(ServiceManager::lastError(), int(ServiceManager::ErrorServiceExists));
}

void tst_QtServiceBase::uninstallRemovesTheEntry()
{
    UnitService service;
    QtServiceController controller(kName);
    QVERIFY(!controller.uninstall());
    QVERIFY(service.install());
    QVERIFY(controller.uninstall());
    QVERIFY(!controller.isInstalled());
    QVERIFY(!Registry::exists(ServiceManager::serviceKeyPath(kName)));
    QVERIFY(!controller.uninstall());
}

void tst_QtServiceBase::otherValuesUnderTheKeyAreNoService()
{
    const QString key = ServiceManager::serviceKeyPath(kName);
    {
        // The key now exists with two plausible values, yet that alone does not count as an
        // installed service, nor does it block install() below. The block releases the entry
        // before the controller looks.
        auto entry = Registry::open(key);
        entry->setValue("Type", 16);
        entry->setValue("ErrorControl", 1);
    }
    QtServiceController controller(kName);
    QVERIFY(!controller.isInstalled());
    UnitService service;
    QVERIFY(service.install());
    QVERIFY(controller.isInstalled());
}

void tst_QtServiceBase::logMessageAppendsOneLine_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("expected");

    // Only the end of the line is compared: type number and name, service, the two zeros passed
    // in, then the text. The line break in the message becomes a space, and data, if any, follows
    // as hex, so bytes 01 and ff give "01ff".
    QTest::newRow("success") << int(QtServiceBase::Success) << QByteArray()
                             << "\t0 Success\tZimUnitService\t0\t0\tline one two";
    QTest::newRow("error") << int(QtServiceBase::Error) << QByteArray()
                           << "\t1 Error\tZimUnitService\t0\t0\tline one two";
    QTest::newRow("warning with data") << int(QtServiceBase::Warning) << QByteArray("\x01\xff", 2)
                                       << "\t2 Warning\tZimUnitService\t0\t0\tline one two\t01ff";
    QTest::newRow("information") << int(QtServiceBase::Information) << QByteArray()
                                 << "\t4 Information\tZimUnitService\t0\t0\tline one two";
}

void tst_QtServiceBase::logMessageAppendsOneLine()
{
    QFETCH(int, type);
    QFETCH(QByteArray, data);
    QFETCH(QString, expected);

    UnitService service;
    // An earlier message, so that the count of two lines shows both that the log is appended to
    // and that the line break did not split the second message.
    service.logMessage(QStringLiteral("first"));
    service.logMessage(QStringLiteral("line one\ntwo"), QtServiceBase::MessageType(type), 0, 0, data);

    QCOMPARE(ServiceManager::eventLogPath(kName), m_dir->filePath("log/ZimUnitService_events.log"));
    const QStringList lines = readText(m_dir->filePath("log/ZimUnitService_events.log"))
                                  .split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(1).endsWith(expected), qPrintable(lines.at(1)));
}

void tst_QtServiceBase::runningFollowsTheRunFiles_data()
{
    QTest::addColumn<QByteArray>("pidText");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("running");

    const qint64 pid = ::getpid();
    const QByteArray ticks = QByteArray::number(ServiceRunFiles::processStartTicks(pid));
    // A pid file holds the process id and its start ticks. The id alone is not enough: the reuse
    // row pairs this live process with start tick 1 and expects false.
    const QByteArray own = QByteArray::number(pid) + ' ' + ticks;
    QTest::newRow("no pid file") << QByteArray() << 4 << false;
    QTest::newRow("live, running") << own << 4 << true;
    QTest::newRow("live, paused") << own << 7 << true;
    QTest::newRow("live, start pending") << own << 2 << true;
    QTest::newRow("live, stopped") << own << 1 << false;
    QTest::newRow("pid reused by another program") << QByteArray::number(pid) + " 1" << 4 << false;
    // Above the highest process id Linux allows, so no such process can exist.
    QTest::newRow("no such process") << QByteArray("999999999 5") << 4 << false;
    QTest::newRow("garbage") << QByteArray("x y") << 4 << false;
}

void tst_QtServiceBase::runningFollowsTheRunFiles()
{
    QFETCH(QByteArray, pidText);
    QFETCH(int, state);
    QFETCH(bool, running);

    ServiceRunFiles files(kName);
    QVERIFY(files.makeDirectory());
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                            | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                            | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // The run directory must be closed to group and others, whatever the umask.
    QVERIFY(!(QFileInfo(ServiceManager::runDirectory()).permissions() & others));
    ServiceManager::ServiceStatus status;
    status.currentState = state;
    // Written in every row, even without a pid file, so a state of 4 by itself must not count as
    // running.
    QVERIFY(files.writeStatus(status));
    if (!pidText.isEmpty()) {
        QFile pidFile(ServiceManager::pidFilePath(kName));
        QVERIFY(pidFile.open(QIODevice::WriteOnly));
        pidFile.write(pidText + '\n');
    }
    QCOMPARE(QtServiceController(kName).isRunning(), running);
}

void tst_QtServiceBase::execWithoutApplicationFails()
{
    // An argc of 2 lets the service see "-e", which takes exec() down another path than the
    // default: -1 here, -4 in the next test.
    UnitService service(kName, 2);
    QTest::ignoreMessage(QtCriticalMsg,
                         "The service could not be executed. (The service created no application object.)");
    QCOMPARE(service.exec(), -1);
}

void tst_QtServiceBase::serviceRunWithoutApplicationCleansUp()
{
    // Started by the manager, yet no application: the run ends at once and
    // leaves the service stopped, without its pid file and socket.
    qputenv(ServiceManager::kStartMarker, kName.toUtf8());
    UnitService service;
    QCOMPARE(service.exec(), -4);
    QVERIFY(qEnvironmentVariableIsEmpty(ServiceManager::kStartMarker));
    QVERIFY(!QFileInfo::exists(ServiceManager::pidFilePath(kName)));
    QVERIFY(!QFileInfo::exists(ServiceManager::socketPath(kName)));
    // Unlike the pid file and the socket, the state file stays behind; its last field is this
    // process's id.
    QCOMPARE(readText(ServiceManager::stateFilePath(kName)), QStringLiteral("1 1 -1 %1\n").arg(::getpid()));
    QVERIFY(!QtServiceController(kName).isRunning());

    // Without the marker and without an installed service nothing starts.
    QCOMPARE(service.exec(), -4);
}

void tst_QtServiceBase::controllerWithoutRunningService()
{
    UnitService service;
    QVERIFY(service.install());
    QtServiceController controller(kName);
    QVERIFY(!controller.isRunning());
    // Code 4 is a valid one, sent as 132 when a service runs, so it fails here only because none
    // does.
    QVERIFY(!controller.sendCommand(4));
    QVERIFY(!controller.pause());
    QVERIFY(!controller.resume());
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^stopping \\(.+\\)$"));
    QVERIFY(!controller.stop());
    QCOMPARE(ServiceManager::lastError(), int(ServiceManager::ErrorNotActive));
}

void tst_QtServiceBase::sendCommandMapsCodesAboveTheManagersOwn_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QByteArray>("control");

    // The control sent is the code plus 128: 0 gives 128 and 127 gives 255. Codes outside 0 to 127
    // are refused; -127 would otherwise come out as 1, a control of the manager's own.
    QTest::newRow("0") << 0 << true << QByteArray("128");
    QTest::newRow("4") << 4 << true << QByteArray("132");
    QTest::newRow("127") << 127 << true << QByteArray("255");
    QTest::newRow("128") << 128 << false << QByteArray();
    QTest::newRow("200") << 200 << false << QByteArray();
    QTest::newRow("-1") << -1 << false << QByteArray();
    QTest::newRow("-127 would be a stop") << -127 << false << QByteArray();
}

void tst_QtServiceBase::sendCommandMapsCodesAboveTheManagersOwn()
{
    QFETCH(int, code);
    QFETCH(bool, sent);
    QFETCH(QByteArray, control);

    // The run files come first, since the controller judges by them whether a service runs.
    pretendRunning(kName, ServiceManager::Running);
    FakeControlSocket socket(ServiceManager::socketPath(kName));
    socket.start();
    QVERIFY(socket.waitListening());

    QCOMPARE(QtServiceController(kName).sendCommand(code), sent);

    socket.requestInterruption();
    // Once the thread has ended, no connection is still being served and the list is final.
    socket.wait();
    // For a refused code the empty list shows that nothing reached the socket, not merely that the
    // call returned false.
    QCOMPARE(socket.received(), sent ? QList<QByteArray>{control} : QList<QByteArray>{});
}

// No application object: the framework runs before one exists and must be
// free to create and delete its own.
QTEST_APPLESS_MAIN(tst_QtServiceBase)
#include "tst_qtservicebase.moc"
