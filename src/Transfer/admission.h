#pragma once

#include "Transfer/peerlimits.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

// Who holds a place on one channel, decided alike on the command, file and
// SOAP channels, so that peers that open connections and say nothing, begin
// something and stop, or send just enough to look alive, never keep a
// client out.
//
// A place is unproven until its connection is bound to a live session (a
// login on the command channel, an opening frame naming a live session on
// the file channel; a SOAP connection never is). An unproven place is timed
// from its entry, whatever it sends: once older than the grace its client
// needs to send its first bytes, a newcomer finding the channel full (or
// unproven places holding their share) takes it while it has sent nothing,
// has sent nothing for kStallMs, has sent a whole request that did not prove
// it, or has sent less in all than kModestBytesPerSecond carries in the time
// since its entry less kStallMs. That rate spares only a first request still
// arriving (a login is a few hundred bytes): a whole request proves nothing
// and restarts nothing, and what follows it, at any rate, keeps no place.
// A newcomer that has spoken takes a place that has sent nothing at all
// once it is kSilentMs old, within the grace: a client's first bytes follow
// its connection within a round trip.
// The one taken is the oldest of the address that holds the most such
// places. A place whose request is being handled (a login waiting for its
// directory) is not taken, nor is one whose transfer is moving: a file's
// bytes (a download's chunks taken by its peer, an upload's received) of at
// least kTrickleBytesPerSecond within the last second or two. So a client's
// update download, which names no session, keeps its place while it moves,
// and a peer that streams requests does not: requests are no transfer.
//
// A place is charged to its owner (a user) once a request of it names a
// live session of his, proven or not (a command connection that never logged
// in is charged all the same). An owner holds at most maxPerOwner places,
// those gone while their work goes on included: past it, his place silent the
// longest goes; one whose request is being handled, or that has gone, is
// never closed, and when each of his others is so, the place just charged is
// refused instead (its request answered as refused, the place left as it
// was), so one user's busy work holds no more than his cap.
// A proven place is taken for a newcomer only when no unproven place may be
// taken and the unproven ones are within their share, and never while its
// transfer moves: first one that has had no traffic for provenIdleMs (when
// set), the oldest of the owner holding the most such; then, of the owner
// holding the most proven places when that is more than kClientPlaces, the
// one not being handled nor moving that has moved least recently: a few
// accounts cannot keep the channel by holding it all and moving now and
// then, a client with a few steady transfers keeps them, and a user's
// running transfers are never cut for a newcomer, however many unproven
// places are still within their grace. With every place proven, the
// newcomer is refused, unless such a place may yet be taken (one not being
// handled may fall idle, or a holder of more than kClientPlaces is busy or
// moving): then it waits.
//
// Newcomers wait, unread, while places may become takeable. A newcomer
// that has spoken (sent its first bytes while it waits; the channel tells
// the admission) goes before every newcomer that has not: nothing about an
// address tells a flood of addresses that never repeat from a client, but a
// client speaks at once. Within each kind they are let in by turns over
// their addresses, the address with the fewest waiting first, so no address
// can queue ahead of the others; up to kClientPlaces waiting count as one,
// since a client opens a few at once. Between addresses with as many
// waiting, the one with fewer of its connections turned away lately (refused
// or taken for a newcomer, PeerLimits::recentlyTurnedAway) goes first, and
// an address with a client's few waiting that was turned away less than the
// next in turn goes before it even when it has had its turn: a flood's
// addresses reopen at once what they lose. Only what is turned away past
// kClientPlaces ranks an address behind addresses never seen, so a client
// refused once or twice never does; between newcomers that have not spoken
// the rest breaks ties. Past kMaxWaiting waiting, one that has not spoken is
// refused while there is such a one: of the address with the most waiting,
// between as many the one turned away more lately past kClientPlaces, then
// the one silent the longest, then the one turned away more lately; its
// newest of those. A newcomer whose address has nothing else waiting is
// never refused on its arrival while another address waits, and one just
// come is refused only once those silent longer have gone (its socket is
// looked at first, SpokenProbe), so a newcomer from a quiet address is never
// crowded out of the list before it has had time to speak, however many
// addresses flood with one connection each.
//
// A connection that has gone while its work runs (changes made whole)
// gives its place back at once, but stays counted for its address (and its
// owner) until the work is done: peers that send and leave hold no more than
// they could while connected.
//
// Places are told of their connection's traffic from the connection's own
// thread; the decisions are made under one lock, mostly on the thread of the
// listener.
class Admission : public QObject
{
    Q_OBJECT

public:
    static constexpr int kShareOf = 4;
    // A client sends its first bytes as soon as it has connected.
    static constexpr int kGraceMs = 2000;
    // What an unproven peer sends (a login, an opening frame, an HTTP
    // request) comes whole within moments; one that is silent this long, or
    // has sent less since its entry than a modest line carries in that time
    // less this much, is taken for a newcomer.
    static constexpr int kStallMs = 2000;
    static constexpr qint64 kModestBytesPerSecond = 64 * 1024;
    // A place that has sent nothing at all this long is taken for a
    // newcomer that has spoken, its grace left or not.
    static constexpr int kSilentMs = 1000;
    // A transfer moving less than this (a 32 kbit/s line carries more) has
    // all but stopped; one moving more is never taken for a newcomer.
    static constexpr qint64 kTrickleBytesPerSecond = 4 * 1024;
    // How long a moving transfer without a session (an update download) is
    // never taken; past it, only when such transfers hold every unproven
    // place. A client's update comes in minutes even over a slow line.
    static constexpr qint64 kUnprovenTransferMs = 10 * 60 * 1000;
    static constexpr int kMaxWaiting = 128;
    // How often waiting newcomers look again as the places age.
    static constexpr int kRetryMs = 100;
    // What one client holds at once on a channel (a few transfers, a
    // command connection or two): an owner holding more proven places gives
    // one up to a newcomer when nothing else may be taken.
    static constexpr int kClientPlaces = 4;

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
        // Places charged to one owner; 0: no cap.
        int maxPerOwner = 0;
        // A proven place with no traffic this long may be taken for a
        // newcomer; 0: never.
        int provenIdleMs = 0;
    };
    // A channel's bounds. A place is closed once its wait for what makes it
    // proven is over (login_wait_ms and their kin); one taken for a newcomer
    // before then must have had half of it at least, or newcomers would have
    // nothing but that wait.
    static Bounds bounds(const char* name, const char* unproven, int maxPlaces, int maxPerPeer, int provingWaitMs);

    // Asks a place's owner to close it (for a newcomer, or its owner's cap).
    // Called with the admission's lock held, on the listener's thread or on
    // another connection's: it must only hand the close to the connection's
    // own thread (a queued call), never wait.
    using Take = std::function<void()>;

    class Place
    {
    public:
        // Gives the place back (if it still holds one) and uncounts its peer.
        ~Place();
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;

        void setTake(Take take);
        // Bound to a live session, or no longer; owner: the user it is
        // charged to (0: none). False when the owner is at his cap with
        // none of it free to go: the place is then left unproven and
        // charged to nobody, and its request is to be refused.
        bool setProven(bool proven, qint64 owner = 0);
        // A request of it names a live session of owner's, whether the
        // place is proven or not. False as for setProven; the place keeps
        // its charge of before.
        bool chargeTo(qint64 owner);
        // A request of it is being handled.
        void setBusy(bool busy);
        // Bytes its connection moved: read from its peer, or (file channel)
        // written and taken by it.
        void traffic(qint64 bytes);
        // Of those, bytes of a transfer (file channel): written and taken
        // by its peer (a download's chunks, an answer), or a file's chunks
        // received. While they move above a trickle the place is not taken.
        void transferred(qint64 bytes);
        // A whole request of it has come that does not prove it (not a
        // login that succeeded, not an opening frame naming a live session).
        void wholeRequestSeen();
        // Its connection has gone while its work goes on.
        void leaveWithWork();
        bool isTaken() const;
        QHostAddress peer() const { return m_peer; }

    private:
        friend class Admission;
        Place(Admission* admission, const QHostAddress& peer, quint64 serial, qint64 enteredMs);

        bool holdsPlace() const { return !m_taken && !m_gone; }
        // Counted for its owner's cap: held, or gone while its work goes on.
        bool chargedTo(qint64 owner) const { return owner != 0 && m_owner == owner && !m_taken; }
        // forSpoken: for a newcomer that has spoken.
        bool takeable(qint64 now, int graceMs, bool forSpoken) const;
        bool idle(qint64 now, int idleMs) const;
        bool moving(qint64 now) const;

        Admission* m_admission;
        // As PeerLimits counts it.
        QHostAddress m_peer;
        quint64 m_serial;
        qint64 m_enteredMs;
        Take m_take;
        bool m_proven = false;
        qint64 m_owner = 0;
        bool m_busy = false;
        bool m_taken = false;
        bool m_gone = false;
        bool m_wholeRequest = false;
        // Since its entry.
        qint64 m_traffic = 0;
        qint64 m_lastTrafficMs;
        // A transfer's bytes in the clock's second under way (its number)
        // and in the one before it.
        qint64 m_transferSecond = -1;
        qint64 m_transferThisSecond = 0;
        qint64 m_transferSecondBefore = 0;
    };

    // Called on the listener's thread once a waiting newcomer has its place.
    using Enter = std::function<void(std::shared_ptr<Place>)>;
    // Closes a newcomer that gets no place (its line is written already).
    using Refuse = std::function<void()>;
    // Milliseconds of a steady clock.
    using Clock = std::function<qint64()>;
    // Whether a waiting newcomer has bytes from its peer that the channel
    // has not told yet (a look at its socket, taking nothing); asked with
    // the lock held, on the listener's thread.
    using SpokenProbe = std::function<bool(const void* key)>;

    explicit Admission(const Bounds& bounds, QObject* parent = nullptr);
    // Places must not outlive it; waiting newcomers are refused.
    ~Admission() override;

    // A newcomer, known by key until it enters; spoken: its first bytes
    // have come already. A peer at its maximum (its waiting newcomers
    // counted) is refused at once; the others wait their turn. True when it
    // waits still (neither let in nor refused).
    bool offer(const QHostAddress& peer, const void* key, Enter enter, Refuse refuse, bool spoken = false);
    // A waiting newcomer has sent its first bytes.
    void spoke(const void* key);
    // A waiting newcomer has left.
    void withdraw(const void* key);
    // Refuses every waiting newcomer (the server stops).
    void refuseWaiting();

    void setMaxPlaces(int maxPlaces);
    void setMaxPerPeer(int maxPerPeer);
    void setGraceMs(int graceMs);
    void setMaxPerOwner(int maxPerOwner);
    void setProvenIdleMs(int idleMs);
    // Lower than kMaxWaiting, for tests and for the open-files limit.
    void setMaxWaiting(int maxWaiting);
    void setClock(Clock clock);
    // Asked before a newcomer is refused as one that has not spoken: a
    // flood's arrivals come faster than the listener hears of a client's
    // first bytes.
    void setSpokenProbe(SpokenProbe probe);

    int places() const;
    int waiting() const;
    int countOf(const QHostAddress& peer) const;

    // The line of a connection refused ("too many waiting;"), paced for
    // the address refused and with what all peers make the server write;
    // channel as Bounds::name.
    void logRefusal(const QHostAddress& peer, const char* why);
    static void logRefusal(const char* channel, const QHostAddress& peer, const char* why);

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
        qint64 sinceMs = 0;
        bool spoken = false;
    };
    // One address's newcomers in the list, by index: all of them counted,
    // those of one kind (spoken or not) chosen from.
    struct WaitingPeer
    {
        // A client opens a few connections at once: up to kClientPlaces
        // waiting weigh as one, so a client is told from a flood by what
        // was turned away, not by its few against a flood's one each.
        int weight() const { return std::max(count, kClientPlaces); }
        bool hasKind() const { return kindCount > 0; }
        bool turnedAwayLess(const WaitingPeer& other) const
        {
            return standing < other.standing || (standing == other.standing && turnedAway < other.turnedAway);
        }
        int count = 0;
        int kindCount = 0;
        std::size_t oldest = 0;
        std::size_t newest = 0;
        qint64 oldestSinceMs = 0;
        // Turned away lately past a client's few; and in all, but for
        // newcomers that have spoken.
        double standing = 0;
        double turnedAway = 0;
    };
    // A place taken, for its log line, written once the lock is released.
    struct Taken
    {
        enum Why { None, Unproven, Idle, OwnerCap, OwnerHoldsMost, PastOwnerCap } why = None;
        QHostAddress peer;
        qint64 owner = 0;
    };

    // spokenWaits: a newcomer that has spoken is the next one in.
    Room makeRoomLocked(bool spokenWaits, Taken* taken);
    template <typename Key, typename Passes, typename HolderOf>
    Place* oldestOfBusiestLocked(Passes passes, HolderOf holderOf) const;
    // Of the address holding the most such places.
    Place* takeableLocked(qint64 now, bool forSpoken) const;
    // Of the owner holding the most such places.
    Place* idleLocked(qint64 now) const;
    // A moving transfer without a session past kUnprovenTransferMs, when
    // such transfers hold every unproven place; of the address holding the
    // most.
    Place* movingUnprovenLocked(qint64 now) const;
    bool mayIdleLocked() const;
    // Of the owner holding the most proven places, past kClientPlaces; null
    // with *later set when such an owner's places are all being handled or
    // moving.
    Place* leastMovedOfBusiestOwnerLocked(qint64 now, bool* later) const;
    static bool movedBefore(const Place* place, const Place* other);
    void takeLocked(Place* place, Taken::Why why, Taken* taken);
    bool keepOwnerWithinCapLocked(const Place* charged, Taken* taken);
    bool chargeLocked(Place* place, bool proven, qint64 owner, Taken* taken);
    bool spokenWaitsLocked() const;
    // spoken: one that has spoken is the next one in.
    std::size_t nextWaitingLocked(qint64 now, bool spoken);
    std::size_t refusedWaitingLocked(qint64 now);
    std::size_t refusedOfWaitingLocked(qint64 now) const;
    // Every address waiting, with its newcomers of the kind (spoken or not)
    // marked.
    QHash<QHostAddress, WaitingPeer> waitingPeersLocked(qint64 now, bool spoken) const;
    std::deque<Newcomer>::iterator waitingOfLocked(const void* key);
    void leave(Place* place);
    void watchWaiting();
    void logTaken(const Taken& taken);
    // Each kind of line is paced on its own.
    static const char* kindOf(Taken::Why why);
    qint64 now() const;

    mutable QMutex m_mutex;
    Bounds m_bounds;
    PeerLimits m_peers;
    std::vector<Place*> m_places;
    quint64 m_serial = 0;
    // In the order they came.
    std::deque<Newcomer> m_waiting;
    int m_maxWaiting = kMaxWaiting;
    // The addresses let in (or refused) in the turn under way.
    QSet<QHostAddress> m_servedThisTurn;
    QTimer m_retry;
    QElapsedTimer m_elapsed;
    Clock m_clock;
    SpokenProbe m_spokenProbe;
};
