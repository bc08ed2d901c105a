/*
 * Turns the first command-line argument into an action on the service: installing, controlling or
 * querying it through the controller, or running it. Both ways of running meet in runDispatched(),
 * which starts a dispatcher thread, waits until that thread has connected to the manager, and then
 * makes and runs the application on the calling thread. The two threads share a
 * ServiceRuntimeState and meet at its two semaphores: one says the dispatcher is ready or has
 * failed, the other that the handler for controls is in place or that there will be none. The
 * state and the thread object are freed only once the thread has ended.
 */
#include "qtservicebase.h"

#include "handlerthread.h"
#include "logging.h"
#include "qtservicecontrollerhandler.h"
#include "servicemanager.h"
#include "serviceruntimestate.h"
#include "startrefusal.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace {

// The service constructed last; the destructor clears it only while it still points to the object
// being destroyed.
QtServiceBase* g_instance = nullptr;

const int kMaxNameLength = 255;
const int kDispatcherStartTimeoutMs = 20000;
// How long runDispatched() waits for the dispatcher thread after reporting the stop; past that,
// the thread and its state are left in place.
const unsigned long kHandlerThreadWaitMs = 1000;
const int kStopGraceMs = 30000;
const int kStopPollMs = 100;

const char* const kHelpText =
    "\n%s -[i|u|e|t|p|r|c|v|h]\n"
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

bool isHelpSwitch(const QString& argument)
{
    return argument == QLatin1String("-h") || argument == QLatin1String("-help")
           || argument == QLatin1String("--help");
}

// A bad name is altered with a warning, not refused: one of 300 characters keeps its first 255,
// and each backslash becomes a null character, which leaves the length as it was.
QString checkedName(QString name)
{
    if (name.length() > kMaxNameLength) {
        qWarning("QtService: 'name' is longer than 255 characters.");
        name.truncate(kMaxNameLength);
    }
    if (name.contains(QLatin1Char('\\'))) {
        qWarning("QtService: 'name' contains backslashes '\\'.");
        name.replace(QLatin1Char('\\'), QChar(0));
    }
    return name;
}

// Stopping is on unless a flag forbids it, while pausing and the shutdown notice must be asked
// for: flags of 0 give AcceptStop alone.
int acceptedControls(int flags)
{
    int accepted = 0;
    if (!(flags & QtServiceBase::CannotBeStopped))
        accepted |= ServiceManager::AcceptStop;
    if (flags & QtServiceBase::CanBeSuspended)
        accepted |= ServiceManager::AcceptPauseContinue;
    if (flags & QtServiceBase::NeedsStopOnShutdown)
        accepted |= ServiceManager::AcceptShutdown;
    return accepted;
}

// ".\" marks a local account; "...\LocalSystem" is the manager's own account,
// the same as none.
QString installAccount(const QString& account)
{
    if (account.isEmpty())
        return QString();
    // "bob" becomes ".\bob", while "LocalSystem" becomes ".\LocalSystem" and so, by its ending, an
    // empty account.
    const QString full = account.contains(QLatin1Char('\\')) ? account : QStringLiteral(".\\") + account;
    return full.endsWith(QLatin1String("\\LocalSystem")) ? QString() : full;
}

void printOut(const char* format, const QByteArray& first, const QByteArray& second = QByteArray())
{
    std::fprintf(stdout, format, first.constData(), second.constData());
    std::fflush(stdout);
}

void printErr(const char* format, const QByteArray& text)
{
    std::fprintf(stderr, format, text.constData());
    std::fflush(stderr);
}

