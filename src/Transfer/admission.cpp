#include "admission.h"

#include "logging.h"
#include "pacedoutput.h"

#include <QHash>
#include <QMutexLocker>

#include <algorithm>

Admission::Place::Place(Admission* admission, const QHostAddress& peer, quint64 serial, qint64 enteredMs)
    : m_admission(admission)
    , m_peer(peer)
    , m_serial(serial)
    , m_enteredMs(enteredMs)
    , m_lastTrafficMs(enteredMs)
{
}

Admission::Place::~Place()
{
    m_admission->leave(this);
}

void Admission::Place::setTake(Take take)
{
    QMutexLocker locker(&m_admission->m_mutex);
    m_take = std::move(take);
}

// One owner's places beyond its cap go as it proves another: a client whose
// connections died without a word (a machine gone off the network) would
// otherwise be locked out until those are found dead.
bool Admission::Place::setProven(bool proven, qint64 owner)
{
    Taken taken;
    bool kept = true;
    {
        QMutexLocker locker(&m_admission->m_mutex);
        kept = m_admission->chargeLocked(this, proven, proven ? owner : 0, &taken);
        if (!kept)
            m_admission->chargeLocked(this, false, 0, &taken);
    }
    m_admission->logTaken(taken);
    return kept;
}

// A request naming a session proves nothing of its connection (only a login
// does), but its work is that user's: charged to him, it holds a place of his
// cap for as long as it is there.
bool Admission::Place::chargeTo(qint64 owner)
{
    Taken taken;
    bool kept = true;
    {
        QMutexLocker locker(&m_admission->m_mutex);
        if (owner == 0 || owner == m_owner)
            return true;
        const qint64 before = m_owner;
        kept = m_admission->chargeLocked(this, m_proven, owner, &taken);
        if (!kept)
            m_owner = before;
    }
    m_admission->logTaken(taken);
    return kept;
}

void Admission::Place::setBusy(bool busy)
{
    QMutexLocker locker(&m_admission->m_mutex);
    m_busy = busy;
}

void Admission::Place::traffic(qint64 bytes)
{
    if (bytes <= 0)
        return;
    const qint64 now = m_admission->now();
    QMutexLocker locker(&m_admission->m_mutex);
    m_traffic += bytes;
    m_lastTrafficMs = now;
}

void Admission::Place::transferred(qint64 bytes)
{
    if (bytes <= 0)
        return;
    const qint64 now = m_admission->now();
    const qint64 second = now / 1000;
    QMutexLocker locker(&m_admission->m_mutex);
    m_traffic += bytes;
    m_lastTrafficMs = now;
    if (second != m_transferSecond) {
        m_transferSecondBefore = second == m_transferSecond + 1 ? m_transferThisSecond : 0;
        m_transferThisSecond = 0;
        m_transferSecond = second;
    }
    m_transferThisSecond += bytes;
}

void Admission::Place::leaveWithWork()
{
    QMutexLocker locker(&m_admission->m_mutex);
    if (m_gone)
        return;
    m_gone = true;
    if (!m_admission->m_waiting.empty())
        QMetaObject::invokeMethod(m_admission, &Admission::admitWaiting, Qt::QueuedConnection);
}

bool Admission::Place::isTaken() const
{
    QMutexLocker locker(&m_admission->m_mutex);
    return m_taken;
}

void Admission::Place::wholeRequestSeen()
{
    QMutexLocker locker(&m_admission->m_mutex);
    m_wholeRequest = true;
}

// Timed from its entry, never from its latest request: a peer that sends
// an empty request and a byte or two every fraction of a second, so that it is
// never silent and never holds a stalled request, falls behind the line
// about kStallMs after its entry; a client sending at a modest rate is always
// ahead of it. The rate spares only a first request still arriving: once a
// whole one has come and proved nothing, what follows, at any rate, is no
// login on its way. A transfer is what its bytes are, not a request: an
// update download that moves keeps its place.
bool Admission::Place::takeable(qint64 now, int graceMs, bool forSpoken) const
{
    const qint64 age = now - m_enteredMs;
    if (m_proven || m_busy || !holdsPlace() || moving(now))
        return false;
    if (age < graceMs)
        return forSpoken && m_traffic == 0 && age >= kSilentMs;
    if (m_traffic == 0 || m_wholeRequest || now - m_lastTrafficMs >= kStallMs)
        return true;
    const qint64 late = age - kStallMs;
    return late > 0 && m_traffic < late * kModestBytesPerSecond / 1000;
}

