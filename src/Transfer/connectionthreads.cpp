#include "connectionthreads.h"

#include "logging.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>

ConnectionThreads::ConnectionThreads(int maxThreads, QObject* parent)
    : QObject(parent)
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

bool ConnectionThreads::isFull() const
{
    return m_threads.size() >= m_maxThreads;
}

// The thread is known by a serial, never by its address: a finished signal
// still queued when endAll has deleted the thread must find nothing, even
// if a new thread now lives at the same address.
void ConnectionThreads::start(QThread* thread)
{
    const quint64 serial = ++m_nextSerial;
    m_threads.insert(serial, thread);
    connect(thread, &QThread::finished, this, [this, serial] { threadFinished(serial); }, Qt::QueuedConnection);
    thread->start();
}

void ConnectionThreads::threadFinished(quint64 serial)
{
    QThread* thread = m_threads.take(serial);
    if (!thread)
        return;
    thread->wait();
    delete thread;
}

void ConnectionThreads::endAll()
{
    const QList<QThread*> threads = m_threads.values();
    m_threads.clear();
    for (QThread* thread : threads) {
        thread->requestInterruption();
        thread->quit();
    }
    for (QThread* thread : threads) {
        thread->wait();
        delete thread;
    }
}

void ConnectionThreads::refuse(qintptr socketDescriptor, const char* serverName)
{
    QTcpSocket socket;
    if (socket.setSocketDescriptor(socketDescriptor)) {
        LOG_ERR << serverName << "refuses a connection: too many at once; peer:"
                << socket.peerAddress().toString();
        socket.abort();
    }
}