// "3-12", "0, 2-5": the codes in ascending runs.
QByteArray codesText(QList<int> codes)
{
    std::sort(codes.begin(), codes.end());
    QStringList runs;
    // Each turn takes one run: for 0, 2, 3, 4, 5 the first ends at index 0 and gives "0", the
    // second spans indexes 1 to 4 and gives "2-5". An empty list gives an empty text.
    for (int i = 0; i < codes.size();) {
        int last = i;
        while (last + 1 < codes.size() && codes.at(last + 1) == codes.at(last) + 1)
            ++last;
        runs << (last == i ? QString::number(codes.at(i))
                           : QStringLiteral("%1-%2").arg(codes.at(i)).arg(codes.at(last)));
        i = last + 1;
    }
    return runs.join(QStringLiteral(", ")).toLocal8Bit();
}

const char* eventTypeName(QtServiceBase::MessageType type)
{
    switch (type) {
    case QtServiceBase::Error: return "1 Error";
    case QtServiceBase::Warning: return "2 Warning";
    case QtServiceBase::Information: return "4 Information";
    case QtServiceBase::Success: break;
    }
    return "0 Success";
}

} // namespace

QtServiceBase::QtServiceBase(int argc, char** argv, const QString& name)
    : m_controller(checkedName(name))
{
    g_instance = this;
    // Until setCommandCodes() replaces the list, -c takes every code from 0 up to, but not
    // including, FirstUserControl.
    for (int code = 0; code < ServiceManager::FirstUserControl; ++code)
        m_commandCodes << code;
    for (int i = 0; i < argc; ++i)
        m_args << QString::fromLocal8Bit(argv[i]);
}

QtServiceBase::~QtServiceBase()
{
    if (g_instance == this)
        g_instance = nullptr;
}

QtServiceBase* QtServiceBase::instance()
{
    return g_instance;
}

QString QtServiceBase::serviceName() const
{
    return m_controller.serviceName();
}

void QtServiceBase::setServiceDescription(const QString& description)
{
    m_description = description;
}

void QtServiceBase::setStartupType(int startupType)
{
    m_startupType = startupType;
}

void QtServiceBase::setServiceFlags(int flags)
{
    if (m_flags == flags)
        return;
    m_flags = flags;
    // A running service tells the manager's side at once; before a run there is no state, and
    // runDispatched() works the controls out from m_flags when it makes one.
    if (ServiceRuntimeState* state = ServiceRuntimeState::instance())
        state->setAcceptedControls(acceptedControls(flags));
}

// Ends nothing by itself: runDispatched() looks at the mark after the event loop has returned and
// then replaces the exit code with kStartFailedExitCode.
void QtServiceBase::setStartFailed()
{
    m_startFailed = true;
}

bool QtServiceBase::startFailed() const
{
    return m_startFailed;
}

void QtServiceBase::stop()
{
}

void QtServiceBase::pause()
{
}

void QtServiceBase::resume()
{
}

void QtServiceBase::processCommand(int)
{
}

int QtServiceBase::exec()
{
    if (m_args.size() > 1) {
        const QString& a = m_args.at(1);
        if (a == QLatin1String("-i") || a == QLatin1String("-install"))
            return execInstall();
        if (a == QLatin1String("-u") || a == QLatin1String("-uninstall"))
            return execUninstall();
        if (a == QLatin1String("-v") || a == QLatin1String("-version"))
            return execVersion();
        if (a == QLatin1String("-e") || a == QLatin1String("-exec"))
            return execApplication();
        if (a == QLatin1String("-t") || a == QLatin1String("-terminate"))
            return execTerminate();
        if (a == QLatin1String("-p") || a == QLatin1String("-pause")) {
            m_controller.pause();
            return 0;
        }
        if (a == QLatin1String("-r") || a == QLatin1String("-resume")) {
            m_controller.resume();
            return 0;
        }
        if (a == QLatin1String("-c") || a == QLatin1String("-command"))
            return execCommand();
        if (isHelpSwitch(a))
            return execHelp();
    }
    // An unknown first argument lands here too, and is passed on with the rest when the service is
    // started through the manager.
    return execStart();
}

