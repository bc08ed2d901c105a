#pragma once

#include "Transfer/openfiles.h"
#include "Transfer/peerlimits.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QObject>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <unordered_map>
#include <vector>

// Who holds a place on one channel, decided alike on the command, file and
// SOAP channels by one order of what a connection has shown (Evidence,
// least first; kOrder below is the whole of it):
//
//   Nothing   no byte yet
//   Part      part of a request
//   Answered  a whole request answered that proved nothing (a refused
//             login, a frame or request naming no live session, an empty
//             or commandless request, junk)
//   Whole     a whole request not yet answered, or being handled unproven
//   Proven    bound to a live session (a login on the command channel, an
//             opening frame naming one on the file channel; never on SOAP)
//   Underway  a transfer moving, or one whose client is to ask its next
//             part, for kNextPartGraceMs after the part before it; or a
//             proven place's request being handled
//
// Waiting newcomers rank as Nothing, Part or Whole, by a look at their
// socket that takes nothing (the channel's Probe, using its framing). One
// that has sent nothing is ranked so only once it has had kFirstBytesMs
// from its connection (counted from when the system made it, not from its
// accept): a client's request follows its connection by that much at most,
// and until then the newcomer is not ranked at all, neither refused as
// silent nor the reason a higher one is refused. A whole request waits in
// the turn of its address, or of what the channel's TurnProbe reads in it (a
// login's account), so that one account's logins from a flood of addresses
// take one turn, as one address's requests do. What must go is taken from
// the lowest rank present: past the list's size, the waiting newcomer of the
// lowest rank, of the turn (address or account) with the most of that rank
// waiting (a client's few counting as one), then the one that has waited
// longest without showing more, but one of Part or Whole only while none
// waits unranked (it may yet show less), and a whole request only of a turn
// with more than one waiting (a turn's only one goes only to meet a lowered
// limit); when none may go, the list holds the arrival past its size and
// the listener leaves the next ones in the system's queue (arrivalsWait)
// until one may. A place for the best newcomer waiting (highest rank, then
// by turns over addresses and accounts), only one whose row lets a
// newcomer of that rank take it, lowest rank first, of the address holding
// the most, then the one held longest without showing more. An unproven
// place is closed only for a newcomer that has shown more than it (but an
// update download past its minutes; a user's place goes by the owners'
// rules below); a waiting newcomer is refused only past the list's size,
// the lowest waiting, for a newcomer that has shown as much or more, never
// less. So a newcomer whose request came with its connection is never
// refused while one below it waits, nor taken before its thread has read
// it; and a user's place never goes to a newcomer that has sent nothing.
//
// A proven place is taken only when no unproven one may be, the unproven
// ones within their share, and never while its transfer moves: first one
// idle for provenIdleMs (when set), of the owner holding the most such; then,
// of the owner holding the most past kClientPlaces, the one that moved least
// recently. A user's fresh transfer (its request come, its bytes not yet
// moving) is not taken while an unproven place below it is still within its
// guard: the newcomer waits the moment until that one may go. A transfer
// without a session (a client's update download) is never taken while it
// moves or waits for its next part, until it has had the minutes an update
// takes and such transfers hold every unproven place.
//
// A place is charged to its owner (a user) once a request of it names a
// live session of his. An owner holds at most maxPerOwner places, those gone
// while their work goes on included: past it, his place silent the longest
// goes; one being handled, or gone, is never closed, and when each of his
// others is so, the place just charged is refused instead.
//
// Bounds lowered while places and newcomers are held (a lower open-files
// limit fitted again) are met at once as the order has it: the places past
// the count are let go, the lowest rank first, within a rank the address
// (or, from Proven up, the owner) holding the most, then the one held
// longest without showing more; the waiting past the list are refused as
// past its size, a turn's only whole request too, until the list fits, so
// that what is open fits the limit and every event loop can wait again.
//
// A connection that has gone while its work runs gives its place back at
// once, but stays counted for its address (and its owner) until the work
// is done. Places are told of their connection from its own thread; the
// decisions are made under one lock, mostly on the listener's thread, each
// in time logarithmic in the number waiting.
class Admission : public QObject
{
    Q_OBJECT

public:
    // What a connection has shown, least first.
    enum class Evidence { Nothing, Part, Answered, Whole, Proven, Underway };

