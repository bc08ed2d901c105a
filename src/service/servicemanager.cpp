/*
 * Installs, starts, queries and controls services from any process; the configuration lives in
 * registry entries and the live state in small files of the run-time folder. A start reads the
 * entry, spawns the executable with name and arguments in its environment, then polls the run
 * files until the new process has shown up and has reported an outcome. A control travels as one
 * text line over the service's local socket and brings back one answer line, unless this process
 * dispatches that service itself; then it goes to the dispatcher's queue. Failures pass through
 * fail(), which stores the reason for the calling thread.
 */
#include "servicemanager.h"

#include "programdir.h"
#include "registry.h"
#include "servicedispatcher.h"
#include "servicerunfiles.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QProcess>
#include <QThread>

namespace {

const int kConnectTimeoutMs = 3000;
// How long a control may wait for its answer, and a start for the new process
// to reach the manager: the main thread may be busy for a while.
const int kAnswerTimeoutMs = 30000;
const int kStartPollMs = 20;
// Bounds an answer line: readAnswerLine() stops waiting once more bytes than this lie unread
// without a newline.
const int kMaxRequestLine = 64;

struct LastError
{
    int code = ServiceManager::NoError;
    QString detail;
};

// A successful call does not reset this, so the value has a meaning only right after a call of the
// same thread that returned false.
thread_local LastError t_lastError;

// Returning false lets a caller record the reason and give up in one return statement. Leaving out
// the detail clears the one of an earlier failure.
bool fail(int code, const QString& detail = QString())
{
    ServiceManager::setLastError(code, detail);
    return false;
}

bool readAnswerLine(QLocalSocket& socket, QByteArray* line)
{
    // One clock covers the whole line, however many pieces it comes in: after 12000 ms of waiting,
    // the next round may wait 18000 ms at most.
    QElapsedTimer clock;
    clock.start();
    while (!socket.canReadLine() && socket.bytesAvailable() <= kMaxRequestLine) {
        const qint64 left = kAnswerTimeoutMs - clock.elapsed();
        if (left <= 0 || !socket.waitForReadyRead(int(left)))
            break;
    }
    // The loop also ends on a timeout, a closed connection or too many bytes, so a complete line
    // must be checked for once more.
    if (!socket.canReadLine())
        return false;
    *line = socket.readLine(kMaxRequestLine).trimmed();
    return true;
}

// The answer is "<error> <state> <accepted controls> <exit code>".
bool parseAnswer(const QByteArray& line, ServiceManager::ServiceStatus* status, int* error)
{
    // The line "0 4 3 0" means no error, Running, stop and pause/continue accepted (1 + 2), exit
    // code 0.
    const QList<QByteArray> words = line.split(' ');
    if (words.size() != 4)
        return false;
    bool ok[4] = {};
    *error = words.at(0).toInt(&ok[0]);
    // The fields are filled before all words are known to be numbers, so the caller may use them
    // only when true comes back.
    status->currentState = words.at(1).toInt(&ok[1]);
    status->controlsAccepted = words.at(2).toInt(&ok[2]);
    status->exitCode = words.at(3).toInt(&ok[3]);
    return ok[0] && ok[1] && ok[2] && ok[3];
}

// The child inherits the caller's whole environment plus the two marker variables. JSON keeps
// arguments with blanks and empty ones apart: "a b" and "" arrive as two arguments.
QProcessEnvironment startEnvironment(const QString& name, const QStringList& args)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(ServiceManager::kStartMarker), name);
    env.insert(QString::fromLatin1(ServiceManager::kStartArguments),
               QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(args))
                                     .toJson(QJsonDocument::Compact)));
    return env;
}

// Waits until the new process has connected as the service's dispatcher. A
// short run may be over already; its state file still names it.
bool waitForDispatcher(const QString& name, qint64 pid)
{
    const ServiceRunFiles files(name);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kAnswerTimeoutMs) {
        // Taken before the files are read. A process that writes its files and ends right after
        // this line is still found by them below; asked in the other order, it could be taken for
        // one that never connected.
        const bool gone = ServiceRunFiles::processStartTicks(pid) < 0;
        if (files.livePid() == pid || files.statusWriterPid() == pid)
            return true;
        if (gone)
            return fail(ServiceManager::ErrorProcessAborted);
        QThread::msleep(kStartPollMs);
    }
    return fail(ServiceManager::ErrorRequestTimeout);
}

