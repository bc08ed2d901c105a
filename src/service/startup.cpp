#include "startup.h"

#include "KevraWidgets/ToolLook/russiantexts.h"
#include "Utils/Sql/filespreparer.h"
#include "Utils/Sql/sqlmgr.h"
#include "SQL/sqlcommandthread.h"
#include "accessMonitoring/accessmonitoringmgr.h"
#include "databaseApi/api/ismetadb.h"
#include "databaseApi/api/storageDb/storagedbupdater.h"
#include "databaseApi/database.h"
#include "logging.h"
#include "programdir.h"
#include "scrambler.h"
#include "serversettings.h"
#include "service/qtservicecontroller.h"
#include "service/servicecontrolcodes.h"
#include "service/service.h"
#include "texts.h"
#include "utils.h"
#include "warehouse/wealthdbupdater.h"
#include "zimpath.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QSystemSemaphore>
#include <QTranslator>

#include <sys/stat.h>

namespace {

const int kServiceType = 16;
const int kServiceErrorControl = 1;
const int kInstallerTimeoutMs = 120000;

const char* const kAdmins = "-admins";
const char* const kSettings = "-settings";
const char* const kRestore = "-restore";
const char* const kEnc = "-enc";

struct ReloadSwitch
{
    const char* name;
    int code;
};

const ReloadSwitch kReloadSwitches[] = {
    {"-reinit-perm-cache", ServiceControlCode::ReloadPermissions},
    {"-reinit-users-cache", ServiceControlCode::ReloadUsers},
    {"-reinit-status-cache", ServiceControlCode::ReloadStatuses},
    {"-reinit-docs-cache", ServiceControlCode::ReloadDocuments},
    {"-reinit-vidsmets-cache", ServiceControlCode::ReloadEstimateKinds},
    {"-reinit-attrs-cache", ServiceControlCode::ReloadAttributes},
};

// Every tool switch, in the order that decides between several on one line.
QStringList toolSwitches()
{
    QStringList switches{QLatin1String(kAdmins), QLatin1String(kSettings), QLatin1String(kRestore)};
    for (const ReloadSwitch& reload : kReloadSwitches)
        switches << QLatin1String(reload.name);
    switches << QLatin1String(kEnc);
    return switches;
}

bool isToolSwitch(const QString& argument)
{
    return toolSwitches().contains(argument);
}

QString chosenTool(const QStringList& arguments)
{
    for (const QString& tool : toolSwitches()) {
        if (arguments.contains(tool))
            return tool;
    }
    return QString();
}

// The framework switches that only ask about or control an installed
// service; they keep working when the databases are broken.
bool isControlSwitch(const QString& argument)
{
    static const QStringList switches{
        QStringLiteral("-u"), QStringLiteral("-uninstall"), QStringLiteral("-v"),
        QStringLiteral("-version"), QStringLiteral("-t"), QStringLiteral("-terminate"),
        QStringLiteral("-p"), QStringLiteral("-pause"), QStringLiteral("-r"),
        QStringLiteral("-resume"), QStringLiteral("-c"), QStringLiteral("-command"),
        QStringLiteral("-h"), QStringLiteral("-help")};
    return switches.contains(argument);
}

// Never destroyed: on Linux Qt removes the semaphore as soon as the object
// that created it goes, even while another process holds it or waits on it,
// and the next comer would then make a fresh one and get in at once.
QSystemSemaphore& initSemaphore()
{
    static auto* semaphore = new QSystemSemaphore(g_serviceName, 1, QSystemSemaphore::Open);
    return *semaphore;
}

class InitLock
{
public:
    InitLock()
        : m_held(initSemaphore().acquire())
    {
        if (!m_held)
            LOG_ERR << "cannot take the start-up semaphore:" << initSemaphore().errorString();
    }
    ~InitLock()
    {
        if (m_held)
            initSemaphore().release();
    }
    InitLock(const InitLock&) = delete;
    InitLock& operator=(const InitLock&) = delete;

private:
    bool m_held;
};

int storedVersion(QSqlDatabase* db)
{
    int version = 0;
    Database::instance()->getSmetaDb(db)->selectInt(QStringLiteral("SELECT version FROM _info"), &version);
    return version;
}

// Opens the database file of kind (created when missing) and brings its
// schema to the updater's latest version.
template <typename Updater>
bool prepareDatabase(SqlMgr& connections, zimPath::Kind kind, Updater* updater)
{
    const QString path = zimPath::getPath(kind);
    const bool exists = QFileInfo::exists(path);
    QSqlDatabase* db = connections.openDb(path, !exists);
    if (!db) {
        LOG_ERR << DB_ERR << "the database cannot be opened:" << path;
        return false;
    }
    if (exists)
        updater->updateDatabase(db);
    else
        updater->createDatabase(db);
    const int version = storedVersion(db);
    if (version < updater->lastVersion()) {
        LOG_ERR << DB_ERR << "the database" << path << "is at version" << version
                << "and could not be brought to version" << updater->lastVersion();
        return false;
    }
    return true;
}

SettingsWindowRunner& settingsWindowRunner()
{
    static SettingsWindowRunner runner;
    return runner;
}

AdminLoginRunner& adminLoginRunner()
{
    static AdminLoginRunner runner;
    return runner;
}

AdminsDialogRunner& adminsDialogRunner()
{
    static AdminsDialogRunner runner;
    return runner;
}

// Every administration window opens only behind the administrator login; a
// program that installed no login opens none.
bool administratorLoggedIn()
{
    if (!adminLoginRunner()) {
        LOG_ERR << "no administrator login is installed";
        return false;
    }
    return adminLoginRunner()();
}

void refuseRestoreWhileRunning()
{
    QMessageBox::warning(nullptr, QStringLiteral("Восстановление резервных копий СЭД"),
                         QStringLiteral("Служба СЭД запущена. Остановите службу, прежде чем "
                                        "восстанавливать резервные копии."));
}

int runEncTool()
{
    const QString path = QFileDialog::getOpenFileName();
    if (!path.isEmpty())
        Utils::scrambleFile(path, path + QStringLiteral("_out"));
    return 0;
}

int runToolMode(int argc, char** argv)
{
    QApplication app(argc, argv);
    QDir::setCurrent(programDirectory());
    if (!installRussianTexts())
        LOG_ERR << "Qt's Russian texts (qtbase_ru.qm) are not installed";
    QTranslator translator;
    if (translator.load(QStringLiteral("printpreview_ru")))
        QApplication::installTranslator(&translator);

    const QStringList arguments = QApplication::arguments();
    // A restore is what mends a database that cannot be opened.
    if (!initServer() && chosenTool(arguments) != QLatin1String(kRestore))
        return -1;
    return runTool(arguments);
}

// The reason a service cannot start goes to the service's event log too: a
// service has no console, and the journal lives in the broken database.
void reportUnreadyDatabases(int argc, char** argv)
{
    Service service(argc, argv, g_serviceName);
    service.logMessage(QStringLiteral("The service cannot start: a database could not be opened "
                                      "or brought to its latest version."),
                       QtServiceBase::Error);
}

int runServiceRole(int argc, char** argv)
{
    const QString first = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    {
        QCoreApplication app(argc, argv);
        QDir::setCurrent(programDirectory());
        const bool ready = initServer();
        const bool installed = isServiceInstalled();
        if (!ready && !(installed && isControlSwitch(first))) {
            reportUnreadyDatabases(argc, argv);
            return -1;
        }
        if (!installed && first != QLatin1String("-i")) {
            installService();
            return 0;
        }
    }
    Service service(argc, argv, g_serviceName);
    return service.exec();
}

} // namespace