bool Admission::Place::idle(qint64 now, int idleMs) const
{
    return m_proven && !m_busy && holdsPlace() && now - m_lastTrafficMs >= idleMs && !moving(now);
}

// What it moved in the second under way and the one before it: a second or
// two, so a transfer never looks stopped for a moment's pause, and one that
// stops is seen so within two seconds.
bool Admission::Place::moving(qint64 now) const
{
    const qint64 second = now / 1000;
    qint64 recent = 0;
    if (second == m_transferSecond)
        recent = m_transferThisSecond + m_transferSecondBefore;
    else if (second == m_transferSecond + 1)
        recent = m_transferThisSecond;
    return recent >= kTrickleBytesPerSecond;
}

Admission::Bounds Admission::bounds(const char* name, const char* unproven, int maxPlaces, int maxPerPeer,
                                    int provingWaitMs)
{
    Bounds bounds;
    bounds.name = name;
    bounds.unproven = unproven;
    bounds.maxPlaces = maxPlaces;
    bounds.maxPerPeer = maxPerPeer;
    bounds.graceMs = qMin(kGraceMs, provingWaitMs / 2);
    return bounds;
}

Admission::Admission(const Bounds& bounds, QObject* parent)
    : QObject(parent)
    , m_bounds(bounds)
    , m_peers(bounds.maxPerPeer)
{
    m_elapsed.start();
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &Admission::admitWaiting);
}

Admission::~Admission()
{
    refuseWaiting();
    Q_ASSERT(m_places.empty());
}

qint64 Admission::now() const
{
    return m_clock ? m_clock() : m_elapsed.elapsed();
}

void Admission::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

void Admission::setSpokenProbe(SpokenProbe probe)
{
    QMutexLocker locker(&m_mutex);
    m_spokenProbe = std::move(probe);
}

void Admission::setMaxPlaces(int maxPlaces)
{
    QMutexLocker locker(&m_mutex);
    m_bounds.maxPlaces = maxPlaces;
}

void Admission::setMaxPerPeer(int maxPerPeer)
{
    QMutexLocker locker(&m_mutex);
    m_bounds.maxPerPeer = maxPerPeer;
    m_peers.setMaxPerPeer(maxPerPeer);
}

void Admission::setGraceMs(int graceMs)
{
    QMutexLocker locker(&m_mutex);
    m_bounds.graceMs = graceMs;
}

void Admission::setMaxPerOwner(int maxPerOwner)
{
    QMutexLocker locker(&m_mutex);
    m_bounds.maxPerOwner = maxPerOwner;
}

void Admission::setProvenIdleMs(int idleMs)
{
    QMutexLocker locker(&m_mutex);
    m_bounds.provenIdleMs = idleMs;
}

void Admission::setMaxWaiting(int maxWaiting)
{
    QMutexLocker locker(&m_mutex);
    m_maxWaiting = maxWaiting;
}

int Admission::places() const
{
    QMutexLocker locker(&m_mutex);
    return int(std::count_if(m_places.begin(), m_places.end(), [](const Place* place) { return place->holdsPlace(); }));
}

int Admission::waiting() const
{
    QMutexLocker locker(&m_mutex);
    return int(m_waiting.size());
}

int Admission::countOf(const QHostAddress& peer) const
{
    QMutexLocker locker(&m_mutex);
    return m_peers.count(peer);
}