// The message of the last event-log entry written after offset.
QString lastEventSince(const QString& name, qint64 offset)
{
    QFile log(ServiceManager::eventLogPath(name));
    // The offset is the log's size before the start, so a log that has not grown holds no message
    // of this run and the result is empty.
    if (!log.open(QIODevice::ReadOnly) || log.size() <= offset || !log.seek(offset))
        return QString();
    // Without trimmed() the final newline would make the last piece an empty one instead of the
    // last entry.
    const QList<QByteArray> lines = log.readAll().trimmed().split('\n');
    // "<time>\t<type>\t<source>\t<id>\t<category>\t<message>[\t<data>]"
    const QList<QByteArray> fields = lines.last().split('\t');
    // The message is the sixth field, index 5; a seventh field with data is left out.
    return fields.size() >= 6 ? QString::fromUtf8(fields.at(5)) : QString();
}

// Waits until the started service runs. A service that cannot serve is
// never reported running: it stops with a failure exit code, or its process
// ends first.
bool waitForStartOutcome(const QString& name, qint64 pid, qint64 eventLogOffset)
{
    const ServiceRunFiles files(name);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kAnswerTimeoutMs) {
        if (ServiceRunFiles::processStartTicks(pid) < 0) {
            // readStatus() would answer Stopped with exit code 0 for any dead process, so the
            // file's own record is needed to tell a clean end from a failure.
            const ServiceManager::ServiceStatus last = files.recordedStatus();
            // The writer's pid must match, or a state file left by an earlier run could pass for
            // the outcome of this one.
            if (files.statusWriterPid() == pid && last.currentState == ServiceManager::Stopped
                && last.exitCode == 0)
                return true; // it ran and ended by itself
            return fail(ServiceManager::ErrorStartFailed, lastEventSince(name, eventLogOffset));
        }
        const ServiceManager::ServiceStatus status = files.readStatus();
        // Running, Paused and the two states leading to them count as started. Stopped does not
        // end the wait while the process lives: the branch above decides by the exit code once it
        // is gone.
        if (status.currentState != ServiceManager::StartPending
            && status.currentState != ServiceManager::Stopped
            && status.currentState != ServiceManager::StopPending)
            return true;
        QThread::msleep(kStartPollMs);
    }
    // The process is left running here; a timeout says only that no outcome was seen in time.
    return fail(ServiceManager::ErrorRequestTimeout);
}

// The service switches run before any application object exists, when the
// program directory may not be known yet; the executable's folder stands in.
QString homeDirectory()
{
    const QString home = programDirectory();
    if (!home.isEmpty())
        return home;
    return QFileInfo(ServiceManager::currentExecutablePath()).absolutePath();
}

} // namespace