    // When a place of a rank may be taken for a newcomer.
    enum class Guard {
        Never,
        // Once it has been kSilentMs in its place: a client's first bytes
        // follow its connection within a round trip.
        Silent,
        // Once past its grace, silent for kStallMs or sending less than
        // kModestBytesPerSecond carries since its entry less kStallMs: the
        // rate spares only a first request still arriving.
        Stalled,
        // At once.
        AtOnce,
        // By the owners' rules (idle, or held past a client's few), when no
        // unproven place may be taken.
        Owner,
    };
    struct Row
    {
        Evidence rank;
        // The least a newcomer must have shown to take such a place;
        // Underway: none may.
        Evidence takenBy;
        Guard guard;
    };
    // The order, one row per rank. A proven place whose request is still
    // unanswered (a user's fresh transfer whose bytes have not begun to
    // move) is taken by a whole request only, and only once no place of a
    // lower rank such a newcomer may take is still within its guard (its
    // second, or its grace): cut, the transfer is lost, where the wait costs
    // the newcomer two seconds at most. An unproven transfer past
    // kUnprovenTransferMs is taken as a proven place is once such transfers
    // hold every unproven place.
    static constexpr Row kOrder[] = {
        {Evidence::Nothing, Evidence::Part, Guard::Silent},
        {Evidence::Part, Evidence::Whole, Guard::Stalled},
        {Evidence::Answered, Evidence::Whole, Guard::AtOnce},
        {Evidence::Whole, Evidence::Underway, Guard::Never},
        {Evidence::Proven, Evidence::Part, Guard::Owner},
        {Evidence::Underway, Evidence::Underway, Guard::Never},
    };
    static constexpr const Row& rowOf(Evidence rank) { return kOrder[int(rank)]; }

    static constexpr int kShareOf = 4;
    // A client sends its first bytes as soon as it has connected.
    static constexpr int kGraceMs = 2000;
    // What an unproven peer sends (a login, an opening frame, an HTTP
    // request) comes whole within moments.
    static constexpr int kStallMs = 2000;
    static constexpr qint64 kModestBytesPerSecond = 64 * 1024;
    static constexpr int kSilentMs = 1000;
    // A client sends its request with its connection: its first bytes come
    // within this of the connection being made, however loaded the client's
    // machine. A waiting newcomer is not ranked as silent before then.
    static constexpr int kFirstBytesMs = 250;
    // A transfer moving less than this (a 32 kbit/s line carries more) has
    // all but stopped; one moving more is never taken for a newcomer.
    static constexpr qint64 kTrickleBytesPerSecond = 4 * 1024;
    // A client asks its transfer's next part once it has the one before,
    // or after a pause of its own (it opens its file first, a slow link
    // brings the part's last bytes): within two seconds, this with room to
    // spare. Counted from each part, so a client that stops or trickles
    // has it once for each part that has left the server.
    static constexpr int kNextPartGraceMs = 5000;
    // How long a moving transfer without a session (an update download) is
    // never taken; past it, only when such transfers hold every unproven
    // place. A client's update comes in minutes even over a slow line.
    static constexpr qint64 kUnprovenTransferMs = 10 * 60 * 1000;
    // A newcomer that has sent nothing holds only its socket: a list this
    // long lets each have its kFirstBytesMs with thousands of new
    // connections a second before arrivals wait in the system's queue.
    static constexpr int kMaxWaiting = 4096;
    // How often waiting newcomers look again as the places age.
    static constexpr int kRetryMs = 100;
    // What one client holds at once on a channel (a few transfers, a
    // command connection or two).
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
        // Its transfer has sent a part and its client is to ask the next (a
        // download's next chunk, an upload's after the go-ahead): true
        // starts the grace again from now; false, no part is awaited.
        void awaitNextPart(bool awaiting);
        // A whole request of it has come and is not answered yet. A proven
        // place's request is answered by its transfer once that moves.
        void requestCame();
        // Its whole request has been answered; unless the place is proven,
        // that proved nothing (not a login that succeeded, not an opening
        // frame naming a live session).
        void requestAnswered();
        // Its connection has gone while its work goes on.
        void leaveWithWork();
        bool isTaken() const;
        QHostAddress peer() const { return m_peer; }

    private:
        friend class Admission;
        Place(Admission* admission, const QHostAddress& peer, quint64 serial, qint64 enteredMs, Evidence shown,
              int descriptors);

        bool holdsPlace() const { return !m_taken && !m_gone; }
        // Counted for its owner's cap: held, or gone while its work goes on.
        bool chargedTo(qint64 owner) const { return owner != 0 && m_owner == owner && !m_taken; }
        Evidence evidence(qint64 now) const;
        // Whether its row's guard has passed.
        bool guardPassed(qint64 now, int graceMs) const;
        // Whether its row's guard is timed and its time has yet to come: it
        // may be taken within a second or two.
        bool withinGuard(qint64 now, int graceMs) const;
        // The least a newcomer must have shown to take it, its guard passed;
        // lowerComing: a place of a lower rank is still within its guard.
        Evidence takenBy(qint64 now, bool lowerComing) const;
        bool idle(qint64 now, int idleMs) const;
        bool moving(qint64 now) const;
        // Moving, or within its grace for its next part.
        bool underway(qint64 now) const;
        // It has shown more than before.
        void showedMore(qint64 now);

