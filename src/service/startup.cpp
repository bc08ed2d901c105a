#include "startup.h"

#include "KevraWidgets/ToolLook/russiantexts.h"
#include "KevraWidgets/ToolLook/toolstyle.h"
#include "Utils/Sql/filespreparer.h"
#include "Utils/Sql/sqlmgr.h"
#include "Utils/Sql/sqlutils.h"
#include "SQL/sqlcommandthread.h"
#include "accessMonitoring/accessmonitoringmgr.h"
#include "databaseApi/api/ismetadb.h"
#include "databaseApi/api/storageDb/storagedbupdater.h"
#include "databaseApi/database.h"
#include "logging.h"
#include "pacedoutput.h"
#include "programdir.h"
#include "scrambler.h"
#include "serversettings.h"
#include "sqliteconnection.h"
#include "service/accessfailure.h"
#include "service/displayopenguard.h"
#include "service/glibmessages.h"
#include "service/programdirlock.h"
#include "service/qtservicecontroller.h"
#include "service/restorelock.h"
#include "service/servicecontrolcodes.h"
#include "service/service.h"
#include "service/servicemanager.h"
#include "service/startrefusal.h"
#include "service/storageservercontroller.h"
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
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTranslator>

#include <cstdio>
#include <memory>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The framework switches that only ask about, control or remove the
// service. They never install or start it and touch no data: they work in
// any folder, with broken databases, and on a machine without a display.
bool isControlSwitch(const QString& argument)
{
    static const QStringList switches{
        QStringLiteral("-u"), QStringLiteral("-uninstall"), QStringLiteral("-v"),
        QStringLiteral("-version"), QStringLiteral("-t"), QStringLiteral("-terminate"),
        QStringLiteral("-p"), QStringLiteral("-pause"), QStringLiteral("-r"),
        QStringLiteral("-resume"), QStringLiteral("-c"), QStringLiteral("-command"),
        QStringLiteral("-h"), QStringLiteral("-help"), QStringLiteral("--help")};
    return switches.contains(argument);
}

const ReloadSwitch* reloadSwitch(const QString& tool)
{
    for (const ReloadSwitch& reload : kReloadSwitches) {
        if (tool == QLatin1String(reload.name))
            return &reload;
    }
    return nullptr;
}

// What a process of the service role is asked to be.
enum class ServiceRole {
    Control,    // a framework switch that asks about or controls the service
    Install,    // "-i"
    Foreground, // "-e": the server runs in this process
    Started,    // the process the service manager started: the server
    Start       // no switch: have the service manager start the server
};

ServiceRole serviceRole(const QString& first)
{
    if (isControlSwitch(first))
        return ServiceRole::Control;
    if (first == QLatin1String("-i") || first == QLatin1String("-install"))
        return ServiceRole::Install;
    if (first == QLatin1String("-e") || first == QLatin1String("-exec"))
        return ServiceRole::Foreground;
    if (qEnvironmentVariable(ServiceManager::kStartMarker) == g_serviceName)
        return ServiceRole::Started;
    return ServiceRole::Start;
}

struct PortSetting
{
    const char* key;
    int (*port)();
};

const PortSetting kPortSettings[] = {
    {"cmd_port", ServerSettings::getCmdPort},
    {"data_port", ServerSettings::getDataPort},
    {"soap_port", ServerSettings::getSoapPort},
};

// The ports as stored: the getters would read "abc" as 0 (any free port),
// and a number past 65535 would wrap to another port. Empty when all three
// are whole numbers 1-65535 that differ from each other.
QString portSettingsProblem()
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    for (const PortSetting& setting : kPortSettings) {
        QString text;
        if (!ServerSettings::getStoredText(QLatin1String(setting.key), &text))
            continue;
        const int port = text.toInt();
        if (!digits.match(text).hasMatch() || port < 1 || port > 65535)
            return QStringLiteral("the setting %1 is \"%2\"; a port is a whole number from 1 to 65535")
                .arg(QLatin1String(setting.key), text);
    }
    ServerSettings::loadCachedSettings();
    for (const PortSetting& first : kPortSettings) {
        for (const PortSetting& second : kPortSettings) {
            if (&first < &second && first.port() == second.port())
                return QStringLiteral("the settings %1 and %2 are both %3; each needs a port of its own")
                    .arg(QLatin1String(first.key), QLatin1String(second.key))
                    .arg(first.port());
        }
    }
    return QString();
}