int QtServiceBase::execInstall()
{
    // Installing twice counts as done: the result is 0 and the existing registration stays as it
    // is, even if another account was given.
    if (m_controller.isInstalled()) {
        printErr("The service %s is already installed\n", serviceNameText());
        return 0;
    }
    if (!install(m_args.value(2), m_args.value(3))) {
        printErr("The service %s could not be installed\n", serviceNameText());
        return -1;
    }
    printOut("The service %s has been installed under: %s\n", serviceNameText(),
             ServiceManager::currentExecutablePath().toLocal8Bit());
    return 0;
}

int QtServiceBase::execUninstall()
{
    if (!m_controller.isInstalled()) {
        printErr("The service %s is not installed\n", serviceNameText());
        return 0;
    }
    if (!m_controller.uninstall()) {
        printErr("The service %s could not be uninstalled\n", serviceNameText());
        return -1;
    }
    printOut("The service %s has been uninstalled.\n", serviceNameText());
    return 0;
}

int QtServiceBase::execVersion()
{
    printOut("The service\n\t%s\n\t%s\n\n", serviceNameText(), argumentText(0));
    printOut("is %s", m_controller.isInstalled() ? "installed" : "not installed");
    printOut(" and %s\n\n", m_controller.isRunning() ? "running" : "not running");
    return 0;
}

int QtServiceBase::execApplication()
{
    // Takes the switch out, so that the service sees its arguments as in a plain start: "prog -e
    // x" becomes "prog x".
    m_args.removeAt(1);
    const int result = runApplication();
    if (result == -1)
        reportCritical("The service could not be executed.", m_runError);
    return result;
}

// A stop of a stopped service succeeds, as service managers answer it; a
// service still running after its stop is a failure.
int QtServiceBase::execTerminate()
{
    if (!m_controller.isRunning())
        return 0;
    // waitUntilStopped() judges by the last error that stop() left, so no other manager call may
    // come between the two.
    if (m_controller.stop() || waitUntilStopped())
        return 0;
    reportCritical("The service could not be stopped.");
    return 1;
}

// The controller's own polling is short; a server finishing its work on a
// stop may take longer, and only one that outlasts this counts as refusing.
bool QtServiceBase::waitUntilStopped() const
{
    // Only a time-out means that the stop may still be under way; after another error waiting
    // would not help. The loop then asks about every 100 ms for up to 30 seconds.
    if (ServiceManager::lastError() != ServiceManager::ErrorRequestTimeout)
        return false;
    QDeadlineTimer deadline(kStopGraceMs);
    while (m_controller.isRunning()) {
        if (deadline.hasExpired()) {
            // Set afresh, so that reportCritical() in execTerminate() names the time-out, whatever
            // the calls in between left as the last error.
            ServiceManager::setLastError(ServiceManager::ErrorRequestTimeout);
            return false;
        }
        QThread::msleep(kStopPollMs);
    }
    return true;
}

// A code the service does not take would be ignored by it: asking for one
// is a mistake to be told, not a success.
int QtServiceBase::execCommand()
{
    const QString operand = m_args.value(2);
    bool number = false;
    // Decimal only: "0x80" or an empty operand leaves number false and is refused below.
    const int code = operand.toInt(&number, 10);
    if (m_args.size() <= 2) {
        printErr("%s\n", serviceNameText() + ": the control code is missing; -c takes " + codesText(m_commandCodes));
        return 1;
    }
    if (!number || !m_commandCodes.contains(code)) {
        printErr("%s\n", serviceNameText() + ": the control code \"" + operand.toLocal8Bit()
                             + "\" is not one the service takes; -c takes " + codesText(m_commandCodes));
        return 1;
    }
    return m_controller.deliverCommand(code) ? 0 : 1;
}

void QtServiceBase::setCommandCodes(const QList<int>& codes)
{
    m_commandCodes = codes;
}

int QtServiceBase::execHelp()
{
    printOut(kHelpText, argumentText(0));
    return 0;
}

