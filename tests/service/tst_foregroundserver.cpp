// Black-box tests of the server run in the foreground ("-e"), as scripts/run
// and the systemd unit run it: the tools find it and reach it, one program
// directory holds one server, a start that cannot serve says why and fails,
// and the switches that only ask or control start nothing and write nothing.
#include "commandclient.h"
#include "replyshape.h"
#include "serverports.h"
#include "serverprocess.h"
#include "servicetesthelpers.h"
#include "sessionusers.h"
#include "storageschematestdb.h"
#include "testfiles.h"
#include "testprogramdir.h"
#include "texts.h"
#include "service/servicemanager.h"
#include "service/servicerunfiles.h"

#include <QDirIterator>
#include <QTcpServer>
#include <QtTest>

#include <csignal>
#include <memory>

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

Run runHeadless(const QStringList& args)
{
    QProcess process;
    process.setProcessEnvironment(withoutDisplay());
    process.start(ServerProcess::executable(), args);
    return ServiceTest::finish(process);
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
    void secondServerRefusedAndTouchesNothing();
    void badPortSettingsRefused_data();
    void badPortSettingsRefused();
    void takenPortRefused_data();
    void takenPortRefused();
    void controlSwitchesStartNothing_data();
    void controlSwitchesStartNothing();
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

// The second start is refused before it touches anything: the first
// server's unfinished upload in storage/temp stays, and it keeps serving.
void tst_ForegroundServer::secondServerRefusedAndTouchesNothing()
{
    startServer();
    QVERIFY(QDir().mkpath(QStringLiteral("storage/temp")));
    const QString upload = QStringLiteral("storage/temp/upload-in-progress");
    QVERIFY(writeFile(upload, "half a file"));
    const qint64 first = m_server->process().processId();

    const Run run = runHeadless({"-e"});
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

void tst_ForegroundServer::windowToolsNeedADisplay_data()
{
    QTest::addColumn<QString>("tool");
    QTest::newRow("-settings") << "-settings";
    QTest::newRow("-admins") << "-admins";
    QTest::newRow("-restore") << "-restore";
    QTest::newRow("-enc") << "-enc";
}

void tst_ForegroundServer::windowToolsNeedADisplay()
{
    QFETCH(QString, tool);
    const Run run = runHeadless({tool});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err, "ZimStorageServer: " + tool.toLatin1()
                          + " shows a window and needs a display: none is set (DISPLAY, "
                            "WAYLAND_DISPLAY or QT_QPA_PLATFORM)\n");
    QCOMPARE(contents(m_dir->path()), QStringList());
}

QTEST_GUILESS_MAIN(tst_ForegroundServer)
#include "tst_foregroundserver.moc"