// A flood refills the list as fast as it is emptied, and a newcomer from a
// quiet address must still find its turn in it: past the list's size, one
// of the address with the most waiting is refused (refusedWaitingLocked).
bool Admission::offer(const QHostAddress& peer, const void* key, Enter enter, Refuse refuse, bool spoken)
{
    const QHostAddress counted = PeerLimits::key(peer);
    const qint64 at = now();
    Newcomer dropped;
    {
        QMutexLocker locker(&m_mutex);
        if (m_peers.tryAdd(counted)) {
            m_waiting.push_back({counted, key, std::move(enter), std::move(refuse), at, spoken});
            refuse = Refuse();
        } else {
            m_peers.turnedAway(counted, at);
        }
        if (!refuse && int(m_waiting.size()) > m_maxWaiting) {
            const auto refused = m_waiting.begin() + std::ptrdiff_t(refusedWaitingLocked(at));
            dropped = std::move(*refused);
            m_waiting.erase(refused);
            m_peers.remove(dropped.peer);
            m_peers.turnedAway(dropped.peer, at);
        }
    }
    if (refuse) {
        // A peer past its share closes nobody else's connection to get in.
        logRefusal(counted, "too many from one address;");
        refuse();
        return false;
    }
    if (dropped.refuse) {
        logRefusal(dropped.peer, "too many waiting;");
        dropped.refuse();
    }
    admitWaiting();
    QMutexLocker locker(&m_mutex);
    return waitingOfLocked(key) != m_waiting.end();
}

// It may now take a place that a newcomer still silent may not.
void Admission::spoke(const void* key)
{
    {
        QMutexLocker locker(&m_mutex);
        const auto newcomer = waitingOfLocked(key);
        if (newcomer == m_waiting.end() || newcomer->spoken)
            return;
        newcomer->spoken = true;
    }
    admitWaiting();
}

// One that has not spoken, while there is such a one: a client speaks at
// once. Of the address with the most waiting (a client's few count as one);
// between addresses with as many, the one turned away the most lately past
// a client's few, then the one whose newcomer has been silent the longest,
// then the one turned away the most lately, then the one whose newest came
// last; that address's newest of them. When every address of a
// flood has one waiting, they all tie with a newcomer from a quiet address:
// the newcomer just come (the list's last) is spared while its address has
// nothing else waiting, and those come before it go before it, so a client
// has spoken long before its turn to be refused comes, however often the
// flood reopens. One whose bytes have come unheard yet is found so before
// it is refused.
std::size_t Admission::refusedWaitingLocked(qint64 now)
{
    for (;;) {
        const std::size_t refused = refusedOfWaitingLocked(now);
        Newcomer& newcomer = m_waiting[refused];
        if (newcomer.spoken || !m_spokenProbe || !m_spokenProbe(newcomer.key))
            return refused;
        newcomer.spoken = true;
    }
}

std::size_t Admission::refusedOfWaitingLocked(qint64 now) const
{
    const std::size_t last = m_waiting.size() - 1;
    const QHostAddress& lastPeer = m_waiting[last].peer;
    for (const bool spoken : {false, true}) {
        const QHash<QHostAddress, WaitingPeer> peers = waitingPeersLocked(now, spoken);
        const bool spareLast = peers.value(lastPeer).count == 1;
        const auto before = [spoken](const WaitingPeer& one, const WaitingPeer& other) {
            if (one.weight() != other.weight())
                return one.weight() > other.weight();
            if (one.standing != other.standing)
                return one.standing > other.standing;
            if (!spoken && one.oldestSinceMs != other.oldestSinceMs)
                return one.oldestSinceMs < other.oldestSinceMs;
            if (one.turnedAway != other.turnedAway)
                return one.turnedAway > other.turnedAway;
            return one.newest > other.newest;
        };
        const WaitingPeer* refused = nullptr;
        for (auto it = peers.cbegin(); it != peers.cend(); ++it) {
            if (!it->hasKind() || (spareLast && it.key() == lastPeer))
                continue;
            if (!refused || before(it.value(), *refused))
                refused = &it.value();
        }
        if (refused)
            return refused->newest;
    }
    return last;
}

std::deque<Admission::Newcomer>::iterator Admission::waitingOfLocked(const void* key)
{
    return std::find_if(m_waiting.begin(), m_waiting.end(),
                        [key](const Newcomer& waiting) { return waiting.key == key; });
}

void Admission::withdraw(const void* key)
{
    {
        QMutexLocker locker(&m_mutex);
        const auto newcomer = waitingOfLocked(key);
        if (newcomer == m_waiting.end())
            return;
        m_peers.remove(newcomer->peer);
        m_waiting.erase(newcomer);
    }
    watchWaiting();
}

void Admission::refuseWaiting()
{
    std::deque<Newcomer> refused;
    {
        QMutexLocker locker(&m_mutex);
        refused.swap(m_waiting);
        m_servedThisTurn.clear();
        for (const Newcomer& newcomer : refused)
            m_peers.remove(newcomer.peer);
    }
    for (Newcomer& newcomer : refused)
        newcomer.refuse();
    watchWaiting();
}