int QtServiceBase::execStart()
{
    // True has two meanings here: this process was the service and has finished its run, or it
    // asked the manager to start the service and that succeeded.
    if (startAsService())
        return 0;
    printErr("The service %s could not start\n", serviceNameText());
    // The service's own reason: it has no console of its own to say it on.
    if (ServiceManager::lastError() == ServiceManager::ErrorStartFailed)
        printErr("%s\n", serviceNameText() + ": " + ServiceManager::lastErrorText().toLocal8Bit());
    return -4;
}

bool QtServiceBase::install(const QString& account, const QString& password)
{
    // The layer runs every service as the user who starts it, so a password
    // has nothing to unlock and is never stored.
    Q_UNUSED(password)
    ServiceManager::ServiceConfig config;
    config.imagePath = ServiceManager::currentExecutablePath();
    // The system name also serves as the key under which createService() registers the service,
    // not just as a label.
    config.displayName = ServiceManager::systemName(serviceName());
    config.description = m_description;
    config.startType = m_startupType == AutoStartup ? ServiceManager::AutoStart
                                                    : ServiceManager::DemandStart;
    config.account = installAccount(account);
    // Interactive goes only with the manager's own account; a named account gets OwnProcess alone.
    config.serviceType = ServiceManager::OwnProcess
                         | (config.account.isEmpty() ? ServiceManager::Interactive : 0);
    config.errorControl = 1;
    return ServiceManager::createService(config.displayName, config);
}

void QtServiceBase::logMessage(const QString& message, MessageType type, int id, uint category,
                               const QByteArray& data)
{
    const QString source = ServiceManager::systemName(serviceName());
    const QString path = ServiceManager::eventLogPath(source);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        LOG_ERR << FS_ERR << "cannot write the event log" << path;
        return;
    }
    QString text = message;
    // One event is one line, so line breaks in the message become spaces, and the binary data is
    // added in hex, which cannot hold a tab or a line break.
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QByteArray line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toUtf8();
    line += '\t' + QByteArray(eventTypeName(type)) + '\t' + source.toUtf8() + '\t'
            + QByteArray::number(id) + '\t' + QByteArray::number(category) + '\t' + text.toUtf8();
    if (!data.isEmpty())
        line += '\t' + data.toHex();
    file.write(line + '\n');
}

bool QtServiceBase::startAsService()
{
    const DispatchedRun run =
        runDispatched(new HandlerThread(ServiceManager::systemName(serviceName())));
    switch (run.outcome) {
    case DispatchedRun::Ran:
        return true;
    case DispatchedRun::DispatcherFailed:
        // The dispatcher fails with console set when the program was started by hand; the same
        // program then asks the manager to start the service, with the arguments after the program
        // name. Other failures are not retried this way.
        return run.console && m_controller.start(m_args.mid(1));
    case DispatchedRun::NoApplication:
    case DispatchedRun::TimedOut:
        break;
    }
    return false;
}

// A run in the foreground registers with the manager exactly as a started
// service does: the tools that ask whether the service runs, the control
// codes and the stop must all reach it, or an administrator's change would
// be lost on it and a restore would replace the files under it.
int QtServiceBase::runApplication()
{
    const DispatchedRun run =
        runDispatched(new HandlerThread(ServiceManager::systemName(serviceName()), m_args));
    switch (run.outcome) {
    case DispatchedRun::Ran:
        return run.exitCode;
    case DispatchedRun::DispatcherFailed:
        m_runError = run.errorText;
        break;
    case DispatchedRun::NoApplication:
        m_runError = ServiceManager::errorText(ServiceManager::ErrorNoApplication);
        break;
    case DispatchedRun::TimedOut:
        m_runError = ServiceManager::errorText(ServiceManager::ErrorRequestTimeout);
        break;
    }
    return -1;
}