        Admission* m_admission;
        // Its socket's, and its thread's where it has one, until it is gone.
        OpenFiles::Held m_descriptors;
        // As PeerLimits counts it.
        QHostAddress m_peer;
        quint64 m_serial;
        qint64 m_enteredMs;
        // When it last showed more: between places of a rank, the one that
        // has held its place longest without it goes first.
        qint64 m_shownMs;
        Take m_take;
        bool m_proven = false;
        qint64 m_owner = 0;
        bool m_busy = false;
        bool m_taken = false;
        bool m_gone = false;
        // Part of a request came with its connection, read by its thread
        // since or not.
        bool m_spoke = false;
        bool m_pending = false;
        bool m_answered = false;
        // Since its entry.
        qint64 m_traffic = 0;
        qint64 m_lastTrafficMs;
        // A transfer's bytes in the clock's second under way (its number)
        // and in the one before it.
        qint64 m_transferSecond = -1;
        qint64 m_transferThisSecond = 0;
        qint64 m_transferSecondBefore = 0;
        bool m_awaitingPart = false;
        qint64 m_partSentMs = 0;
    };

    // Called on the listener's thread once a waiting newcomer has its place.
    using Enter = std::function<void(std::shared_ptr<Place>)>;
    // Closes a newcomer that gets no place (its line is written already).
    using Refuse = std::function<void()>;
    // Milliseconds of a steady clock.
    using Clock = std::function<qint64()>;
    // What a waiting newcomer has sent so far (Nothing, Part or Whole), by
    // a look at its socket that takes nothing; asked with the lock held, on
    // the listener's thread.
    using Probe = std::function<Evidence(const void* key)>;
    // What a waiting newcomer's whole request takes its turn by instead of
    // its address (a login: its account, turnOf its name), or a null
    // address; asked likewise, once the newcomer has shown it.
    using TurnProbe = std::function<QHostAddress(const void* key)>;
    // The turn of a name: an address that no peer has.
    static QHostAddress turnOf(const QByteArray& name);

    explicit Admission(const Bounds& bounds, QObject* parent = nullptr);
    // Places must not outlive it; waiting newcomers are refused.
    ~Admission() override;

    // A newcomer, known by key until it enters; the probe tells what it
    // has sent. A peer at its maximum (its waiting newcomers counted) is
    // refused at once; the others wait their turn. True when it waits still
    // (neither let in nor refused). crowded: what the newcomer holds leaves
    // too little of something all waiting share (descriptors), so one
    // waiting newcomer, the lowest by the order (it may be this one), is
    // refused with that reason, unless none may go yet, as past the list's
    // size. connectedMs: how
    // long its connection had been made when it was offered (it may have
    // waited in the system's queue).
    bool offer(const QHostAddress& peer, const void* key, Enter enter, Refuse refuse,
               const char* crowded = nullptr, qint64 connectedMs = 0);
    // A waiting newcomer's socket has news: what it has sent now (Nothing
    // when it waits no more).
    Evidence look(const void* key);
    // A waiting newcomer has left.
    void withdraw(const void* key);
    // A waiting newcomer is refused for why (a line's words, as "too many
    // waiting;"): the line is written and its Refuse called.
    void refuse(const void* key, const char* why);
    // Refuses every waiting newcomer (the server stops).
    void refuseWaiting();
    // Whether the listener leaves arrivals in the system's queue: there is
    // no room for another (the list at its size, or no descriptor for one
    // more), and no waiting newcomer may be refused for it: none waits,
    // every one has shown a whole request, or some are not ranked yet and
    // none is ranked silent. An arrival not yet taken can have shown no more than they
    // have, and there it holds no descriptor, so it waits its turn there
    // (the system keeps them in order) instead of costing one of them its
    // place, or being refused itself. When this has said so,
    // arrivalsMayCome() follows once a waiting newcomer has gone (let in,
    // withdrawn or refused), the list has grown or descriptors have come
    // back; the listener also looks again shortly, as descriptors another
    // channel frees make room too.
    bool arrivalsWait();

    // Lowered below the places held, those past it are let go at once, the
    // lowest first (Place's Take); called on the admission's thread.
    void setMaxPlaces(int maxPlaces);
    void setMaxPerPeer(int maxPerPeer);
    void setGraceMs(int graceMs);
    void setMaxPerOwner(int maxPerOwner);
    void setProvenIdleMs(int idleMs);
    // Lower than kMaxWaiting, for tests and for the open-files limit.
    // Lowered below the newcomers waiting, those past it are refused at
    // once, the lowest first, as an arrival past the list would refuse them,
    // a turn's only whole request too (what is open must fit the lower
    // limit), and so are those ranked later until the list fits; called on
    // the admission's thread.
    void setMaxWaiting(int maxWaiting);
    // The descriptors a place holds (OpenFiles), counted from its entry to
    // its end; a waiting newcomer holds OpenFiles::kWaiting.
    void setDescriptorsPerPlace(int descriptors);
    void setClock(Clock clock);
    void setProbe(Probe probe);
    void setTurnProbe(TurnProbe probe);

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