int qMain(int argc, char** argv)
{
    // Every file and folder the process makes (the databases, the version
    // files and uploads, logs, registry files, the control socket) is its
    // owner's alone: they hold documents, password digests and passwords.
    // Set before anything is created, so no file is ever open to others.
    ::umask(S_IRWXG | S_IRWXO);
    // Kept for the life of the process; connections may be opened until exit.
    static FilesPreparer filesPreparer;
    SqlMgr::setFilesPreparer(&filesPreparer);

    const int code = argc > 1 && isToolSwitch(QString::fromLatin1(argv[1]))
                         ? runToolMode(argc, argv)
                         : runServiceRole(argc, argv);
    // Tools and framework switches may have queued journal rows of their own.
    SQLCommandThread::stopInstance();
    return code;
}

bool initServer()
{
    InitLock lock;
    Utils::initLogFile();
    qInstallMessageHandler(Utils::messageHandler);
    AccessMonitoringMgr::installJournalSink();
    for (zimPath::Kind kind : {zimPath::StorageDir, zimPath::BackupDir, zimPath::BasesDir, zimPath::TemplatesDir})
        zimPath::makePath(kind);
    ServerSettings::loadCachedSettings();

    SqlMgr connections;
    const bool storageReady = prepareDatabase(connections, zimPath::StorageDb, StorageDbUpdater::instance());
    const bool wealthReady = prepareDatabase(connections, zimPath::WealthDb, WealthDbUpdater::instance());
    return storageReady && wealthReady;
}

