#pragma once

#include "Transfer/peerlimits.h"
#include "Transfer/refusallog.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QMutex>
#include <QObject>
#include <QTimer>
#include <QtGlobal>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QTcpServer;

// Who holds a place on one channel, decided alike on the command, file and
// SOAP channels, so that peers that open connections and say nothing, or
// begin something and stop, never keep a client out.
//
// A place is unproven until its peer has shown it means it: the command
// channel's connection has logged in, the file channel's has sent a whole
// opening frame, the SOAP channel's a whole request. An unproven place holds
// little and briefly: once it is older than the grace its client needs to
// send its first bytes, a newcomer finding the channel full takes it while
// it sends nothing, or while what it has begun has stopped (no new byte for
// kStallMs) or falls behind kModestBytesPerSecond; the one taken is the
// oldest of the address that holds the most such places. A place whose
// request is being handled (a login waiting for its directory) is not taken,
// nor is a proven one: when every place is proven the newcomer is refused.
// While places may become takeable, newcomers wait, unread, in the order they
// came; past kMaxWaiting of them the listener takes no more from the network
// until some are in.
//
// A connection that has gone while its work runs (changes made whole)
// gives its place back at once, but stays counted for its address until the
// work is done: peers that send and leave hold no more than they could while
// connected.
//
// Places are told of their connection's progress from the connection's own
// thread; the decisions are made on the thread of the listener.
class Admission : public QObject
{
    Q_OBJECT

public:
    static constexpr int kShareOf = 4;
    // A client sends its first bytes as soon as it has connected.
    static constexpr int kGraceMs = 2000;
    // A request (login, opening frame, HTTP request) of the size an unproven
    // peer sends comes whole within moments; one that stops this long, or
    // arrives slower than a modest line carries it, is taken for a newcomer.
    static constexpr int kStallMs = 2000;
    static constexpr qint64 kModestBytesPerSecond = 64 * 1024;
    static constexpr int kMaxWaiting = 128;
    // How often waiting newcomers look again as the places age.
    static constexpr int kRetryMs = 100;

    struct Bounds
    {
        // Names the channel in its log lines ("command server").
        const char* name = "server";
        // What an unproven place lacks, in the line of one taken for a
        // newcomer ("has not logged in").
        const char* unproven = "has not proven itself";
        int maxPlaces = 1;
        int maxPerPeer = 1;
        // Of every kShareOf places, at most this many are unproven.
        int unprovenShare = kShareOf;
        int graceMs = kGraceMs;
    };
    // A channel's bounds. A place is closed once its wait for what makes it
    // proven is over (login_wait_ms and their kin); one taken for a newcomer
    // before then must have had half of it at least, or newcomers would have
    // nothing but that wait.
    static Bounds bounds(const char* name, const char* unproven, int maxPlaces, int maxPerPeer, int provingWaitMs);

    // Asks a place's owner to close it for a newcomer. Called with the
    // admission's lock held, on the listener's thread: it must only hand the
    // close to the connection's own thread (a queued call), never wait.
    using Take = std::function<void()>;

    class Place
    {
    public:
        // Gives the place back (if it still holds one) and uncounts its peer.
        ~Place();
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;

        void setTake(Take take);
        void setProven(bool proven);
        // A request of it is being handled.
        void setBusy(bool busy);
        // Bytes of the request under way received so far; 0 when none is
        // begun. Fewer than before begin a new request.
        void progress(qint64 received);
        // Its connection has gone while its work goes on.
        void leaveWithWork();
        bool isTaken() const;
        QHostAddress peer() const { return m_peer; }

    private:
        friend class Admission;
        Place(Admission* admission, const QHostAddress& peer, quint64 serial, qint64 enteredMs);

        bool holdsPlace() const { return !m_taken && !m_gone; }
        bool takeable(qint64 now, int graceMs) const;

        Admission* m_admission;
        // As PeerLimits counts it.
        QHostAddress m_peer;
        quint64 m_serial;
        qint64 m_enteredMs;
        Take m_take;
        bool m_proven = false;
        bool m_busy = false;
        bool m_taken = false;
        bool m_gone = false;
        qint64 m_received = 0;
        qint64 m_begunMs = 0;
        qint64 m_lastByteMs = 0;
    };

    // Called on the listener's thread once a waiting newcomer has its place.
    using Enter = std::function<void(std::shared_ptr<Place>)>;
    // Closes a newcomer that gets no place (its line is written already).
    using Refuse = std::function<void()>;
    // Milliseconds of a steady clock.
    using Clock = std::function<qint64()>;

    // listener: paused while kMaxWaiting newcomers wait (may be null).
    Admission(QTcpServer* listener, const Bounds& bounds, QObject* parent = nullptr);
    // Places must not outlive it; waiting newcomers are refused.
    ~Admission() override;

    // A newcomer, known by key until it enters. A peer at its maximum is
    // refused at once; the others wait their turn.
    void offer(const QHostAddress& peer, const void* key, Enter enter, Refuse refuse);
    // A waiting newcomer has left.
    void withdraw(const void* key);
    // Refuses every waiting newcomer (the server stops).
    void refuseWaiting();

    void setMaxPlaces(int maxPlaces);
    void setMaxPerPeer(int maxPerPeer);
    void setGraceMs(int graceMs);
    void setClock(Clock clock);

    int places() const;
    int waiting() const;
    int countOf(const QHostAddress& peer) const;

public slots:
    // Lets waiting newcomers in while there is room.
    void admitWaiting();

private:
    enum class Room { Made, Later, None };
    struct Newcomer
    {
        QHostAddress peer;
        const void* key;
        Enter enter;
        Refuse refuse;
    };

    Room makeRoomLocked(QHostAddress* takenPeer);
    Place* takeableLocked(qint64 now) const;
    void leave(Place* place);
    void watchWaiting();
    void logRefusal(const QHostAddress& peer, const char* why);
    qint64 now() const;

    mutable QMutex m_mutex;
    Bounds m_bounds;
    QTcpServer* m_listener;
    PeerLimits m_peers;
    std::vector<Place*> m_places;
    quint64 m_serial = 0;
    std::deque<Newcomer> m_waiting;
    QTimer m_retry;
    bool m_paused = false;
    QElapsedTimer m_elapsed;
    Clock m_clock;
    RefusalLog m_refusals;
    RefusalLog m_takes;
};