// Takes ownership of thread. The order is a handshake: the dispatcher thread releases
// startSemaphore, this side makes the application and the handler and releases
// handlerReadySemaphore, and after the event loop it reports the stop, on which the dispatcher
// thread can end.
QtServiceBase::DispatchedRun QtServiceBase::runDispatched(HandlerThread* thread)
{
    DispatchedRun run;
    // Made before the thread starts, because HandlerThread::run() finds the start semaphore
    // through ServiceRuntimeState::instance(); without a state a failure would show only as a
    // time-out.
    auto* state = new ServiceRuntimeState(ServiceManager::systemName(serviceName()),
                                          acceptedControls(m_flags));
    thread->start();
    // On a time-out the dispatcher thread still uses the state: both stay.
    if (!state->startSemaphore.tryAcquire(1, kDispatcherStartTimeoutMs)) {
        run.outcome = DispatchedRun::TimedOut;
        return run;
    }

    if (!thread->success()) {
        // The thread releases the semaphore shortly before its run() returns, and deleting a
        // QThread that still runs is fatal, so its end is awaited first.
        thread->wait();
        run.outcome = DispatchedRun::DispatcherFailed;
        run.console = thread->console();
        run.errorText = thread->errorText();
        delete thread;
        delete state;
        return run;
    }

    createApplicationFrom(state->serviceArguments);
    if (QCoreApplication::instance()) {
        {
            // The dispatcher thread shares this pointer, so it is set under the mutex, and the
            // semaphore is released only when the handler is there.
            QMutexLocker lock(&state->mutex);
            state->handler = new QtServiceControllerHandler(this);
        }
        state->handlerReadySemaphore.release();
        run.exitCode = executeApplication();
        if (m_startFailed)
            run.exitCode = kStartFailedExitCode;
    } else {
        // Without an application the entry gives up and the dispatcher ends.
        state->handlerReadySemaphore.release();
        run.exitCode = -1;
        run.outcome = DispatchedRun::NoApplication;
    }
    // The exit code goes in before the stop is reported, so that the state already holds it when
    // Stopped is announced.
    state->setExitCode(run.exitCode);
    state->report(ServiceManager::Stopped);
    thread->wait(kHandlerThreadWaitMs);

    {
        // Deleted and cleared in one locked step, so that whoever takes the mutex later finds null
        // and not a pointer to a deleted handler.
        QMutexLocker lock(&state->mutex);
        delete state->handler;
        state->handler = nullptr;
    }
    // Asked once and kept: a thread that ended between two checks would otherwise have its state
    // deleted but not its own object.
    const bool finished = thread->isFinished();
    if (finished)
        delete thread;
    delete QCoreApplication::instance();
    // A dispatcher thread that did not end still refers to the state.
    if (finished)
        delete state;
    return run;
}

// QCoreApplication keeps references to argc and argv, so they live in members that must stay
// unchanged while the application exists. For "prog" and "-x", argc is 2 and argv has three
// entries, the last one null.
void QtServiceBase::createApplicationFrom(const QStringList& args)
{
    m_appArgData.clear();
    m_appArgv.clear();
    for (const QString& arg : args)
        m_appArgData << arg.toLocal8Bit();
    // The pointers are taken in a second pass, once the list is complete, so that no later append
    // can move or detach what they point to.
    for (QByteArray& arg : m_appArgData)
        m_appArgv.push_back(arg.data());
    m_appArgv.push_back(nullptr);
    m_appArgc = int(m_appArgData.size());
    createApplication(m_appArgc, m_appArgv.data());
}

// Without a reason the manager's last error is used, so such a call must directly follow the
// failed one.
void QtServiceBase::reportCritical(const char* text, const QString& reason) const
{
    qCritical().noquote() << QStringLiteral("%1 (%2)").arg(
        QLatin1String(text), reason.isEmpty() ? ServiceManager::lastErrorText() : reason);
}

QByteArray QtServiceBase::serviceNameText() const
{
    return serviceName().toLocal8Bit();
}

QByteArray QtServiceBase::argumentText(int index) const
{
    // value() gives an empty text for an index past the end, so callers need not check the number
    // of arguments.
    return m_args.value(index).toLocal8Bit();
}