void Admission::admitWaiting()
{
    for (;;) {
        Newcomer next;
        std::shared_ptr<Place> place;
        Taken taken;
        {
            QMutexLocker locker(&m_mutex);
            if (m_waiting.empty()) {
                m_servedThisTurn.clear();
                break;
            }
            const bool spokenWaits = spokenWaitsLocked();
            const Room room = makeRoomLocked(spokenWaits, &taken);
            if (room == Room::Later)
                break;
            const qint64 at = now();
            const auto chosen = m_waiting.begin() + std::ptrdiff_t(nextWaitingLocked(at, spokenWaits));
            next = std::move(*chosen);
            m_waiting.erase(chosen);
            if (room == Room::Made) {
                place.reset(new Place(this, next.peer, ++m_serial, at));
                m_places.push_back(place.get());
            } else {
                m_peers.remove(next.peer);
                m_peers.turnedAway(next.peer, at);
            }
        }
        logTaken(taken);
        if (place) {
            next.enter(std::move(place));
        } else {
            logRefusal(next.peer, "too many at once;");
            next.refuse();
        }
    }
    watchWaiting();
}

bool Admission::spokenWaitsLocked() const
{
    return std::any_of(m_waiting.begin(), m_waiting.end(), [](const Newcomer& waiting) { return waiting.spoken; });
}

// Newcomers that have spoken first, while there are any. Turns over the
// addresses that have such newcomers waiting: each address once a turn, the
// one with the fewest waiting first (between as many, the one turned away
// the least lately), its oldest such newcomer. A flood from many addresses
// then delays a quiet address's newcomer by one turn at most, and usually
// not at all. An address with no more than a client's few waiting that has
// been turned away less lately than the next in turn goes before it, even
// when let in this turn already: a flood of addresses with one connection
// each makes turns seconds long, and a client that comes again would
// otherwise wait for every address of the flood.
std::size_t Admission::nextWaitingLocked(qint64 now, bool spoken)
{
    const QHash<QHostAddress, WaitingPeer> peers = waitingPeersLocked(now, spoken);
    const auto unserved = [this, &peers] {
        for (auto it = peers.cbegin(); it != peers.cend(); ++it) {
            if (it->hasKind() && !m_servedThisTurn.contains(it.key()))
                return true;
        }
        return false;
    };
    if (!unserved())
        m_servedThisTurn.clear();
    const auto before = [](const WaitingPeer& one, const WaitingPeer* other) {
        if (!other)
            return true;
        if (one.weight() != other->weight())
            return one.weight() < other->weight();
        if (one.turnedAwayLess(*other) != other->turnedAwayLess(one))
            return one.turnedAwayLess(*other);
        return one.oldest < other->oldest;
    };
    const QHostAddress* chosen = nullptr;
    const WaitingPeer* chosenWaiting = nullptr;
    const QHostAddress* quiet = nullptr;
    const WaitingPeer* quietWaiting = nullptr;
    for (auto it = peers.cbegin(); it != peers.cend(); ++it) {
        if (!it->hasKind())
            continue;
        if (it->count <= kClientPlaces && before(it.value(), quietWaiting)) {
            quiet = &it.key();
            quietWaiting = &it.value();
        }
        if (!m_servedThisTurn.contains(it.key()) && before(it.value(), chosenWaiting)) {
            chosen = &it.key();
            chosenWaiting = &it.value();
        }
    }
    if (quiet && quietWaiting->turnedAwayLess(*chosenWaiting)) {
        chosen = quiet;
        chosenWaiting = quietWaiting;
    }
    m_servedThisTurn.insert(*chosen);
    return chosenWaiting->oldest;
}