namespace ServiceManager {

const char* const kStartMarker = "ZIM_SERVICE_START";
const char* const kStartArguments = "ZIM_SERVICE_ARGS";

QString serviceKeyPath(const QString& name)
{
    return QStringLiteral("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\") + name;
}

// The service and its clients must arrive at the same folder to find each other. A started service
// inherits ZIM_RUN_DIR from its starter; a tool run with another value looks elsewhere and sees
// the service as stopped.
QString runDirectory()
{
    const QString dir = qEnvironmentVariable("ZIM_RUN_DIR");
    if (!dir.isEmpty())
        return dir;
    return homeDirectory() + QStringLiteral("/run");
}

// The name goes into the path as it is, here and in the paths below, so it must have passed
// isValidName(): a "/" or ".." could lead out of the folder.
QString pidFilePath(const QString& name)
{
    return runDirectory() + QLatin1Char('/') + name + QStringLiteral(".pid");
}

QString stateFilePath(const QString& name)
{
    return runDirectory() + QLatin1Char('/') + name + QStringLiteral(".state");
}

QString socketPath(const QString& name)
{
    return runDirectory() + QLatin1Char('/') + name + QStringLiteral(".sock");
}

QString eventLogPath(const QString& name)
{
    return homeDirectory() + QStringLiteral("/log/") + name + QStringLiteral("_events.log");
}

QString systemName(const QString& name)
{
    const int zero = name.indexOf(QChar(0));
    return zero < 0 ? name : name.left(zero);
}

bool isValidName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
           && !name.contains(QChar(0));
}

bool isInstalled(const QString& name)
{
    if (!isValidName(name))
        return fail(ErrorInvalidName);
    const QString key = serviceKeyPath(name);
    // Other settings may share the key; an entry without an executable is no
    // service.
    if (!Registry::exists(key) || Registry::open(key)->value(QStringLiteral("ImagePath")).toString().isEmpty())
        return fail(ErrorNoSuchService);
    return true;
}

bool createService(const QString& name, const ServiceConfig& config)
{
    if (!isValidName(name))
        return fail(ErrorInvalidName);
    // Here the failing answer is the wanted one. It still records ErrorNoSuchService, which stays
    // in lastError() even when the service is then created.
    if (isInstalled(name))
        return fail(ErrorServiceExists);
    const QString key = serviceKeyPath(name);
    {
        // The block lets go of this settings object before the key is removed below.
        auto settings = Registry::open(key);
        settings->setValue(QStringLiteral("ImagePath"), config.imagePath);
        settings->setValue(QStringLiteral("DisplayName"), config.displayName);
        // An empty description or account is not written; queryServiceConfig() reads a missing
        // value back as an empty string.
        if (!config.description.isEmpty())
            settings->setValue(QStringLiteral("Description"), config.description);
        settings->setValue(QStringLiteral("Start"), config.startType);
        settings->setValue(QStringLiteral("Type"), config.serviceType);
        settings->setValue(QStringLiteral("ErrorControl"), config.errorControl);
        if (!config.account.isEmpty())
            settings->setValue(QStringLiteral("ObjectName"), config.account);
        // Writes the values out now, so that status() can show a failed write; otherwise the
        // failure would come too late to be reported.
        settings->sync();
        if (settings->status() == QSettings::NoError)
            return true;
    }
    // Takes back a partly written entry, which could otherwise count as an installed service.
    Registry::remove(key);
    return fail(ErrorAccessDenied, Registry::iniPath(key));
}

bool deleteService(const QString& name)
{
    // isInstalled() has already recorded the reason, so it is not set again.
    if (!isInstalled(name))
        return false;
    if (!Registry::remove(serviceKeyPath(name)))
        return fail(ErrorAccessDenied, Registry::iniPath(serviceKeyPath(name)));
    return true;
}

bool queryServiceConfig(const QString& name, ServiceConfig* config)
{
    if (!isInstalled(name))
        return false;
    auto settings = Registry::open(serviceKeyPath(name));
    config->imagePath = settings->value(QStringLiteral("ImagePath")).toString();
    config->displayName = settings->value(QStringLiteral("DisplayName")).toString();
    config->description = settings->value(QStringLiteral("Description")).toString();
    config->account = settings->value(QStringLiteral("ObjectName")).toString();
    // The fallbacks equal the defaults of ServiceConfig, so an entry lacking these values reads
    // like a fresh configuration.
    config->startType = settings->value(QStringLiteral("Start"), DemandStart).toInt();
    config->serviceType = settings->value(QStringLiteral("Type"), OwnProcess).toInt();
    config->errorControl = settings->value(QStringLiteral("ErrorControl"), 1).toInt();
    return true;
}

// Does not ask whether the service is installed: a valid but unknown name gives true with the
// state Stopped, and a service run in the foreground is found without a registry entry.
bool queryServiceStatus(const QString& name, ServiceStatus* status)
{
    if (!isValidName(name))
        return fail(ErrorInvalidName);
    *status = ServiceRunFiles(name).readStatus();
    return true;
}

bool startService(const QString& name, const QStringList& args)
{
    ServiceConfig config;
    if (!queryServiceConfig(name, &config))
        return false;
    // A pid file left by a crash does not block the start, since livePid() also compares the start
    // time. A foreground run of the service does block it.
    if (ServiceRunFiles(name).livePid() != 0)
        return fail(ErrorAlreadyRunning);

    QProcess process;
    // The whole image path is taken as the program's file name; arguments written into it would
    // not be split off.
    process.setProgram(config.imagePath);
    process.setProcessEnvironment(startEnvironment(name, args));
    process.setWorkingDirectory(homeDirectory());
    // A service has no console; its own log files say what it does.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // Must be read before the process is spawned, so that everything the new process logs lies
    // behind it. It is 0 when there is no log yet.
    const qint64 eventLogOffset = QFileInfo(eventLogPath(name)).size();
    qint64 pid = 0;
    if (!process.startDetached(&pid))
        return fail(ErrorSpawnFailed, config.imagePath);
    // Both waits have a limit of their own, so a start can take up to about 60 s before it fails
    // with a timeout.
    return waitForDispatcher(name, pid) && waitForStartOutcome(name, pid, eventLogOffset);
}

// Returns true only when the service answered with error 0. Over the socket, the time limits add
// up: 3 s to connect, 3 s to write and 30 s for the answer.
bool controlService(const QString& name, int control, ServiceStatus* status)
{
    if (!isValidName(name))
        return fail(ErrorInvalidName);
    if (isDispatchedHere(name))
        return ServiceDispatcher::queueControlHere(name, control, status);

    QLocalSocket socket;
    socket.connectToServer(socketPath(name));
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return fail(ErrorNotActive);
    // The request is the number and a newline, so a stop is sent as "1" and a line end.
    socket.write(QByteArray::number(control) + '\n');
    QByteArray line;
    // A connection that is still open means the service is there but silent; a closed one means it
    // went away before answering.
    if (!socket.waitForBytesWritten(kConnectTimeoutMs) || !readAnswerLine(socket, &line))
        return fail(socket.state() == QLocalSocket::ConnectedState ? ErrorRequestTimeout
                                                                   : ErrorNotActive);
    int error = NoError;
    if (!parseAnswer(line, status, &error))
        return fail(ErrorNotActive);
    // A refusal still fills the status: the answer "1052 4 1 0" returns false with
    // ErrorInvalidControl, while status shows Running.
    return error == NoError || fail(error);
}

QString currentExecutablePath()
{
    // The kernel keeps this link for each process, so it works before an application object
    // exists, which homeDirectory() relies on.
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

int lastError()
{
    return t_lastError.code;
}

QString lastErrorText()
{
    // The detail follows in parentheses, for example "The service executable could not be started.
    // (/opt/x)".
    const QString text = errorText(t_lastError.code);
    return t_lastError.detail.isEmpty() ? text : text + QStringLiteral(" (") + t_lastError.detail + QLatin1Char(')');
}

void setLastError(int code, const QString& detail)
{
    t_lastError.code = code;
    t_lastError.detail = detail;
}

QString errorText(int code)
{
    switch (code) {
    case NoError: return QStringLiteral("No error.");
    case ErrorAccessDenied: return QStringLiteral("The service entry could not be written.");
    case ErrorInvalidName: return QStringLiteral("The service name is not valid.");
    case ErrorInvalidControl: return QStringLiteral("The service does not accept this control.");
    case ErrorRequestTimeout: return QStringLiteral("The service did not answer in time.");
    case ErrorAlreadyRunning: return QStringLiteral("The service is already running.");
    case ErrorNoSuchService: return QStringLiteral("The service is not installed.");
    case ErrorCannotAcceptControl: return QStringLiteral("The service cannot accept controls in its present state.");
    case ErrorNotActive: return QStringLiteral("The service is not running.");
    case ErrorNotStartedByManager: return QStringLiteral("The process was not started by the service manager.");
    case ErrorStartFailed: return QStringLiteral("The service stopped in its start.");
    case ErrorProcessAborted: return QStringLiteral("The service process ended before it reached the service manager.");
    case ErrorServiceExists: return QStringLiteral("The service is already installed.");
    case ErrorNoApplication: return QStringLiteral("The service created no application object.");
    case ErrorSpawnFailed: return QStringLiteral("The service executable could not be started.");
    default: return QStringLiteral("Service manager error %1.").arg(code);
    }
}

} // namespace ServiceManager