void setSettingsWindowRunner(SettingsWindowRunner runner)
{
    settingsWindowRunner() = std::move(runner);
}

void setAdminLoginRunner(AdminLoginRunner runner)
{
    adminLoginRunner() = std::move(runner);
}

void setAdminsDialogRunner(AdminsDialogRunner runner)
{
    adminsDialogRunner() = std::move(runner);
}

bool isServiceInstalled()
{
    return QtServiceController(g_serviceName).isInstalled();
}

void installService()
{
    QCoreApplication::processEvents();
    const QString executable = QCoreApplication::applicationFilePath();
    QProcess installer;
    installer.start(executable, {QStringLiteral("-i")});
    if (!installer.waitForFinished(kInstallerTimeoutMs)) {
        LOG_ERR << "the service install did not finish:" << installer.error();
        installer.kill();
        installer.waitForFinished();
    }
    QCoreApplication::processEvents();
    ServerSettings::setServiceType(kServiceType);
    ServerSettings::setServiceErrorControl(kServiceErrorControl);
    QCoreApplication::processEvents();
    if (!isServiceInstalled())
        return;

    // The starter asks the service manager to start the service and ends; it
    // has no console to write to.
    QProcess starter;
    starter.setProgram(executable);
    starter.setStandardInputFile(QProcess::nullDevice());
    starter.setStandardOutputFile(QProcess::nullDevice());
    starter.setStandardErrorFile(QProcess::nullDevice());
    starter.startDetached();
}

int runTool(const QStringList& arguments)
{
    const QString tool = chosenTool(arguments);
    if (tool == QLatin1String(kSettings)) {
        int result = 0;
        if (administratorLoggedIn()) {
            // Journal rows of this process are written at once: it has no
            // queue that outlives the window.
            AccessMonitoringMgr::setQueuedWrites(false);
            result = settingsWindowRunner() ? settingsWindowRunner()() : 0;
        }
        Utils::stopLogging();
        return result;
    }
    if (tool == QLatin1String(kAdmins)) {
        int result = 0;
        if (administratorLoggedIn() && adminsDialogRunner())
            result = adminsDialogRunner()();
        Utils::stopLogging();
        return result;
    }
    if (tool == QLatin1String(kRestore)) {
        if (QtServiceController(g_serviceName).isRunning()) {
            refuseRestoreWhileRunning();
            return 1;
        }
        Utils::restoreFromBackup(nullptr);
        return 0;
    }
    for (const ReloadSwitch& reload : kReloadSwitches) {
        if (tool == QLatin1String(reload.name)) {
            QtServiceController(g_serviceName).sendCommand(reload.code);
            return 0;
        }
    }
    if (tool == QLatin1String(kEnc))
        return runEncTool();
    return 0;
}