// A client turned away once or twice (its few connections refused at
// once) has done nothing a flood does: only what is turned away past that
// ranks an address behind addresses never seen. Between newcomers that have
// not spoken, the rest still tells apart addresses that have as many
// waiting, silent as long.
QHash<QHostAddress, Admission::WaitingPeer> Admission::waitingPeersLocked(qint64 now, bool spoken) const
{
    QHash<QHostAddress, WaitingPeer> peers;
    for (std::size_t i = 0; i < m_waiting.size(); ++i) {
        const Newcomer& newcomer = m_waiting[i];
        WaitingPeer& peer = peers[newcomer.peer];
        if (peer.count++ == 0) {
            const double turnedAway = m_peers.recentlyTurnedAway(newcomer.peer, now);
            peer.standing = qMax(0.0, turnedAway - kClientPlaces);
            peer.turnedAway = spoken ? peer.standing : turnedAway;
        }
        if (newcomer.spoken != spoken)
            continue;
        if (peer.kindCount++ == 0) {
            peer.oldest = i;
            peer.oldestSinceMs = newcomer.sinceMs;
        }
        peer.newest = i;
    }
    return peers;
}

// Unproven places hold their share, or every place is held: the newcomer
// takes one that may be taken, an unproven one first. Later while places
// may yet become takeable (unproven ones have had no time yet or are still
// sending or moving, proven ones may fall idle or stop); None when none can.
Admission::Room Admission::makeRoomLocked(bool spokenWaits, Taken* taken)
{
    int held = 0;
    int unproven = 0;
    for (const Place* place : m_places) {
        if (!place->holdsPlace())
            continue;
        ++held;
        unproven += place->m_proven ? 0 : 1;
    }
    const int unprovenCap = qMax(1, m_bounds.maxPlaces * m_bounds.unprovenShare / kShareOf);
    if (held < m_bounds.maxPlaces && unproven < unprovenCap)
        return Room::Made;
    const qint64 at = now();
    if (Place* place = takeableLocked(at, spokenWaits)) {
        takeLocked(place, Taken::Unproven, taken);
        m_peers.turnedAway(place->m_peer, at);
        return Room::Made;
    }
    if (unproven >= unprovenCap) {
        if (Place* place = movingUnprovenLocked(at)) {
            takeLocked(place, Taken::Unproven, taken);
            m_peers.turnedAway(place->m_peer, at);
            return Room::Made;
        }
    }
    // A proven place taken would leave the unproven ones at their share.
    const bool provenMayGo = unproven < unprovenCap && mayIdleLocked();
    if (provenMayGo) {
        if (Place* place = idleLocked(at)) {
            takeLocked(place, Taken::Idle, taken);
            return Room::Made;
        }
    }
    bool ownerBusy = false;
    if (unproven < unprovenCap) {
        if (Place* place = leastMovedOfBusiestOwnerLocked(at, &ownerBusy)) {
            takeLocked(place, Taken::OwnerHoldsMost, taken);
            return Room::Made;
        }
    }
    return unproven > 0 || provenMayGo || ownerBusy ? Room::Later : Room::None;
}

void Admission::takeLocked(Place* place, Taken::Why why, Taken* taken)
{
    place->m_taken = true;
    if (place->m_take)
        place->m_take();
    taken->why = why;
    taken->peer = place->m_peer;
    taken->owner = place->m_owner;
}

// The oldest of the places that pass, of the holder (address or owner) that
// holds the most of them; between holders that hold as many, the oldest.
template <typename Key, typename Passes, typename HolderOf>
Admission::Place* Admission::oldestOfBusiestLocked(Passes passes, HolderOf holderOf) const
{
    struct Holder
    {
        int count = 0;
        Place* oldest = nullptr;
    };
    QHash<Key, Holder> holders;
    for (Place* place : m_places) {
        if (!passes(place))
            continue;
        Holder& holder = holders[holderOf(place)];
        ++holder.count;
        if (!holder.oldest || place->m_serial < holder.oldest->m_serial)
            holder.oldest = place;
    }
    const Holder* chosen = nullptr;
    for (const Holder& holder : qAsConst(holders)) {
        if (!chosen || holder.count > chosen->count
            || (holder.count == chosen->count && holder.oldest->m_serial < chosen->oldest->m_serial))
            chosen = &holder;
    }
    return chosen ? chosen->oldest : nullptr;
}

// Plain oldest-first would let a peer that reopens every place it loses
// take each newcomer's turn.
Admission::Place* Admission::takeableLocked(qint64 now, bool forSpoken) const
{
    return oldestOfBusiestLocked<QHostAddress>(
        [this, now, forSpoken](const Place* place) { return place->takeable(now, m_bounds.graceMs, forSpoken); },
        [](const Place* place) { return place->m_peer; });
}

