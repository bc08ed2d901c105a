/*
 * Runs a service's control side: run() claims the socket and the state files, starts the service
 * entry on a thread of its own and processes events until the service reports that it has stopped.
 * Controls come from the socket or from inside the process, and both ways pass checkControl()
 * before runControl() calls the registered handler. The functions at the end find the running
 * dispatcher through g_active. g_activeMutex guards that pointer and its name, m_mutex the status
 * and the handler; code that needs both takes g_activeMutex first, and new code must keep that
 * order to avoid a deadlock.
 */
#include "servicedispatcher.h"

#include "logging.h"
#include "stopsignalwatcher.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

using namespace ServiceManager;

namespace {

const int kMaxRequestLine = 64;
const int kRetryQueuedMs = 50;
// How long run() waits for the entry thread once the service has stopped. A thread still running
// after that is left undeleted, because destroying a running QThread aborts the process.
const int kEntryThreadWaitMs = 1000;

QMutex g_activeMutex;
ServiceDispatcher* g_active = nullptr;
QString g_activeName;

bool fail(int code, const QString& detail = QString())
{
    setLastError(code, detail);
    return false;
}

// The socket file and its folder are owner-only already; asking the kernel
// who the peer is keeps other users out even if those modes get loosened.
bool peerIsOwner(QLocalSocket* socket)
{
    struct ucred credentials = {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    // Root is accepted beside the user this process runs as; a failed query above counts as a
    // stranger.
    return credentials.uid == ::getuid() || credentials.uid == 0;
}

bool isPending(int state)
{
    return state == StartPending || state == StopPending || state == ContinuePending
           || state == PausePending;
}

bool isUserControl(int control)
{
    return control >= FirstUserControl && control <= LastUserControl;
}

} // namespace

ServiceDispatcher::ServiceDispatcher(const QString& name, ServiceEntry entry)
    : m_name(name)
    , m_entry(entry)
    , m_files(name)
{
}

// A dispatcher made this way needs no start marker, and its entry gets the given arguments instead
// of those in the environment.
ServiceDispatcher::ServiceDispatcher(const QString& name, ServiceEntry entry,
                                     const QStringList& foregroundArgs)
    : m_name(name)
    , m_entry(entry)
    , m_files(name)
    , m_foreground(true)
    , m_foregroundArgs(foregroundArgs)
{
}

ServiceDispatcher::~ServiceDispatcher() = default;

bool ServiceDispatcher::run()
{
    // Checked before anything is created, and before takeStartArguments() removes the marker.
    if (!m_foreground && qEnvironmentVariable(kStartMarker) != m_name)
        return fail(ErrorNotStartedByManager);
    const QStringList args = m_foreground ? m_foregroundArgs : takeStartArguments();

    m_events = QAbstractEventDispatcher::instance();
    if (!m_events)
        return fail(ErrorAccessDenied, QStringLiteral("no event dispatcher"));
    QLocalServer server;
    if (!prepare(&server))
        return false;

    StopSignalWatcher stopSignals;
    // A stop signal takes the queued path, so one that arrives during the start is retried until
    // the service can be stopped.
    connect(&stopSignals, &StopSignalWatcher::signalStop, this,
            [this] { slotRunQueuedControl(ControlStop); });
    {
        QMutexLocker lock(&g_activeMutex);
        g_active = this;
        g_activeName = m_name;
    }

    // The thread gets copies and no pointer to this object, since it may outlive the dispatcher.
    const ServiceEntry entry = m_entry;
    QThread* entryThread = QThread::create([entry, args] { entry(args); });
    entryThread->start();
    // Events reach their objects only once the service has its application
    // object, so the end of the run is a flag, not a posted quit.
    while (!m_stopReported.loadAcquire())
        m_events->processEvents(QEventLoop::WaitForMoreEvents);

    {
        // From here on a late registerHandler() or reportStatus() fails with ErrorNotActive
        // instead of reaching an object about to be destroyed.
        QMutexLocker lock(&g_activeMutex);
        g_active = nullptr;
        g_activeName.clear();
    }
    cleanUp(&server);
    // A service entry still waiting for the main thread cannot be joined; the
    // process is ending anyway.
    if (entryThread->wait(kEntryThreadWaitMs))
        delete entryThread;
    return true;
}

bool ServiceDispatcher::prepare(QLocalServer* server)
{
    if (!m_files.makeDirectory())
        return fail(ErrorAccessDenied, runDirectory());
    const qint64 running = m_files.livePid();
    if (running != 0 && running != ::getpid())
        return fail(ErrorAlreadyRunning);

    const QString path = socketPath(m_name);
    // A run that crashed may have left its socket file, which would make listen() fail. It may be
    // removed only after the pid check above, or a live service would lose its socket.
    QLocalServer::removeServer(path);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path))
        return fail(ErrorAccessDenied, server->errorString());
    connect(server, &QLocalServer::newConnection, this, &ServiceDispatcher::slotNewConnection);

    ServiceStatus status;
    status.currentState = StartPending;
    setStatus(status);
    // The state is written before the pid, so nobody reads an old state as
    // this run's.
    if (!m_files.writeOwnPid()) {
        // run() returns at once when this function fails, without calling cleanUp().
        server->close();
        return fail(ErrorAccessDenied, pidFilePath(m_name));
    }
    return true;
}