// The windows of the tools need a display server, or a platform that draws
// without one (offscreen, minimal, a framebuffer); Qt would abort otherwise.
bool hasDisplay(const QStringList& arguments)
{
    if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return true;
    QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    const int option = arguments.indexOf(QStringLiteral("-platform"));
    if (option >= 0)
        platform = arguments.value(option + 1);
    return !platform.isEmpty() && !platform.startsWith(QLatin1String("xcb"))
           && !platform.startsWith(QLatin1String("wayland"));
}

// Keeps two processes of one program directory (the service and a tool) from
// making its folders and upgrading its databases at once. A lock on the
// directory itself rather than a system semaphore: a semaphore is keyed on a
// file in /tmp, which the service's private /tmp would not share with the
// tools, and it would also make unrelated program directories wait for each
// other. The system lets it go however the process ends.
class InitLock
{
public:
    InitLock()
        : m_fd(openDirectory())
    {
        if (m_fd < 0 || ::flock(m_fd, LOCK_EX) != 0)
            LOG_ERR << "cannot take the start-up lock of" << programDirectory() << ":"
                    << QString::fromLocal8Bit(std::strerror(errno));
    }
    ~InitLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    InitLock(const InitLock&) = delete;
    InitLock& operator=(const InitLock&) = delete;

private:
    static int openDirectory()
    {
        const QByteArray path = QFile::encodeName(programDirectory());
        QDir().mkpath(programDirectory());
        return ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }

    int m_fd;
};

int storedVersion(QSqlDatabase* db)
{
    int version = 0;
    Database::instance()->getSmetaDb(db)->selectInt(QStringLiteral("SELECT version FROM _info"), &version);
    return version;
}

// SQLite's own words for a file the connection manager could not open: the
// manager only says that it could not.
QString sqliteOpenFailure(const QString& path)
{
    const QString name = QStringLiteral("open_failure_probe");
    QString reason;
    {
        QSqlDatabase db = addSqliteConnection(name);
        db.setDatabaseName(path);
        if (!db.open())
            reason = db.lastError().text();
    }
    QSqlDatabase::removeDatabase(name);
    return reason.isEmpty() ? QStringLiteral("the file cannot be read") : reason;
}

// The system's reason when it refuses the file (or, for a file not made yet,
// its folder), with whose it is: after a restore run as root the service's
// user may not open root's database, and SQLite only says "unable to open
// database file". SQLite's own words when the system lets the file be opened.
QString openFailure(const QString& path)
{
    int error = 0;
    if (QFileInfo::exists(path)) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
        else
            error = errno;
    } else if (::access(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), W_OK | X_OK) != 0) {
        error = errno;
    }
    if (error != 0)
        return accessFailure(QFileInfo(path).absoluteFilePath(), error, QDir(programDirectory()).absolutePath());
    return sqliteOpenFailure(path);
}

QString lastSqliteReason()
{
    const QSqlError error = SqlUtils::takeLastReportedError();
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    return text.trimmed().isEmpty() ? QStringLiteral("no reason given") : text.trimmed();
}

