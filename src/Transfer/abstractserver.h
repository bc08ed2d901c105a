#pragma once

#include <QPointer>
#include <QTcpServer>
#include <QTimer>

class Admission;
class QTcpSocket;

// The base of the TCP servers that must listen before the service counts as
// started (the command server and the file server): listens on every local
// address, never through a proxy, and logs how the start went.
class AbstractServer : public QTcpServer
{
    Q_OBJECT

public:
    // channel names it in the lines of connections it refuses ("command
    // server").
    explicit AbstractServer(QObject* parent = nullptr, const char* channel = "server");

    // Listens on port on every local address, IPv4 and IPv6. False when the
    // port cannot be listened on; the server is closed then. A server that
    // listens already stays as it is.
    bool start(quint16 port);

    // A server that cannot accept (the process is out of descriptors) stops
    // listening for good; this has it try again shortly instead, so the port
    // comes back as soon as connections end. Meanwhile the connections that
    // wait to be accepted are refused (OpenFiles::refusePending), each with
    // a line for its address, rather than left waiting unanswered; a failure
    // of another kind is logged.
    static void keepAccepting(QTcpServer* server, const char* channel);
    // Once listening: the system's longest queue of connections not yet
    // accepted, in place of Qt's 50. A burst of newcomers past the queue has
    // its first packets dropped, and a client then waits seconds for its
    // system to send them again; queued, it costs the server nothing until
    // taken, and its request comes with it.
    static void deepenQueue(QTcpServer* server);
    static constexpr int kAcceptRetryMs = 200;

    // Connections taken before the thread's other events run again.
    static constexpr int kAcceptsPerTurn = 64;
    // How often arrivals left in the system's queue are looked at again
    // besides when a waiting newcomer goes: descriptors freed on another
    // channel make room too.
    static constexpr int kHeldArrivalsCheckMs = 50;

    // Arrivals are left in the system's queue while admission (on this
    // server's thread, outliving it) says they wait (Admission::
    // arrivalsWait), and taken in their order once it no longer does.
    void holdArrivalsFor(Admission* admission);

signals:
    // The backup schedule has changed (sent by the command server).
    void signalUpdateBackupTimer();

protected:
    // Each connection accepted, in place of incomingConnection.
    virtual void accepted(qintptr socketDescriptor) = 0;

private:
    // Qt takes connections until none is left: a flood that comes faster
    // than its connections are refused kept the thread in that loop for as
    // long as it lasted, the requests of connections let in and the
    // thread's posted events unattended. So a turn ends after
    // kAcceptsPerTurn, and the next begins once the thread has been round
    // its other events.
    void incomingConnection(qintptr socketDescriptor) final;
    void endTurn();
    void holdArrivals();
    void addStandIn();
    // Takes the stand-in back, so Qt accepts again, unless arrivals wait.
    void takeArrivals();

    int m_acceptedThisTurn = 0;
    // Gone with the listener's close, which deletes what is pending.
    QPointer<QTcpSocket> m_standIn;
    Admission* m_admission = nullptr;
    QTimer m_heldArrivalsCheck;
};
