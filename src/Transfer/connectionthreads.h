#pragma once

#include "Transfer/peerlimits.h"
#include "Transfer/refusallog.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QtGlobal>

class QThread;

// The worker threads of one server's connections (a thread per connection):
// how many may run at once, in all and for one peer address, the deletion of
// each once it has finished, and the end of all of them when the server
// stops. Lives in the main thread.
class ConnectionThreads : public QObject
{
    Q_OBJECT

public:
    ConnectionThreads(int maxThreads, int maxPerPeer, QObject* parent = nullptr);
    // Ends every thread still running.
    ~ConnectionThreads() override;

    void setMaxThreads(int maxThreads);
    void setMaxPerPeer(int maxPerPeer);
    bool isFull() const;
    int count() const { return m_threads.size(); }

    // Whether the accepted connection may have a thread: the server is not
    // full and its peer holds fewer than its share. A connection refused is
    // closed at once with a log line; one admitted must be started next,
    // with the peer set here.
    bool admit(qintptr socketDescriptor, const char* serverName, QHostAddress* peer);
    // Takes the thread (it must have no parent) and starts it with the
    // inherited priority; it is deleted once it has finished. The peer is
    // the one admit() counted for it.
    void start(QThread* thread, const QHostAddress& peer);
    // Asks every thread to end (interruption requested, event loop quit),
    // waits for each and deletes it.
    void endAll();

private:
    // Closes a connection that would be one too many, with a log line.
    void refuse(qintptr socketDescriptor, const char* serverName, const char* why);

    struct Running
    {
        QThread* thread;
        QHostAddress peer;
    };

    void threadFinished(quint64 serial);

    QHash<quint64, Running> m_threads;
    PeerLimits m_peers;
    RefusalLog m_refusals;
    quint64 m_nextSerial = 0;
    int m_maxThreads;
};