// SQLite's reason when the file it opened is not in its format at all, or an
// empty text. Its schema version would read as 0 and its upgrade fail, which
// tells nothing of the file.
QString notADatabase(QSqlDatabase* db)
{
    // SQLITE_NOTADB
    const QString notADatabaseCode = QStringLiteral("26");
    QSqlQuery probe(*db);
    if (probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")))
        return QString();
    const QSqlError error = probe.lastError();
    return error.nativeErrorCode() == notADatabaseCode ? error.databaseText().trimmed() : QString();
}

// Opens the database file of kind (created when missing) and brings its
// schema to the updater's latest version. False, with failure naming the
// file and the reason the system or SQLite gives, when it can be neither
// opened nor brought up.
template <typename Updater>
bool prepareDatabase(SqlMgr& connections, zimPath::Kind kind, Updater* updater, QString* failure)
{
    const QString path = zimPath::getPath(kind);
    const QString shownPath = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    const bool exists = QFileInfo::exists(path);
    QSqlDatabase* db = connections.openDb(path, !exists);
    if (!db) {
        *failure = QStringLiteral("the database %1 cannot be opened: %2").arg(shownPath, openFailure(path));
        LOG_ERR << DB_ERR << qPrintable(*failure);
        return false;
    }
    if (exists) {
        const QString reason = notADatabase(db);
        if (!reason.isEmpty()) {
            *failure = QStringLiteral("the file %1 is not an SQLite database: %2").arg(shownPath, reason);
            LOG_ERR << DB_ERR << qPrintable(*failure);
            return false;
        }
    }
    SqlUtils::takeLastReportedError();
    if (exists)
        updater->updateDatabase(db);
    else
        updater->createDatabase(db);
    const int version = storedVersion(db);
    if (version < updater->lastVersion()) {
        *failure = QStringLiteral("the database %1 is at schema version %2 and could not be brought to "
                                  "version %3: %4")
                       .arg(shownPath)
                       .arg(version)
                       .arg(updater->lastVersion())
                       .arg(lastSqliteReason());
        LOG_ERR << DB_ERR << qPrintable(*failure);
        return false;
    }
    // A program rolled back to an older version: the file is used as it is,
    // and whoever reads the log learns why new columns may go unused.
    if (version > updater->lastVersion())
        LOG_ERR << DB_ERR << "the database" << qPrintable(shownPath) << "has schema version" << version
                << "newer than version" << updater->lastVersion()
                << "of this program; it is used as it is";
    return true;
}

// The folders every process needs. Without the documents' or the
// databases' folder nothing can be served: false, with failure naming the
// folder and the system's reason. The others are named with their reason on
// the error stream, and the process goes on without them: without "log/" it
// has no log file, without "storageBackup/" the backups fail when they run,
// without "templates/" no template is found.
bool makeDataFolders(QString* failure)
{
    struct Folder
    {
        zimPath::Kind kind;
        bool needed;
    };
    for (const Folder& folder : {Folder{zimPath::LogDir, false}, Folder{zimPath::StorageDir, true},
                                 Folder{zimPath::BackupDir, false}, Folder{zimPath::BasesDir, true},
                                 Folder{zimPath::TemplatesDir, false}}) {
        QString problem;
        if (zimPath::makePathChecked(folder.kind, &problem))
            continue;
        if (folder.needed) {
            LOG_ERR << FS_ERR << qPrintable(problem);
            *failure = problem;
            return false;
        }
        LOG_ERR << FS_ERR << qPrintable(problem + QStringLiteral("; going on without it"));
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

// The box names the service only when a server is what holds the
// program directory; a script that runs the tool reads why on the error
// stream.
void refuseRestore(const RestoreLock& lock)
{
    std::fprintf(stderr, "%s: cannot restore: %s\n", qPrintable(g_serviceName), qPrintable(lock.reason()));
    const QString text = lock.serverRuns() ? QStringLiteral("Служба СЭД запущена. Остановите службу, прежде чем "
                                                            "восстанавливать резервные копии.")
                                           : lock.problem();
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Восстановление резервных копий СЭД"), text,
                    QMessageBox::Ok);
    box.setInformativeText(lock.refusal());
    box.exec();
}

// Under the program directory's lock from before the archive is asked for
// until the outcome is told: no server of the directory runs meanwhile.
int runRestoreTool()
{
    RestoreLock lock;
    if (!lock.tryLock()) {
        refuseRestore(lock);
        return 1;
    }
    const QString archive = Utils::chooseBackupArchive();
    return !archive.isEmpty() && Utils::restoreFromBackup(archive, nullptr) ? 0 : 1;
}

// The copy's name is chosen for the administrator, so a copy that could not
// be written is said in a box, and the exit status tells a script.
int runEncTool()
{
    const QString path = QFileDialog::getOpenFileName();
    if (path.isEmpty())
        return 0;
    QString failure;
    if (Utils::scrambleFile(path, path + QStringLiteral("_out"), &failure))
        return 0;
    Utils::showFailure(nullptr, QStringLiteral("Преобразование файла"),
                       QStringLiteral("Не удалось преобразовать файл %1").arg(QDir::toNativeSeparators(path)),
                       failure);
    return 1;
}

// A reload switch only sends a code: no window, no data of its own.
int runReloadTool(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QDir::setCurrent(programDirectory());
    return runTool(QCoreApplication::arguments());
}

int runToolMode(int argc, char** argv)
{
    QStringList rawArguments;
    for (int i = 0; i < argc; ++i)
        rawArguments << QString::fromLocal8Bit(argv[i]);
    const QString tool = chosenTool(rawArguments);
    if (reloadSwitch(tool))
        return runReloadTool(argc, argv);
    if (!hasDisplay(rawArguments)) {
        std::fprintf(stderr, "%s: %s shows a window and needs a display: none is set (DISPLAY, "
                             "WAYLAND_DISPLAY or QT_QPA_PLATFORM)\n",
                     qPrintable(g_serviceName), qPrintable(tool));
        return 1;
    }
    // Only while the application is made: that is where Qt meets the display.
    auto displayGuard = std::make_unique<DisplayOpenGuard>(tool);
    QApplication app(argc, argv);
    displayGuard.reset();
    QDir::setCurrent(programDirectory());
    if (!installRussianTexts())
        LOG_ERR << "Qt's Russian texts (qtbase_ru.qm) are not installed";
    installToolStyle();
    QTranslator translator;
    if (translator.load(QStringLiteral("printpreview_ru")))
        QApplication::installTranslator(&translator);

    const QStringList arguments = QApplication::arguments();
    // A restore is what mends a database that cannot be opened.
    if (!initServer() && chosenTool(arguments) != QLatin1String(kRestore))
        return -1;
    return runTool(arguments);
}

void logStartRefusal(int argc, char** argv, const QString& reason)
{
    Service service(argc, argv, g_serviceName);
    service.logMessage(QStringLiteral("The service cannot start: ") + reason, QtServiceBase::Error);
}

// Unless the server runs in the foreground, where its error stream is read,
// the reason goes to the service's event log too: a service has no console,
// and the journal lives in a database that may be the broken one.
void refuseStart(ServiceRole role, int argc, char** argv, const QString& reason)
{
    reportStartRefusal(reason);
    if (role != ServiceRole::Foreground)
        logStartRefusal(argc, argv, reason);
}

// A database or data folder the server cannot use is logged there whatever
// the role, as a port it cannot listen on is: the unit runs the service in
// the foreground, and the administrator looks for both in the event log.
void refuseStartForData(int argc, char** argv, const QString& reason)
{
    reportStartRefusal(reason);
    logStartRefusal(argc, argv, reason);
}

int runServiceRole(int argc, char** argv)
{
    const ServiceRole role = serviceRole(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString());
    // Held until the server has ended: one server per program directory.
    std::unique_ptr<ProgramDirLock> lock;
    if (role != ServiceRole::Control) {
        QCoreApplication app(argc, argv);
        QDir::setCurrent(programDirectory());
        const bool serves = role == ServiceRole::Foreground || role == ServiceRole::Started;
        if (serves || role == ServiceRole::Start) {
            // Taken before anything is touched: a second server must not
            // empty the uploads' folder or upgrade the databases under the
            // first.
            lock = std::make_unique<ProgramDirLock>(g_serviceName);
            if (!lock->tryLock()) {
                refuseStart(role, argc, argv, lock->refusal());
                return kStartFailedExitCode;
            }
            // The server this start asks for takes the lock itself.
            if (!serves)
                lock.reset();
        }
        if (role != ServiceRole::Install) {
            const QString problem = portSettingsProblem();
            if (!problem.isEmpty()) {
                refuseStart(role, argc, argv, problem);
                return kStartFailedExitCode;
            }
        }
        // Before the databases are made or upgraded and the ports opened: a
        // server that could not serve several clients would only look as if
        // it did. Logged as a port it cannot listen on is.
        if (serves) {
            const QString problem = StorageServerController::openFilesRefusal();
            if (!problem.isEmpty()) {
                refuseStartForData(argc, argv, problem);
                return kStartFailedExitCode;
            }
        }
        QString failure;
        if (!initServer(&failure)) {
            refuseStartForData(argc, argv, failure);
            return -1;
        }
        if (role == ServiceRole::Start && !isServiceInstalled())
            return installService();
    }
    Service service(argc, argv, g_serviceName);
    const int code = service.exec();
    // A server removes its log as it stops; the install's log goes as it ends.
    if (role == ServiceRole::Install)
        Utils::stopLogging();
    return code;
}

} // namespace

int qMain(int argc, char** argv)
{
    GlibMessages::route();
    // Every file and folder the process makes (the databases, the version
    // files and uploads, logs, registry files, the control socket) is its
    // owner's alone: they hold documents, password digests and passwords.
    // Set before anything is created, so no file is ever open to others.
    ::umask(S_IRWXG | S_IRWXO);
    // Without TZ the C library looks at /etc/localtime again for every local
    // time, several for each request; named, the zone is read once. A change
    // of the system's zone is then taken at the next start.
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");
    // Kept for the life of the process; connections may be opened until exit.
    static FilesPreparer filesPreparer;
    SqlMgr::setFilesPreparer(&filesPreparer);

    const int code = argc > 1 && isToolSwitch(QString::fromLatin1(argv[1]))
                         ? runToolMode(argc, argv)
                         : runServiceRole(argc, argv);
    // Tools and framework switches may have queued journal rows of their
    // own, and lines the pacing still holds go to the journal before it ends.
    PacedOutput::flushAll();
    SQLCommandThread::stopInstance();
    return code;
}

bool initServer(QString* failure)
{
    InitLock lock;
    Utils::initLogFile();
    qInstallMessageHandler(Utils::messageHandler);
    AccessMonitoringMgr::installJournalSink();
    QString problem;
    const bool foldersMade = makeDataFolders(&problem);
    ServerSettings::loadCachedSettings();
    if (!foldersMade) {
        if (failure)
            *failure = problem;
        return false;
    }

    SqlMgr connections;
    const bool storageReady =
        prepareDatabase(connections, zimPath::StorageDb, StorageDbUpdater::instance(), &problem);
    if (!storageReady && failure)
        *failure = problem;
    // The warehouse is one feature of many: a warehouse database that cannot
    // be brought up is logged and its requests answer as without it, while
    // everything else runs.
    QString warehouseProblem;
    prepareDatabase(connections, zimPath::WealthDb, WealthDbUpdater::instance(), &warehouseProblem);
    return storageReady;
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

int installService()
{
    QCoreApplication::processEvents();
    const QString executable = QCoreApplication::applicationFilePath();
    QProcess installer;
    installer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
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
        return kStartFailedExitCode;

    // The starter asks the service manager to start the service and ends once
    // it runs; why it could not start is this start's answer too.
    QProcess starter;
    starter.setProgram(executable);
    starter.setStandardInputFile(QProcess::nullDevice());
    starter.setProcessChannelMode(QProcess::ForwardedChannels);
    starter.start();
    if (!starter.waitForFinished(kInstallerTimeoutMs)) {
        LOG_ERR << "the service start did not finish:" << starter.error();
        starter.kill();
        starter.waitForFinished();
        return kStartFailedExitCode;
    }
    return starter.exitStatus() == QProcess::NormalExit ? starter.exitCode() : kStartFailedExitCode;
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
        const int result = runRestoreTool();
        Utils::stopLogging();
        return result;
    }
    if (const ReloadSwitch* reload = reloadSwitch(tool))
        return QtServiceController(g_serviceName).deliverCommand(reload->code) ? 0 : 1;
    if (tool == QLatin1String(kEnc)) {
        const int result = runEncTool();
        Utils::stopLogging();
        return result;
    }
    return 0;
}