// An update download needs no session, and its client sets its pace: one
// that pulls a piece every second or two keeps it moving for hours. When
// such transfers hold every place unproven ones may, and nothing else of
// theirs is left to take or to wait for, the oldest of the address holding
// the most goes once it has had the minutes an update takes; a user's
// transfers stay untouched.
Admission::Place* Admission::movingUnprovenLocked(qint64 now) const
{
    const bool othersUnproven = std::any_of(m_places.begin(), m_places.end(), [now](const Place* place) {
        return !place->m_proven && place->holdsPlace() && !place->moving(now);
    });
    if (othersUnproven)
        return nullptr;
    return oldestOfBusiestLocked<QHostAddress>(
        [this, now](const Place* place) {
            return !place->m_proven && !place->m_busy && place->holdsPlace()
                   && now - place->m_enteredMs >= kUnprovenTransferMs;
        },
        [](const Place* place) { return place->m_peer; });
}

// Some proven place may fall idle: one not being handled, on a channel that
// takes idle ones.
bool Admission::mayIdleLocked() const
{
    if (m_bounds.provenIdleMs <= 0)
        return false;
    return std::any_of(m_places.begin(), m_places.end(), [](const Place* place) {
        return place->m_proven && !place->m_busy && place->holdsPlace();
    });
}

Admission::Place* Admission::idleLocked(qint64 now) const
{
    return oldestOfBusiestLocked<qint64>(
        [this, now](const Place* place) { return place->idle(now, m_bounds.provenIdleMs); },
        [](const Place* place) { return place->m_owner; });
}

// Few hold more than a client does, and of those the one holding the most
// gives up what he uses least: a place of his being handled is left to end,
// a transfer of his that moves is left to stop, and the newcomer waits.
// Moving is measured, not compared: of transfers at full speed one has
// always moved least recently, by a moment.
Admission::Place* Admission::leastMovedOfBusiestOwnerLocked(qint64 now, bool* later) const
{
    struct Owner
    {
        int count = 0;
        Place* leastMoved = nullptr;
    };
    QHash<qint64, Owner> owners;
    for (Place* place : m_places) {
        if (!place->m_proven || place->m_owner == 0 || !place->holdsPlace())
            continue;
        Owner& owner = owners[place->m_owner];
        ++owner.count;
        if (!place->m_busy && !place->moving(now) && (!owner.leastMoved || movedBefore(place, owner.leastMoved)))
            owner.leastMoved = place;
    }
    const Owner* chosen = nullptr;
    for (const Owner& owner : qAsConst(owners)) {
        if (owner.count <= kClientPlaces)
            continue;
        if (!owner.leastMoved) {
            *later = true;
            continue;
        }
        if (!chosen || owner.count > chosen->count
            || (owner.count == chosen->count && movedBefore(owner.leastMoved, chosen->leastMoved)))
            chosen = &owner;
    }
    return chosen ? chosen->leastMoved : nullptr;
}

// Moved less recently (between as recent, entered earlier).
bool Admission::movedBefore(const Place* place, const Place* other)
{
    return place->m_lastTrafficMs < other->m_lastTrafficMs
           || (place->m_lastTrafficMs == other->m_lastTrafficMs && place->m_serial < other->m_serial);
}

// The place is proven (or not) and charged to owner (0: nobody), within the
// owner's cap; false, with the place charged as asked, when the cap has no
// room.
bool Admission::chargeLocked(Place* place, bool proven, qint64 owner, Taken* taken)
{
    place->m_proven = proven;
    place->m_owner = owner;
    return owner == 0 || keepOwnerWithinCapLocked(place, taken);
}

