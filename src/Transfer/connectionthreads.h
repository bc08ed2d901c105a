#pragma once

#include "Transfer/admission.h"
#include "Transfer/openfiles.h"
#include "Transfer/waitingwatch.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

class QThread;

// The worker threads of one server's connections (a thread per connection):
// who gets one is the channel's Admission (how many in all and from one
// address and of one user, which connection a newcomer takes, how long a
// newcomer waits); each thread is deleted once it has finished, and all of them end
// when the server stops. A waiting connection is watched, unread
// (WaitingWatch): its bytes tell the admission what it has shown (by the
// channel's framing), and one whose peer has gone is withdrawn and closed.
// A connection whose thread's descriptors are past what peers may hold, or
// whose thread's wake-up cannot be made before it starts, is refused
// instead (OpenFiles). Lives in the thread that accepts its server's
// connections.
class ConnectionThreads : public QObject
{
    Q_OBJECT

public:
    // Makes the thread of an admitted connection (no parent), handing it the
    // connection's place, which it keeps up to date from its own thread.
    using MakeThread = std::function<QThread*(qintptr socketDescriptor, std::shared_ptr<Admission::Place> place)>;

    using Framing = WaitingWatch::Framing;

    ConnectionThreads(const Admission::Bounds& bounds, Framing framing, QObject* parent = nullptr);
    // Ends every thread still running; refuses the waiting.
    ~ConnectionThreads() override;

    void setMaxThreads(int maxThreads);
    void setMaxPerPeer(int maxPerPeer);
    void setGraceMs(int graceMs);
    void setMaxPerOwner(int maxPerOwner);
    void setProvenIdleMs(int idleMs);
    void setMaxWaiting(int maxWaiting);
    // What a place and its thread hold (OpenFiles::kFilePlace and its kin).
    void setDescriptorsPerPlace(int descriptors);
    int count() const { return m_threads.size(); }
    // For the listener to leave arrivals in the system's queue while it
    // says so (AbstractServer::holdArrivalsFor).
    Admission* admission() { return &m_admission; }

    // The accepted connection waits, unread, for its place, then its thread
    // is made and started; one that gets none is closed with a log line.
    void offer(qintptr socketDescriptor, MakeThread make);
    // The stop: the waiting are refused, and finish is called (on this
    // thread) with every running thread, to have it end once the request it
    // has under way is answered. allEnded() follows when the last has ended.
    void finishAll(const std::function<void(QThread*)>& finish);
    // Asks every running thread to stop its long work at its next step
    // (interruption requested); the threads go on running.
    void interruptAll();
    // Asks every thread to end (interruption requested, event loop quit),
    // waits for each and deletes it.
    void endAll();

signals:
    void allEnded();

private:
    struct Running
    {
        QThread* thread;
        // Given back once the thread has ended.
        std::shared_ptr<Admission::Place> place;
    };

    OpenFiles::ThreadStart start(QThread* thread, std::shared_ptr<Admission::Place> place);
    void refuse(qintptr descriptor, const QHostAddress& peer, const char* why);
    void noteEnded(quint64 serial);
    void reapEnded();
    void threadFinished(quint64 serial);

    // Before the threads, whose places it counts.
    Admission m_admission;
    // After the admission: it refuses the waiting as it goes.
    WaitingWatch m_watch;
    QHash<quint64, Running> m_threads;
    quint64 m_nextSerial = 0;
    // Threads that have ended, by serial, not yet deleted.
    QMutex m_endedMutex;
    std::vector<quint64> m_ended;
};