void ServiceDispatcher::cleanUp(QLocalServer* server)
{
    server->close();
    // The socket goes before the pid: the other way round, a new run could pass prepare() in
    // between and have its fresh socket deleted here.
    QLocalServer::removeServer(socketPath(m_name));
    m_files.removeOwnPid();
}

// The marker is taken away so that programs the service starts in turn do
// not take themselves for a service started by the manager.
QStringList ServiceDispatcher::takeStartArguments() const
{
    // The name comes first, as a program's name does in argv. Missing or malformed JSON gives an
    // empty array, which leaves the name alone.
    QStringList args{m_name};
    const QJsonArray extra = QJsonDocument::fromJson(qgetenv(kStartArguments)).array();
    for (const QJsonValue& value : extra)
        args << value.toString();
    qunsetenv(kStartMarker);
    qunsetenv(kStartArguments);
    return args;
}

void ServiceDispatcher::setStatus(const ServiceStatus& status)
{
    QMutexLocker lock(&m_mutex);
    m_status = status;
    // Written under the mutex, so that the file takes the states in the same order as m_status. A
    // failed write is only logged; the socket still answers from memory.
    if (!m_files.writeStatus(status))
        LOG_ERR << FS_ERR << "cannot write the service state" << stateFilePath(m_name);
    if (status.currentState == Stopped && m_events && !m_stopReported.loadAcquire()) {
        // The flag is set before the wake-up, so the loop in run() finds it when it wakes. A
        // second report of Stopped does nothing here.
        m_stopReported.storeRelease(true);
        m_events->wakeUp();
    }
}

bool ServiceDispatcher::registerHandler(const QString& name, ControlHandler handler)
{
    QMutexLocker lock(&g_activeMutex);
    if (!g_active || g_activeName != name)
        return fail(ErrorNotActive);
    QMutexLocker stateLock(&g_active->m_mutex);
    g_active->m_handler = handler;
    return true;
}

bool ServiceDispatcher::reportStatus(const QString& name, const ServiceStatus& status)
{
    QMutexLocker lock(&g_activeMutex);
    if (!g_active || g_activeName != name)
        return fail(ErrorNotActive);
    g_active->setStatus(status);
    return true;
}

bool ServiceDispatcher::isActive(const QString& name)
{
    QMutexLocker lock(&g_activeMutex);
    return g_active && g_activeName == name;
}

bool ServiceDispatcher::queueControlHere(const QString& name, int control, ServiceStatus* status)
{
    QMutexLocker lock(&g_activeMutex);
    if (!g_active || g_activeName != name)
        return fail(ErrorNotActive);
    // Queued because the dispatcher waits while the main thread handles a control: a caller on the
    // main thread would otherwise wait for itself. The call goes by name, so the function must
    // stay known to Qt's meta-object system. The status returned below is the one before the
    // control has run.
    QMetaObject::invokeMethod(g_active, "slotRunQueuedControl", Qt::QueuedConnection,
                              Q_ARG(int, control));
    QMutexLocker stateLock(&g_active->m_mutex);
    *status = g_active->m_status;
    return true;
}