signals:
    // Posted to the admission's thread, never emitted with its lock held.
    void arrivalsMayCome();
    // A waiting newcomer has shown a whole request: arrivalsWait() may say
    // so now, before the listener's next arrival asks.
    void mayHoldArrivals();

private slots:
    // Descriptors have come back (OpenFiles::returns()).
    void descriptorsReturned();

private:
    // NoFiles: none for want of descriptors.
    enum class Room { Made, Later, None, NoFiles };
    struct Newcomer;
    struct AddressHash
    {
        std::size_t operator()(const QHostAddress& address) const { return qHash(address); }
    };
    // One address's newcomers of one rank, oldest first.
    struct AddressWaiting
    {
        // A client opens a few at once: up to kClientPlaces weigh as one.
        int weight() const { return std::max(int(newcomers.size()), kClientPlaces); }
        std::list<Newcomer*> newcomers;
        // Its turn is in the rank's ring (it may have none left by then).
        bool inRing = false;
    };
    // Refused first: the heaviest address; of as heavy, one whose whole
    // requests are more than one before one with its only one (spared),
    // then the oldest.
    using RefusalKey = std::tuple<int, bool, quint64, AddressWaiting*>;
    // The newcomers of one rank, or those not ranked yet.
    struct RankWaiting
    {
        std::unordered_map<QHostAddress, AddressWaiting, AddressHash> addresses;
        // The addresses in turn to be let in, each once.
        std::deque<QHostAddress> ring;
        std::set<RefusalKey> refusal;
        int count = 0;
        // Addresses with newcomers of the rank.
        int nonEmpty = 0;
    };
    struct Newcomer
    {
        QHostAddress peer;
        // Whose turn it waits in: its address, or what the turn probe read.
        QHostAddress turn;
        const void* key = nullptr;
        Enter enter;
        Refuse refuse;
        // Its socket, until it enters or goes.
        OpenFiles::Held descriptors{OpenFiles::kWaiting};
        Evidence rank = Evidence::Nothing;
        // It has sent nothing and its kFirstBytesMs have not passed (until
        // rankedAt): it is not ranked yet.
        bool unranked = false;
        qint64 rankedAt = 0;
        std::multimap<qint64, Newcomer*>::iterator inUnranked;
        // Raised each time it shows more, to order those of a rank.
        quint64 since = 0;
        AddressWaiting* address = nullptr;
        std::list<Newcomer*>::iterator inAddress;
    };
    // A place taken, for its log line, written once the lock is released.
    struct Taken
    {
        enum Why { None, Unproven, Idle, OwnerCap, OwnerHoldsMost, PastOwnerCap, Lowered } why = None;
        QHostAddress peer;
        qint64 owner = 0;
    };

    // The lists of waiting newcomers, lowest first: those not ranked yet
    // are let in after the ranked ones that have shown something, before
    // the silent ones; they are never refused.
    enum Bucket { kSilent, kUnranked, kPart, kWhole, kBuckets };
    static Bucket bucketOf(Evidence rank, bool unranked);
    RankWaiting& waitingOf(const Newcomer* newcomer) { return m_ranks[bucketOf(newcomer->rank, newcomer->unranked)]; }
    void addWaitingLocked(Newcomer* newcomer, Evidence rank, bool unranked);
    void removeWaitingLocked(Newcomer* newcomer);
    // Looks at the newcomer's socket again: its rank rises with what it has
    // sent (never lower than before), and one unranked is ranked once its
    // kFirstBytesMs have passed. True when it has moved to another list.
    bool probeLocked(Newcomer* newcomer);
    // Ranks those whose kFirstBytesMs have passed.
    void rankDueLocked();
    Newcomer* bestWaitingLocked();
    std::unique_ptr<Newcomer> takeTurnLocked(Newcomer* newcomer);
    static RefusalKey refusalKeyOf(AddressWaiting& address, Bucket bucket);
    // The one to refuse past the list's size, or for want of descriptors;
    // null when none may go yet (only newcomers not ranked, or ranked above
    // silent while some are not ranked yet), or when only whole requests
    // wait, each the only one of its turn, unless a lowered list is being
    // met (m_fitting).
    Newcomer* refusedWaitingLocked();
    std::unique_ptr<Newcomer> takeWaitingLocked(const void* key);
    // For want of descriptors: the lowest waiting (a whole request only
    // for the newcomer of key, whole too and waiting still); none while
    // none may go.
    void refuseOneFor(const void* key, const char* why);
    // Refuses the lowest waiting while the list is past its size and one
    // may go.
    void refusePastList();
    // A listener told to leave its arrivals may take them again.
    void arrivalsMayComeLocked();
    void compactRingLocked(RankWaiting& rank);

    Room makeRoomLocked(Evidence shown, Taken* taken);
    // The place to let go first when places must go whatever they have
    // shown: of the lowest rank held.
    Place* lowestHeldLocked(qint64 now) const;
    Room enterLocked(bool shortOfFiles, qint64 at, Evidence shown);
    void takeAheadLocked(qint64 at, Evidence shown);
    template <typename Key, typename Passes, typename HolderOf>
    Place* heldLongestOfBusiestLocked(Passes passes, HolderOf holderOf) const;
    // An unproven place a newcomer that has shown so much may take, from
    // the lowest rank.
    Place* unprovenLocked(qint64 now, Evidence shown) const;
    // A moving transfer without a session past kUnprovenTransferMs, when
    // such transfers hold every unproven place; of the address holding the
    // most.
    Place* movingUnprovenLocked(qint64 now) const;
    bool mayIdleLocked() const;
    // An unproven place below a whole request is within its guard: a
    // user's fresh transfer is left to him meanwhile.
    bool lowerComingLocked(qint64 now) const;
    // Of the owner holding the most such places.
    Place* idleLocked(qint64 now, Evidence shown, bool lowerComing) const;
    // Of the owner holding the most proven places, past kClientPlaces; null
    // with *later set when such an owner's places are all being handled,
    // moving or spared.
    Place* leastMovedOfBusiestOwnerLocked(qint64 now, Evidence shown, bool lowerComing, bool* later) const;
    static bool movedBefore(const Place* place, const Place* other);
    void takeLocked(Place* place, Taken::Why why, Taken* taken);
    bool keepOwnerWithinCapLocked(const Place* charged, Taken* taken);
    bool chargeLocked(Place* place, bool proven, qint64 owner, Taken* taken);
    void leave(Place* place);
    // Places have changed: the next admission looks at them again.
    void placesChangedLocked() { ++m_placesVersion; }
    void watchWaiting();
    void logTaken(const Taken& taken);
    // Each kind of line is paced on its own.
    static const char* kindOf(Taken::Why why);
    qint64 now() const;

    mutable QMutex m_mutex;
    Bounds m_bounds;
    PeerLimits m_peers;
    std::vector<Place*> m_places;
    // Places taken ahead for newcomers waiting (takeAheadLocked), to be
    // logged outside the lock.
    std::vector<Taken> m_takenAhead;
    quint64 m_serial = 0;
    std::unordered_map<const void*, std::unique_ptr<Newcomer>> m_waiting;
    // By Bucket.
    std::array<RankWaiting, kBuckets> m_ranks;
    // The unranked newcomers by when their kFirstBytesMs end.
    std::multimap<qint64, Newcomer*> m_unranked;
    quint64 m_since = 0;
    int m_maxWaiting = kMaxWaiting;
    // The list was lowered below the newcomers waiting and is past its
    // size still: what is open must fit the lower limit, so a turn's only
    // whole request may go too.
    bool m_fitting = false;
    // arrivalsWait() has said so since the list last shrank or grew.
    bool m_arrivalsHeld = false;
    int m_descriptorsPerPlace = OpenFiles::kSocket;
    // What the last look at the places found no room for, until they change
    // or age: a flood's arrivals do not each look at every place.
    quint64 m_placesVersion = 0;
    quint64 m_noRoomVersion = ~quint64(0);
    Evidence m_noRoomFor = Evidence::Nothing;
    qint64 m_noRoomAtMs = 0;
    QTimer m_retry;
    QElapsedTimer m_elapsed;
    Clock m_clock;
    Probe m_probe;
    TurnProbe m_turnProbe;
};
