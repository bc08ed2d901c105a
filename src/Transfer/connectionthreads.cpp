#include "connectionthreads.h"

#include "Transfer/openfiles.h"
#include "Transfer/peerlimits.h"
#include "Transfer/socketread.h"

#include <QSocketNotifier>
#include <QTcpSocket>
#include <QThread>

namespace {

// The descriptor stands for the newcomer while it waits.
const void* keyOf(qintptr socketDescriptor)
{
    return reinterpret_cast<const void*>(socketDescriptor);
}

void closeDescriptor(qintptr socketDescriptor)
{
    QTcpSocket socket;
    if (socket.setSocketDescriptor(socketDescriptor))
        socket.abort();
}

} // namespace

ConnectionThreads::ConnectionThreads(const Admission::Bounds& bounds, QObject* parent)
    : QObject(parent)
    , m_admission(bounds)
{
    m_admission.setSpokenProbe([](const void* key) {
        return SocketRead::peek(reinterpret_cast<qintptr>(key)) == SocketRead::Waiting::Bytes;
    });
}

ConnectionThreads::~ConnectionThreads()
{
    endAll();
}

void ConnectionThreads::setMaxThreads(int maxThreads)
{
    m_admission.setMaxPlaces(maxThreads);
}

void ConnectionThreads::setMaxPerPeer(int maxPerPeer)
{
    m_admission.setMaxPerPeer(maxPerPeer);
}

void ConnectionThreads::setGraceMs(int graceMs)
{
    m_admission.setGraceMs(graceMs);
}

void ConnectionThreads::setMaxPerOwner(int maxPerOwner)
{
    m_admission.setMaxPerOwner(maxPerOwner);
}

void ConnectionThreads::setProvenIdleMs(int idleMs)
{
    m_admission.setProvenIdleMs(idleMs);
}

void ConnectionThreads::setMaxWaiting(int maxWaiting)
{
    m_admission.setMaxWaiting(maxWaiting);
}

// A peer that connects and leaves before it is seen is closed at once. One
// whose request came with its connection has spoken already.
void ConnectionThreads::offer(qintptr socketDescriptor, MakeThread make)
{
    const SocketRead::Waiting first = SocketRead::peek(socketDescriptor);
    if (first == SocketRead::Waiting::Ended) {
        closeDescriptor(socketDescriptor);
        return;
    }
    if (!OpenFiles::leavesHeadroom(socketDescriptor)) {
        m_admission.logRefusal(PeerLimits::peerOf(socketDescriptor), OpenFiles::kRefusal);
        closeDescriptor(socketDescriptor);
        return;
    }
    const bool waits = m_admission.offer(
        PeerLimits::peerOf(socketDescriptor), keyOf(socketDescriptor),
        [this, socketDescriptor, make](std::shared_ptr<Admission::Place> place) {
            unwatch(socketDescriptor);
            // A thread whose event loop cannot get its descriptors ends the
            // process; refused, the connection gives its place back.
            if (!OpenFiles::available(OpenFiles::kThreadDescriptors)) {
                m_admission.logRefusal(place->peer(), OpenFiles::kRefusal);
                closeDescriptor(socketDescriptor);
                return;
            }
            QThread* thread = make(socketDescriptor, place);
            start(thread, std::move(place));
        },
        [this, socketDescriptor] {
            unwatch(socketDescriptor);
            closeDescriptor(socketDescriptor);
        },
        first == SocketRead::Waiting::Bytes);
    if (waits)
        watch(socketDescriptor);
}

// A notifier on the descriptor, so a flood of silent connections costs the
// listener nothing while they wait; the list of the waiting bounds how many.
// Once a newcomer has spoken it is not watched again (its bytes would wake
// the listener for nothing until it enters).
void ConnectionThreads::watch(qintptr socketDescriptor)
{
    auto* notifier = new QSocketNotifier(socketDescriptor, QSocketNotifier::Read, this);
    m_watched.insert(socketDescriptor, notifier);
    connect(notifier, &QSocketNotifier::activated, this,
            [this, socketDescriptor] { waitingReadable(socketDescriptor); });
}

// Before the descriptor goes to its thread or is closed; from within the
// notifier's own signal too.
void ConnectionThreads::unwatch(qintptr socketDescriptor)
{
    QSocketNotifier* notifier = m_watched.take(socketDescriptor);
    if (!notifier)
        return;
    notifier->setEnabled(false);
    notifier->deleteLater();
}

void ConnectionThreads::waitingReadable(qintptr socketDescriptor)
{
    switch (SocketRead::peek(socketDescriptor)) {
    case SocketRead::Waiting::Nothing:
        return;
    case SocketRead::Waiting::Bytes:
        if (QSocketNotifier* notifier = m_watched.value(socketDescriptor))
            notifier->setEnabled(false);
        m_admission.spoke(keyOf(socketDescriptor));
        return;
    case SocketRead::Waiting::Ended:
        unwatch(socketDescriptor);
        m_admission.withdraw(keyOf(socketDescriptor));
        closeDescriptor(socketDescriptor);
        return;
    }
}

// The thread is known by a serial, never by its address: a finished signal
// still queued when endAll has deleted the thread must find nothing, even
// if a new thread now lives at the same address.
void ConnectionThreads::start(QThread* thread, std::shared_ptr<Admission::Place> place)
{
    const quint64 serial = ++m_nextSerial;
    m_threads.insert(serial, Running{thread, std::move(place)});
    connect(thread, &QThread::finished, this, [this, serial] { threadFinished(serial); }, Qt::QueuedConnection);
    thread->start();
}

void ConnectionThreads::threadFinished(quint64 serial)
{
    const auto running = m_threads.find(serial);
    if (running == m_threads.end())
        return;
    QThread* thread = running->thread;
    m_threads.erase(running);
    thread->wait();
    delete thread;
    if (m_threads.isEmpty())
        emit allEnded();
}

void ConnectionThreads::finishAll(const std::function<void(QThread*)>& finish)
{
    m_admission.refuseWaiting();
    for (const Running& running : qAsConst(m_threads))
        finish(running.thread);
}

void ConnectionThreads::interruptAll()
{
    for (const Running& running : qAsConst(m_threads))
        running.thread->requestInterruption();
}

void ConnectionThreads::endAll()
{
    m_admission.refuseWaiting();
    const QList<Running> threads = m_threads.values();
    m_threads.clear();
    for (const Running& running : threads) {
        running.thread->requestInterruption();
        running.thread->quit();
    }
    for (const Running& running : threads) {
        running.thread->wait();
        delete running.thread;
    }
}