void ServiceDispatcher::slotNewConnection()
{
    auto* server = qobject_cast<QLocalServer*>(sender());
    while (QLocalSocket* socket = server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsOwner(socket)) {
            LOG_ERR << "control connection of another user refused";
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, &ServiceDispatcher::slotReadRequest);
    }
}

void ServiceDispatcher::slotReadRequest()
{
    auto* socket = qobject_cast<QLocalSocket*>(sender());
    // Part of a line stays buffered until more data arrives; more than 64 bytes without a line end
    // drops the connection.
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxRequestLine)
            socket->abort();
        return;
    }
    bool ok = false;
    const int control = socket->readLine(kMaxRequestLine).trimmed().toInt(&ok);
    const int error = ok ? checkControl(control) : int(ErrorInvalidControl);
    // The handler runs before the answer is written, so the client reads the state the control has
    // led to.
    if (error == NoError)
        runControl(control);
    answer(socket, error);
}

void ServiceDispatcher::slotRunQueuedControl(int control)
{
    {
        QMutexLocker lock(&m_mutex);
        // During the start the control is tried again every 50 ms, whereas a socket request at
        // that moment is refused at once.
        if (!m_handler || m_status.currentState == StartPending) {
            QTimer::singleShot(kRetryQueuedMs, this, [this, control] { slotRunQueuedControl(control); });
            return;
        }
    }
    const int error = checkControl(control);
    if (error != NoError) {
        LOG_DBG << "service control" << control << "dropped:" << errorText(error);
        return;
    }
    runControl(control);
}

int ServiceDispatcher::checkControl(int control) const
{
    const bool known = control == ControlStop || control == ControlPause
                       || control == ControlContinue || control == ControlInterrogate
                       || isUserControl(control);
    if (!known)
        return ErrorInvalidControl;
    QMutexLocker lock(&m_mutex);
    if (!m_handler)
        return ErrorCannotAcceptControl;
    if (m_status.currentState == Stopped)
        return ErrorNotActive;
    // Let through ahead of the pending check, so the state can be asked for during a start or a
    // stop.
    if (control == ControlInterrogate)
        return NoError;
    if (isPending(m_status.currentState))
        return ErrorCannotAcceptControl;
    if (control == ControlStop && !(m_status.controlsAccepted & AcceptStop))
        return ErrorInvalidControl;
    if ((control == ControlPause || control == ControlContinue)
        && !(m_status.controlsAccepted & AcceptPauseContinue))
        return ErrorInvalidControl;
    return NoError;
}

void ServiceDispatcher::runControl(int control)
{
    ControlHandler handler = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        // The handler is copied and called without the mutex: if it reports a state, setStatus()
        // locks the same mutex and would hang.
        handler = m_handler;
    }
    if (handler)
        handler(control);
}

void ServiceDispatcher::answer(QLocalSocket* socket, int error)
{
    ServiceStatus status;
    {
        QMutexLocker lock(&m_mutex);
        status = m_status;
    }
    // One line of four numbers: error, state, accepted controls, exit code. The reader of the
    // reply depends on this order.
    socket->write(QByteArray::number(error) + ' ' + QByteArray::number(status.currentState) + ' '
                  + QByteArray::number(status.controlsAccepted) + ' '
                  + QByteArray::number(status.exitCode) + '\n');
    socket->flush();
    socket->disconnectFromServer();
}

namespace ServiceManager {

// Blocks the calling thread until the service has stopped; false means that the run never began.
bool startServiceCtrlDispatcher(const QString& name, ServiceEntry entry)
{
    if (!isValidName(name))
        return fail(ErrorInvalidName);
    ServiceDispatcher dispatcher(name, entry);
    return dispatcher.run();
}

bool runForegroundDispatcher(const QString& name, ServiceEntry entry, const QStringList& args)
{
    if (!isValidName(name))
        return fail(ErrorInvalidName);
    ServiceDispatcher dispatcher(name, entry, args);
    return dispatcher.run();
}

bool registerServiceCtrlHandler(const QString& name, ControlHandler handler)
{
    return ServiceDispatcher::registerHandler(name, handler);
}

bool setServiceStatus(const QString& name, const ServiceStatus& status)
{
    return ServiceDispatcher::reportStatus(name, status);
}

bool isDispatchedHere(const QString& name)
{
    return ServiceDispatcher::isActive(name);
}

} // namespace ServiceManager
