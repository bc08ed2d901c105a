#include "connectionthreads.h"

#include "logging.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>

ConnectionThreads::ConnectionThreads(int maxThreads, int maxPerPeer, QObject* parent)
    : QObject(parent)
    , m_peers(maxPerPeer)
    , m_maxThreads(maxThreads)
{
}

ConnectionThreads::~ConnectionThreads()
{
    endAll();
}

void ConnectionThreads::setMaxThreads(int maxThreads)
{
    m_maxThreads = maxThreads;
}

void ConnectionThreads::setMaxPerPeer(int maxPerPeer)
{
    m_peers.setMaxPerPeer(maxPerPeer);
}

bool ConnectionThreads::isFull() const
{
    return m_threads.size() >= m_maxThreads;
}

bool ConnectionThreads::admit(qintptr socketDescriptor, const char* serverName, QHostAddress* peer)
{
    if (isFull()) {
        refuse(socketDescriptor, serverName, "too many at once");
        return false;
    }
    *peer = PeerLimits::peerOf(socketDescriptor);
    if (!m_peers.tryAdd(*peer)) {
        refuse(socketDescriptor, serverName, "too many from one address");
        return false;
    }
    return true;
}

// The thread is known by a serial, never by its address: a finished signal
// still queued when endAll has deleted the thread must find nothing, even
// if a new thread now lives at the same address.
void ConnectionThreads::start(QThread* thread, const QHostAddress& peer)
{
    const quint64 serial = ++m_nextSerial;
    m_threads.insert(serial, Running{thread, peer});
    connect(thread, &QThread::finished, this, [this, serial] { threadFinished(serial); }, Qt::QueuedConnection);
    thread->start();
}

void ConnectionThreads::threadFinished(quint64 serial)
{
    const auto running = m_threads.find(serial);
    if (running == m_threads.end())
        return;
    QThread* thread = running->thread;
    m_peers.remove(running->peer);
    m_threads.erase(running);
    thread->wait();
    delete thread;
}

void ConnectionThreads::endAll()
{
    const QList<Running> threads = m_threads.values();
    m_threads.clear();
    for (const Running& running : threads) {
        m_peers.remove(running.peer);
        running.thread->requestInterruption();
        running.thread->quit();
    }
    for (const Running& running : threads) {
        running.thread->wait();
        delete running.thread;
    }
}

void ConnectionThreads::refuse(qintptr socketDescriptor, const char* serverName, const char* why)
{
    QTcpSocket socket;
    if (!socket.setSocketDescriptor(socketDescriptor))
        return;
    int skipped = 0;
    if (m_refusals.mayWrite(&skipped))
        LOG_ERR << serverName << "refuses a connection:" << (QByteArray(why) + ';').constData()
                << "peer:" << PeerLimits::key(socket.peerAddress()).toString()
                << "; refused since the last such line:" << skipped;
    socket.abort();
}