// Past the owner's cap, its place silent the longest goes (between as
// silent, the oldest), never the one just charged. A place whose change is
// being made, or whose connection has gone while its work goes on, counts
// but is not closed: its answer or its change would be lost with it. When
// none may go, the one just charged is refused, or busy work would hold
// places past the cap.
bool Admission::keepOwnerWithinCapLocked(const Place* charged, Taken* taken)
{
    if (m_bounds.maxPerOwner <= 0)
        return true;
    bool kept = true;
    for (;;) {
        int held = 0;
        Place* silent = nullptr;
        for (Place* place : m_places) {
            if (!place->chargedTo(charged->m_owner))
                continue;
            ++held;
            if (place == charged || place->m_busy || place->m_gone)
                continue;
            if (!silent || movedBefore(place, silent))
                silent = place;
        }
        if (held <= m_bounds.maxPerOwner)
            break;
        if (!silent) {
            kept = false;
            taken->why = Taken::PastOwnerCap;
            taken->peer = charged->m_peer;
            taken->owner = charged->m_owner;
            break;
        }
        takeLocked(silent, Taken::OwnerCap, taken);
    }
    if (kept && taken->why != Taken::None && !m_waiting.empty())
        QMetaObject::invokeMethod(this, &Admission::admitWaiting, Qt::QueuedConnection);
    return kept;
}

void Admission::leave(Place* place)
{
    QMutexLocker locker(&m_mutex);
    m_places.erase(std::find(m_places.begin(), m_places.end(), place));
    m_peers.remove(place->m_peer);
    // Places end on their connections' threads too.
    if (!m_waiting.empty())
        QMetaObject::invokeMethod(this, &Admission::admitWaiting, Qt::QueuedConnection);
}

// Waiting newcomers look again as the places age.
void Admission::watchWaiting()
{
    if (waiting() == 0)
        m_retry.stop();
    else if (!m_retry.isActive())
        m_retry.start(kRetryMs);
}

// Written outside the lock. A line of a user's place is paced for that user,
// one of an unproven place for its address (and with what all peers make the
// server write): one a second of each kind, a burst's last one written with
// its count once the burst has ended.
void Admission::logTaken(const Taken& taken)
{
    if (taken.why == Taken::None)
        return;
    int idleMs = 0;
    {
        QMutexLocker locker(&m_mutex);
        idleMs = m_bounds.provenIdleMs;
    }
    const QByteArray name(m_bounds.name);
    const QString kind = QString::fromLatin1(name + ": " + kindOf(taken.why));
    const QString owner = taken.why == Taken::Unproven ? PacedOutput::ofPeer(taken.peer)
                                                       : PacedOutput::ofUser(taken.owner);
    switch (taken.why) {
    case Taken::Unproven:
        LOG_ERR_PACED(owner, kind)
            << (name + " full, a connection that " + m_bounds.unproven + " closed for a newcomer; peer:").constData()
            << taken.peer.toString();
        break;
    case Taken::Idle:
        LOG_ERR_PACED(owner, kind)
            << (name + " full, a connection idle for " + QByteArray::number(idleMs) + " ms closed for a newcomer; user:")
                   .constData()
            << taken.owner << "peer:" << taken.peer.toString();
        break;
    case Taken::OwnerHoldsMost:
        LOG_ERR_PACED(owner, kind)
            << (name + " full, the connection of the user holding the most that moved least recently closed for "
                       "a newcomer; user:")
                   .constData()
            << taken.owner << "peer:" << taken.peer.toString();
        break;
    case Taken::PastOwnerCap:
        LOG_ERR_PACED(owner, kind)
            << (name + " refuses a request: its user's connections at their cap, each busy; user:").constData()
            << taken.owner << "peer:" << taken.peer.toString();
        break;
    default:
        LOG_ERR_PACED(owner, kind)
            << (name + ": a user's connections over their cap, the one silent longest closed; user:").constData()
            << taken.owner << "peer:" << taken.peer.toString();
        break;
    }
}

const char* Admission::kindOf(Taken::Why why)
{
    switch (why) {
    case Taken::Unproven:
        return "unproven place taken";
    case Taken::Idle:
        return "idle place taken";
    case Taken::OwnerHoldsMost:
        return "busiest user's place taken";
    case Taken::PastOwnerCap:
        return "request past its user's cap";
    default:
        return "user's place past his cap";
    }
}

void Admission::logRefusal(const QHostAddress& peer, const char* why)
{
    logRefusal(m_bounds.name, peer, why);
}

// Paced for the address refused, and with what all peers make the server
// write.
void Admission::logRefusal(const char* channel, const QHostAddress& peer, const char* why)
{
    const QString kind = QString::fromLatin1(channel) + QStringLiteral(": connection refused");
    LOG_ERR_PACED(PacedOutput::ofPeer(peer), kind)
        << channel << "refuses a connection:" << why << "peer:" << peer.toString();
}
