/*
 * A caught signal becomes a byte in a pipe, and a socket notifier on the read end drains it in the
 * event loop and emits the stop. Pipe and saved handlers are process-wide, so a non-negative read
 * end marks them as taken.
 */
#include "stopsignalwatcher.h"

#include "logging.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The signal handler may only write to a pipe; the event loop reads it.
int g_pipe[2] = {-1, -1};
struct sigaction g_oldTerm;
struct sigaction g_oldInt;
struct sigaction g_oldHup;
bool g_hupWatched = false;

void onStopSignal(int)
{
    // write() may change errno, which the interrupted code could be about to read.
    const int savedErrno = errno;
    const char byte = 1;
    if (::write(g_pipe[1], &byte, 1) < 0) {
        // A full pipe already holds a pending stop.
    }
    errno = savedErrno;
}

bool installHandlers()
{
    // Non-blocking, so neither the handler's write to a full pipe nor the draining read of an
    // empty one hangs.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &g_oldTerm);
    ::sigaction(SIGINT, &action, &g_oldInt);
    ::sigaction(SIGHUP, nullptr, &g_oldHup);
    g_hupWatched = g_oldHup.sa_handler != SIG_IGN;
    if (g_hupWatched)
        ::sigaction(SIGHUP, &action, nullptr);
    return true;
}

void removeHandlers()
{
    ::sigaction(SIGTERM, &g_oldTerm, nullptr);
    ::sigaction(SIGINT, &g_oldInt, nullptr);
    if (g_hupWatched)
        ::sigaction(SIGHUP, &g_oldHup, nullptr);
    g_hupWatched = false;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

} // namespace

StopSignalWatcher::StopSignalWatcher(QObject* parent)
    : QObject(parent)
{
    if (g_pipe[0] >= 0 || !installHandlers()) {
        LOG_ERR << "stop signals cannot be watched";
        return;
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StopSignalWatcher::slotActivated);
}

StopSignalWatcher::~StopSignalWatcher()
{
    // Without a notifier this instance installed nothing; the pipe and handlers may belong to
    // another watcher.
    if (!m_notifier)
        return;
    // Deleted before removeHandlers() closes the descriptor it watches.
    delete m_notifier;
    removeHandlers();
}

bool StopSignalWatcher::isActive() const
{
    return m_notifier != nullptr;
}

void StopSignalWatcher::slotActivated()
{
    char buffer[16];
    // Three signals caught before the loop runs leave three bytes, drained here into one
    // signalStop().
    while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
    }
    emit signalStop();
}
