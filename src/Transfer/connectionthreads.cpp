#include "connectionthreads.h"

#include "Transfer/openfiles.h"

#include <QMutexLocker>
#include <QThread>

ConnectionThreads::ConnectionThreads(const Admission::Bounds& bounds, Framing framing, QObject* parent)
    : QObject(parent)
    , m_admission(bounds)
    , m_watch(&m_admission, std::move(framing))
{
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

void ConnectionThreads::setDescriptorsPerPlace(int descriptors)
{
    m_admission.setDescriptorsPerPlace(descriptors);
}

void ConnectionThreads::offer(qintptr socketDescriptor, MakeThread make)
{
    reapEnded();
    m_watch.offer(socketDescriptor, [this, make](qintptr descriptor, std::shared_ptr<Admission::Place> place) {
        // A thread whose event loop cannot get its descriptors ends the
        // process: the place holds its thread's descriptors already, and
        // past what peers may hold (the limit lowered meanwhile) the
        // connection is refused and gives its place back.
        if (!OpenFiles::roomFor(0)) {
            refuse(descriptor, place->peer(), OpenFiles::kRefusal);
            return;
        }
        const QHostAddress peer = place->peer();
        std::unique_ptr<QThread> thread(make(descriptor, place));
        const OpenFiles::ThreadStart started = start(thread.get(), std::move(place));
        if (started == OpenFiles::ThreadStart::Started) {
            thread.release();
            return;
        }
        // Its place goes with the thread that was to hold it.
        thread.reset();
        refuse(descriptor, peer,
               started == OpenFiles::ThreadStart::NoDescriptors ? OpenFiles::kRefusal : "cannot start its thread;");
    });
}

void ConnectionThreads::refuse(qintptr descriptor, const QHostAddress& peer, const char* why)
{
    m_admission.logRefusal(peer, why);
    WaitingWatch::closeDescriptor(descriptor);
}

// The thread is known by a serial, never by its address: a finished signal
// still queued when endAll has deleted the thread must find nothing, even
// if a new thread now lives at the same address. It starts with its event
// loop's wake-up in hand, whatever the limit does meanwhile.
OpenFiles::ThreadStart ConnectionThreads::start(QThread* thread, std::shared_ptr<Admission::Place> place)
{
    const quint64 serial = ++m_nextSerial;
    m_threads.insert(serial, Running{thread, std::move(place)});
    connect(thread, &QThread::finished, this, [this, serial] { noteEnded(serial); }, Qt::DirectConnection);
    const OpenFiles::ThreadStart started = OpenFiles::startWithWakeup(thread);
    if (started != OpenFiles::ThreadStart::Started)
        m_threads.remove(serial);
    return started;
}

// On the ended thread. Under a flood the listener's thread may take its
// posted events only once the flood has passed: ended threads, their places
// still counted for their addresses, piled up by the ten thousand. So the
// next accept reaps them too, not only the queued call.
void ConnectionThreads::noteEnded(quint64 serial)
{
    {
        QMutexLocker locker(&m_endedMutex);
        m_ended.push_back(serial);
    }
    QMetaObject::invokeMethod(this, &ConnectionThreads::reapEnded, Qt::QueuedConnection);
}

void ConnectionThreads::reapEnded()
{
    std::vector<quint64> ended;
    {
        QMutexLocker locker(&m_endedMutex);
        ended.swap(m_ended);
    }
    for (const quint64 serial : ended)
        threadFinished(serial);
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
