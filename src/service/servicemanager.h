#pragma once

#include <QString>
#include <QStringList>

// Our service manager on Linux. Installed services are entries of the registry
// layer under "HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\<name>".
// A running service keeps, in the run-time folder (<program dir>/run or
// ZIM_RUN_DIR), its pid file "<name>.pid", its reported state "<name>.state"
// and its control socket "<name>.sock" (owner-only). Starting a service spawns
// its executable detached with a marker in the environment; controls travel
// over the socket and are answered once the service has handled them.
//
// The functions keep the shape of the platform's service-manager calls so the
// framework above them reads the same on every platform. A failed call leaves
// its reason in lastError()/lastErrorText() of the calling thread.
namespace ServiceManager {

enum ServiceState {
    Stopped = 1,
    StartPending = 2,
    StopPending = 3,
    Running = 4,
    ContinuePending = 5,
    PausePending = 6,
    Paused = 7
};

enum Control {
    ControlStop = 1,
    ControlPause = 2,
    ControlContinue = 3,
    ControlInterrogate = 4,
    ControlShutdown = 5,
    ControlStart = 256, // the framework's own start step, never sent by a client
    FirstUserControl = 128,
    LastUserControl = 255
};

enum AcceptedControl {
    AcceptStop = 1,
    AcceptPauseContinue = 2,
    AcceptShutdown = 4
};

enum ServiceType {
    OwnProcess = 16,
    Interactive = 256
};

enum StartType {
    AutoStart = 2,
    DemandStart = 3
};

enum ErrorCode {
    NoError = 0,
    ErrorAccessDenied = 5,
    ErrorInvalidName = 123,
    ErrorInvalidControl = 1052,
    ErrorRequestTimeout = 1053,
    ErrorAlreadyRunning = 1056,
    ErrorNoSuchService = 1060,
    ErrorCannotAcceptControl = 1061,
    ErrorNotActive = 1062,
    ErrorNotStartedByManager = 1063,
    ErrorStartFailed = 1066, // the service stopped in its start, with a failure
    ErrorProcessAborted = 1067,
    ErrorNoApplication = 1064,
    ErrorSpawnFailed = 1069,
    ErrorServiceExists = 1073
};

struct ServiceStatus
{
    int serviceType = OwnProcess | Interactive;
    int currentState = Stopped;
    int controlsAccepted = 0;
    int exitCode = 0;
    int specificExitCode = 0;
    int checkPoint = 0;
    int waitHint = 0;
};

struct ServiceConfig
{
    QString imagePath;
    QString displayName;
    QString description;
    QString account; // empty: the starting user
    int startType = DemandStart;
    int serviceType = OwnProcess;
    int errorControl = 1;
};

// Environment variables the manager hands to a service process it starts.
extern const char* const kStartMarker; // the service name
extern const char* const kStartArguments; // the start arguments, a JSON array

QString serviceKeyPath(const QString& name);
QString runDirectory();
QString pidFilePath(const QString& name);
QString stateFilePath(const QString& name);
QString socketPath(const QString& name);
QString eventLogPath(const QString& name);

// The name as the manager sees it: up to its first zero character.
QString systemName(const QString& name);
// A name that can become a key and a file name: not empty, no "/" nor "\",
// no zero character, not "." or "..".
bool isValidName(const QString& name);

// Client side, callable from any process.
bool isInstalled(const QString& name);
bool createService(const QString& name, const ServiceConfig& config);
bool deleteService(const QString& name);
bool queryServiceConfig(const QString& name, ServiceConfig* config);
bool queryServiceStatus(const QString& name, ServiceStatus* status);
// Returns once the service runs; false when its process ended before, or
// stopped in its start with a failure (its event-log entry is the detail).
bool startService(const QString& name, const QStringList& args);
// Delivers a control and waits for the service's answer (up to 30 s). Inside
// the service process itself the control is queued and true comes back at
// once, since the thread that must handle it may be the caller.
bool controlService(const QString& name, int control, ServiceStatus* status);

// Service-process side (the dispatcher).
using ServiceEntry = void (*)(const QStringList& args);
using ControlHandler = void (*)(int control);
// Blocks until the service reports Stopped. Fails with
// ErrorNotStartedByManager when this process was not started by the manager.
bool startServiceCtrlDispatcher(const QString& name, ServiceEntry entry);
// The same for a service run in the foreground, which no manager started:
// it keeps the same pid, state and control socket as a started service, so
// every tool that asks about or controls the service finds it. The entry
// gets args in place of the manager's start arguments.
bool runForegroundDispatcher(const QString& name, ServiceEntry entry, const QStringList& args);
bool registerServiceCtrlHandler(const QString& name, ControlHandler handler);
bool setServiceStatus(const QString& name, const ServiceStatus& status);
// True while this process dispatches the controls of that service.
bool isDispatchedHere(const QString& name);

// The executable of the running process.
QString currentExecutablePath();

int lastError();
QString lastErrorText();
void setLastError(int code, const QString& detail = QString());
QString errorText(int code);

} // namespace ServiceManager
