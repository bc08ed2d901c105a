#include "admission.h"

#include "logging.h"
#include "pacedoutput.h"

#include <QHash>
#include <QMutexLocker>

#include <algorithm>

constexpr Admission::Row Admission::kOrder[];

Admission::Place::Place(Admission* admission, const QHostAddress& peer, quint64 serial, qint64 enteredMs,
                        Evidence shown, int descriptors)
    : m_admission(admission)
    , m_descriptors(descriptors)
    , m_peer(peer)
    , m_serial(serial)
    , m_enteredMs(enteredMs)
    , m_shownMs(enteredMs)
    , m_spoke(shown >= Evidence::Part)
    , m_pending(shown >= Evidence::Whole)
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
        if (proven && !m_proven)
            showedMore(m_admission->now());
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
    m_admission->placesChangedLocked();
}

void Admission::Place::traffic(qint64 bytes)
{
    if (bytes <= 0)
        return;
    const qint64 now = m_admission->now();
    QMutexLocker locker(&m_admission->m_mutex);
    if (m_traffic == 0 && !m_spoke)
        showedMore(now);
    m_traffic += bytes;
    m_lastTrafficMs = now;
    m_admission->placesChangedLocked();
}

// The request of a proven place is answered once its transfer moves: a
// user's fresh upload keeps its place until its bytes flow.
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
    if (m_proven && m_pending && moving(now))
        m_pending = false;
    m_admission->placesChangedLocked();
}

// Between a part and the client's request for the next, nothing moves: a
// download whose client opens its file before it asks its first chunk
// would look stopped, and go to a newcomer that has shown only its request.
void Admission::Place::awaitNextPart(bool awaiting)
{
    const qint64 now = m_admission->now();
    QMutexLocker locker(&m_admission->m_mutex);
    m_awaitingPart = awaiting;
    m_partSentMs = now;
    m_admission->placesChangedLocked();
}

void Admission::Place::requestCame()
{
    QMutexLocker locker(&m_admission->m_mutex);
    if (m_pending)
        return;
    m_pending = true;
    showedMore(m_admission->now());
}

void Admission::Place::requestAnswered()
{
    QMutexLocker locker(&m_admission->m_mutex);
    if (m_proven) {
        m_answered = true;
        return;
    }
    if (m_answered && !m_pending)
        return;
    m_pending = false;
    m_answered = true;
    showedMore(m_admission->now());
}

void Admission::Place::leaveWithWork()
{
    QMutexLocker locker(&m_admission->m_mutex);
    if (m_gone)
        return;
    m_gone = true;
    m_descriptors.returnSoon();
    m_admission->placesChangedLocked();
    if (!m_admission->m_waiting.empty())
        QMetaObject::invokeMethod(m_admission, &Admission::admitWaiting, Qt::QueuedConnection);
}

bool Admission::Place::isTaken() const
{
    QMutexLocker locker(&m_admission->m_mutex);
    return m_taken;
}

void Admission::Place::showedMore(qint64 now)
{
    m_shownMs = now;
    m_admission->placesChangedLocked();
}

// A place whose request came with its connection is Whole before its
// thread has read a byte of it; a request answered that proved nothing
// stays so whatever follows it, at any rate: a new request restarts
// nothing.
Admission::Evidence Admission::Place::evidence(qint64 now) const
{
    if (underway(now))
        return Evidence::Underway;
    if (m_proven)
        return m_busy ? Evidence::Underway : Evidence::Proven;
    if (m_busy || m_pending)
        return Evidence::Whole;
    if (m_answered)
        return Evidence::Answered;
    return m_traffic > 0 || m_spoke ? Evidence::Part : Evidence::Nothing;
}

Admission::Evidence Admission::Place::takenBy(qint64 now, bool lowerComing) const
{
    const Evidence rank = evidence(now);
    if (rank == Evidence::Proven && m_pending)
        return lowerComing ? Evidence::Underway : Evidence::Whole;
    return rowOf(rank).takenBy;
}

// Timed from its entry, never from its latest bytes: a peer that sends a
// byte or two every fraction of a second, so that it is never silent, falls
// behind the modest rate about kStallMs after its entry; a client sending
// at that rate is always ahead of it.
bool Admission::Place::guardPassed(qint64 now, int graceMs) const
{
    const qint64 age = now - m_enteredMs;
    switch (rowOf(evidence(now)).guard) {
    case Guard::Silent:
        return age >= kSilentMs;
    case Guard::Stalled: {
        if (age < graceMs)
            return false;
        if (now - m_lastTrafficMs >= kStallMs)
            return true;
        const qint64 late = age - kStallMs;
        return late > 0 && m_traffic < late * kModestBytesPerSecond / 1000;
    }
    case Guard::AtOnce:
        return true;
    case Guard::Owner:
    case Guard::Never:
        break;
    }
    return false;
}

// A silent place is judged at its second, one sending part of a request at
// the end of its grace; past that, one not taken sends at a good rate.
bool Admission::Place::withinGuard(qint64 now, int graceMs) const
{
    const qint64 age = now - m_enteredMs;
    switch (rowOf(evidence(now)).guard) {
    case Guard::Silent:
        return age < kSilentMs;
    case Guard::Stalled:
        return age < graceMs;
    case Guard::AtOnce:
    case Guard::Owner:
    case Guard::Never:
        break;
    }
    return false;
}

bool Admission::Place::idle(qint64 now, int idleMs) const
{
    return m_proven && !m_busy && holdsPlace() && now - m_lastTrafficMs >= idleMs && !underway(now);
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

bool Admission::Place::underway(qint64 now) const
{
    return moving(now) || (m_awaitingPart && now - m_partSentMs < kNextPartGraceMs);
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
    connect(&OpenFiles::returns(), &OpenFiles::Returns::returned, this, &Admission::descriptorsReturned,
            Qt::QueuedConnection);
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

void Admission::setProbe(Probe probe)
{
    QMutexLocker locker(&m_mutex);
    m_probe = std::move(probe);
}

void Admission::setTurnProbe(TurnProbe probe)
{
    QMutexLocker locker(&m_mutex);
    m_turnProbe = std::move(probe);
}

// 100::/64 is set aside for traffic to be dropped (RFC 6666): no peer
// connects from it, so a name's turn is never an address's.
QHostAddress Admission::turnOf(const QByteArray& name)
{
    Q_IPV6ADDR address{};
    address[0] = 0x01;
    const quint64 hash = quint64(qHash(name, 0x5bd1e995u)) << 32 | qHash(name, 0x27d4eb2du);
    for (int i = 0; i < 8; ++i)
        address[15 - i] = quint8(hash >> (8 * i));
    return QHostAddress(address);
}

// A lower open-files limit leaves room for fewer places: those past them go
// now, before a newcomer asks, or the process would hold more than the limit
// (an event loop polling more descriptors than it fails at each turn) until
// the places end by themselves.
void Admission::setMaxPlaces(int maxPlaces)
{
    std::vector<Taken> taken;
    {
        QMutexLocker locker(&m_mutex);
        m_bounds.maxPlaces = maxPlaces;
        placesChangedLocked();
        const qint64 at = now();
        int holding = int(std::count_if(m_places.begin(), m_places.end(),
                                        [](const Place* place) { return place->holdsPlace(); }));
        for (; holding > maxPlaces; --holding) {
            Place* place = lowestHeldLocked(at);
            if (!place)
                break;
            taken.emplace_back();
            takeLocked(place, Taken::Lowered, &taken.back());
        }
    }
    for (const Taken& one : taken)
        logTaken(one);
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
    placesChangedLocked();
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
    placesChangedLocked();
}

void Admission::setMaxWaiting(int maxWaiting)
{
    {
        QMutexLocker locker(&m_mutex);
        if (maxWaiting > m_maxWaiting)
            arrivalsMayComeLocked();
        m_maxWaiting = maxWaiting;
        m_fitting = int(m_waiting.size()) > maxWaiting;
    }
    refusePastList();
    watchWaiting();
}

void Admission::setDescriptorsPerPlace(int descriptors)
{
    QMutexLocker locker(&m_mutex);
    m_descriptorsPerPlace = descriptors;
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

// A flood refills the list as fast as it is emptied: past its size, once
// those that may enter have, the newcomer that has shown least goes
// (refusedWaitingLocked), the one just come too when that is it.
bool Admission::offer(const QHostAddress& peer, const void* key, Enter enter, Refuse refuse,
                      const char* crowded, qint64 connectedMs)
{
    const QHostAddress counted = PeerLimits::key(peer);
    {
        QMutexLocker locker(&m_mutex);
        if (m_peers.tryAdd(counted)) {
            auto newcomer = std::make_unique<Newcomer>();
            newcomer->peer = counted;
            newcomer->turn = counted;
            newcomer->key = key;
            newcomer->enter = std::move(enter);
            newcomer->refuse = std::move(refuse);
            newcomer->rankedAt = now() - connectedMs + kFirstBytesMs;
            refuse = Refuse();
            Newcomer* waiting = newcomer.get();
            m_waiting[key] = std::move(newcomer);
            addWaitingLocked(waiting, Evidence::Nothing, true);
            probeLocked(waiting);
        }
    }
    if (refuse) {
        // A peer past its share closes nobody else's connection to get in.
        logRefusal(counted, "too many from one address;");
        refuse();
        return false;
    }
    admitWaiting();
    bool pastList = false;
    {
        QMutexLocker locker(&m_mutex);
        pastList = int(m_waiting.size()) > m_maxWaiting;
    }
    if (crowded && !pastList)
        refuseOneFor(key, crowded);
    refusePastList();
    QMutexLocker locker(&m_mutex);
    return m_waiting.count(key) != 0;
}

// The listener leaves arrivals in the system's queue while no descriptor is
// left for one more and none waiting may go for them (arrivalsWait), so this
// one came meanwhile. A whole request goes only as past the list: of a turn
// with more than one waiting, for an arrival whole too (one let in already
// costs nobody theirs). When each waiting is its turn's only one, the
// arrival waits with them: it is the one connection its listener took
// before counting it, which the server's own reserve holds
// (OpenFiles::kOwnAtWork), and the listener takes no more until descriptors
// come back.
void Admission::refuseOneFor(const void* key, const char* why)
{
    std::unique_ptr<Newcomer> dropped;
    {
        QMutexLocker locker(&m_mutex);
        Newcomer* refused = refusedWaitingLocked();
        if (!refused)
            return;
        if (refused->rank >= Evidence::Whole && m_waiting.count(key) == 0)
            return;
        dropped = takeWaitingLocked(refused->key);
        m_peers.remove(dropped->peer);
    }
    logRefusal(dropped->peer, why);
    dropped->refuse();
}

void Admission::refusePastList()
{
    for (;;) {
        std::unique_ptr<Newcomer> dropped;
        {
            QMutexLocker locker(&m_mutex);
            if (int(m_waiting.size()) <= m_maxWaiting)
                return;
            Newcomer* refused = refusedWaitingLocked();
            if (!refused)
                return;
            dropped = takeWaitingLocked(refused->key);
            m_peers.remove(dropped->peer);
        }
        logRefusal(dropped->peer, "too many waiting;");
        dropped->refuse();
    }
}

Admission::Evidence Admission::look(const void* key)
{
    Evidence shown = Evidence::Nothing;
    bool rose = false;
    {
        QMutexLocker locker(&m_mutex);
        const auto newcomer = m_waiting.find(key);
        if (newcomer == m_waiting.end())
            return shown;
        const Evidence before = newcomer->second->rank;
        probeLocked(newcomer->second.get());
        shown = newcomer->second->rank;
        rose = shown != before;
    }
    if (rose) {
        admitWaiting();
        if (shown >= Evidence::Whole)
            emit mayHoldArrivals();
    }
    return shown;
}

void Admission::withdraw(const void* key)
{
    {
        QMutexLocker locker(&m_mutex);
        if (const std::unique_ptr<Newcomer> newcomer = takeWaitingLocked(key))
            m_peers.remove(newcomer->peer);
    }
    watchWaiting();
}

void Admission::refuse(const void* key, const char* why)
{
    std::unique_ptr<Newcomer> refused;
    {
        QMutexLocker locker(&m_mutex);
        refused = takeWaitingLocked(key);
        if (refused)
            m_peers.remove(refused->peer);
    }
    if (refused) {
        logRefusal(refused->peer, why);
        refused->refuse();
    }
    watchWaiting();
}

void Admission::refuseWaiting()
{
    std::vector<std::unique_ptr<Newcomer>> refused;
    {
        QMutexLocker locker(&m_mutex);
        for (auto& waiting : m_waiting) {
            m_peers.remove(waiting.second->peer);
            refused.push_back(std::move(waiting.second));
        }
        m_waiting.clear();
        for (RankWaiting& rank : m_ranks)
            rank = RankWaiting();
        m_unranked.clear();
        arrivalsMayComeLocked();
    }
    for (const std::unique_ptr<Newcomer>& newcomer : refused)
        newcomer->refuse();
    watchWaiting();
}

// The ranks are those last seen: one whose bytes have come unheard counts
// below them, and arrivals are taken for it, as before this rule. A silent
// one may always go for an arrival; one of Part only for an arrival that
// shows as much, which an arrival not ranked yet has not, nor has one past
// the list while some wait unranked. With none waiting, an arrival taken
// without a descriptor for it could only be refused itself.
bool Admission::arrivalsWait()
{
    QMutexLocker locker(&m_mutex);
    rankDueLocked();
    const int waiting = int(m_waiting.size());
    if (m_ranks[kSilent].count > 0)
        return false;
    if (waiting > 0 && m_unranked.empty() && m_ranks[kWhole].count != waiting)
        return false;
    if (waiting < m_maxWaiting) {
        if (OpenFiles::roomFor(OpenFiles::kWaiting))
            return false;
        OpenFiles::awaitReturn();
    }
    m_arrivalsHeld = true;
    return true;
}

void Admission::arrivalsMayComeLocked()
{
    if (!m_arrivalsHeld)
        return;
    m_arrivalsHeld = false;
    QMetaObject::invokeMethod(this, &Admission::arrivalsMayCome, Qt::QueuedConnection);
}

// The newcomer of the highest rank waiting goes first; within a rank, the
// addresses (a whole login's: its account) take turns, each its oldest of
// the rank, so an address or an account that queues many delays another's
// newcomer by one turn at most.
void Admission::admitWaiting()
{
    for (;;) {
        std::unique_ptr<Newcomer> next;
        std::shared_ptr<Place> place;
        Taken taken;
        std::vector<Taken> takenAhead;
        const char* why = nullptr;
        {
            QMutexLocker locker(&m_mutex);
            if (m_waiting.empty())
                break;
            Newcomer* best = bestWaitingLocked();
            const Room room = makeRoomLocked(best->rank, &taken);
            takenAhead.swap(m_takenAhead);
            if (room != Room::Later) {
                next = takeTurnLocked(best);
                if (room == Room::Made) {
                    next->descriptors.release();
                    place.reset(new Place(this, next->peer, ++m_serial, now(), next->rank, m_descriptorsPerPlace));
                    m_places.push_back(place.get());
                    placesChangedLocked();
                } else {
                    m_peers.remove(next->peer);
                }
                why = room == Room::NoFiles ? OpenFiles::kRefusal : "too many at once;";
            }
        }
        logTaken(taken);
        for (const Taken& ahead : takenAhead)
            logTaken(ahead);
        if (!next)
            break;
        if (place) {
            next->enter(std::move(place));
        } else {
            logRefusal(next->peer, why);
            next->refuse();
        }
    }
    // Those held past the list while some were not ranked yet go once
    // ranked, arrivals or none.
    refusePastList();
    watchWaiting();
}

Admission::RefusalKey Admission::refusalKeyOf(AddressWaiting& address, Bucket bucket)
{
    const bool spared = bucket == kWhole && address.newcomers.size() == 1;
    return RefusalKey(-address.weight(), spared, address.newcomers.front()->since, &address);
}

Admission::Bucket Admission::bucketOf(Evidence rank, bool unranked)
{
    if (unranked)
        return kUnranked;
    switch (rank) {
    case Evidence::Nothing:
        return kSilent;
    case Evidence::Part:
        return kPart;
    default:
        return kWhole;
    }
}

void Admission::addWaitingLocked(Newcomer* newcomer, Evidence rank, bool unranked)
{
    newcomer->rank = rank;
    newcomer->unranked = unranked;
    const Bucket bucket = bucketOf(rank, unranked);
    RankWaiting& waiting = m_ranks[bucket];
    if (waiting.ring.size() > 2 * std::size_t(waiting.nonEmpty) + 64)
        compactRingLocked(waiting);
    newcomer->since = ++m_since;
    if (unranked)
        newcomer->inUnranked = m_unranked.emplace(newcomer->rankedAt, newcomer);
    AddressWaiting& address = waiting.addresses[newcomer->turn];
    if (address.newcomers.empty())
        ++waiting.nonEmpty;
    else
        waiting.refusal.erase(refusalKeyOf(address, bucket));
    address.newcomers.push_back(newcomer);
    newcomer->inAddress = std::prev(address.newcomers.end());
    newcomer->address = &address;
    waiting.refusal.insert(refusalKeyOf(address, bucket));
    if (!address.inRing) {
        address.inRing = true;
        waiting.ring.push_back(newcomer->turn);
    }
    ++waiting.count;
}

// An address left with none of the rank keeps its turn in the ring until
// the ring comes to it or is compacted.
void Admission::removeWaitingLocked(Newcomer* newcomer)
{
    const Bucket bucket = bucketOf(newcomer->rank, newcomer->unranked);
    RankWaiting& waiting = m_ranks[bucket];
    if (newcomer->unranked)
        m_unranked.erase(newcomer->inUnranked);
    AddressWaiting& address = *newcomer->address;
    waiting.refusal.erase(refusalKeyOf(address, bucket));
    address.newcomers.erase(newcomer->inAddress);
    newcomer->address = nullptr;
    --waiting.count;
    if (!address.newcomers.empty()) {
        waiting.refusal.insert(refusalKeyOf(address, bucket));
        return;
    }
    --waiting.nonEmpty;
    if (!address.inRing)
        waiting.addresses.erase(newcomer->turn);
}

// Addresses refused or withdrawn faster than turns are taken would
// otherwise fill the ring.
void Admission::compactRingLocked(RankWaiting& waiting)
{
    std::deque<QHostAddress> ring;
    for (const QHostAddress& peer : waiting.ring) {
        const auto address = waiting.addresses.find(peer);
        if (address == waiting.addresses.end())
            continue;
        if (address->second.newcomers.empty())
            waiting.addresses.erase(address);
        else
            ring.push_back(peer);
    }
    waiting.ring.swap(ring);
}

// Never lower than before: bytes that came stay come. A whole request is
// asked once what it takes its turn by. A silent one ranked at its time may
// let held arrivals come: it may go for one.
bool Admission::probeLocked(Newcomer* newcomer)
{
    const Evidence shown = m_probe ? std::min(m_probe(newcomer->key), Evidence::Whole) : newcomer->rank;
    const Evidence rank = std::max(shown, newcomer->rank);
    const bool unranked = newcomer->unranked && rank == Evidence::Nothing && now() < newcomer->rankedAt;
    if (rank == newcomer->rank && unranked == newcomer->unranked)
        return false;
    const bool ranked = newcomer->unranked && !unranked;
    removeWaitingLocked(newcomer);
    if (rank == Evidence::Whole && newcomer->rank != Evidence::Whole && m_turnProbe) {
        const QHostAddress turn = m_turnProbe(newcomer->key);
        if (!turn.isNull())
            newcomer->turn = turn;
    }
    addWaitingLocked(newcomer, rank, unranked);
    if (ranked)
        arrivalsMayComeLocked();
    return true;
}

void Admission::rankDueLocked()
{
    const qint64 at = now();
    while (!m_unranked.empty() && m_unranked.begin()->first <= at) {
        if (!probeLocked(m_unranked.begin()->second))
            break;
    }
}

// The first in turn of the highest rank; its socket is looked at again, as
// the rest of a request in part raises no notice of its own.
Admission::Newcomer* Admission::bestWaitingLocked()
{
    for (;;) {
        for (int rank = int(m_ranks.size()) - 1; rank >= 0; --rank) {
            RankWaiting& waiting = m_ranks[std::size_t(rank)];
            if (waiting.count == 0)
                continue;
            for (;;) {
                const auto address = waiting.addresses.find(waiting.ring.front());
                if (address != waiting.addresses.end() && !address->second.newcomers.empty())
                    break;
                if (address != waiting.addresses.end())
                    waiting.addresses.erase(address);
                waiting.ring.pop_front();
            }
            Newcomer* best = waiting.addresses.at(waiting.ring.front()).newcomers.front();
            if (!probeLocked(best))
                return best;
            break;
        }
    }
}

// The one bestWaitingLocked found: its address's turn ends.
std::unique_ptr<Admission::Newcomer> Admission::takeTurnLocked(Newcomer* newcomer)
{
    RankWaiting& waiting = waitingOf(newcomer);
    const QHostAddress turn = newcomer->turn;
    waiting.ring.pop_front();
    std::unique_ptr<Newcomer> taken = takeWaitingLocked(newcomer->key);
    const auto address = waiting.addresses.find(turn);
    if (address == waiting.addresses.end())
        return taken;
    if (address->second.newcomers.empty())
        waiting.addresses.erase(address);
    else
        waiting.ring.push_back(turn);
    return taken;
}

std::unique_ptr<Admission::Newcomer> Admission::takeWaitingLocked(const void* key)
{
    const auto found = m_waiting.find(key);
    if (found == m_waiting.end())
        return nullptr;
    std::unique_ptr<Newcomer> newcomer = std::move(found->second);
    m_waiting.erase(found);
    if (int(m_waiting.size()) <= m_maxWaiting)
        m_fitting = false;
    removeWaitingLocked(newcomer.get());
    arrivalsMayComeLocked();
    return newcomer;
}

// Of the lowest rank waiting, the address with the most of that rank (a
// client's few count as one), then the one that has waited longest without
// showing more; its oldest. Its socket is looked at first: a flood's
// arrivals come faster than the listener hears of a client's bytes. One not
// ranked yet is never refused; while one is not, nor is one that has shown
// something, as the unranked one may yet show less.
//
// A whole request is refused only from a turn (address, or a login's
// account) with more than one waiting: the oldest waiting of ties would
// otherwise be a quiet client's, waiting its turn behind a flood from many
// addresses or of many accounts, each with one. When each has one, the
// arrivals wait in the system's queue instead, and the list past its size
// goes down as they enter places; only a lowered limit, which what is open
// must fit, takes such a one.
Admission::Newcomer* Admission::refusedWaitingLocked()
{
    rankDueLocked();
    for (;;) {
        Newcomer* refused = nullptr;
        for (const Bucket bucket : {kSilent, kPart, kWhole}) {
            RankWaiting& waiting = m_ranks[bucket];
            if (waiting.count == 0)
                continue;
            if (bucket != kSilent && !m_unranked.empty())
                return nullptr;
            const RefusalKey& first = *waiting.refusal.begin();
            if (std::get<1>(first) && !m_fitting)
                return nullptr;
            refused = std::get<3>(first)->newcomers.front();
            break;
        }
        if (!refused || !probeLocked(refused))
            return refused;
    }
}

// Unproven places hold their share, or every place is held: the newcomer
// takes a place its rank may take, an unproven one first. Later while one
// may become so (places age, unproven ones end, the newcomer may show
// more); None when none can.
Admission::Room Admission::makeRoomLocked(Evidence shown, Taken* taken)
{
    const int more = m_descriptorsPerPlace - OpenFiles::kWaiting;
    const bool shortOfFiles = more > 0 && !OpenFiles::roomFor(more);
    const qint64 at = now();
    if (m_noRoomVersion == m_placesVersion && shown <= m_noRoomFor && at - m_noRoomAtMs < kRetryMs)
        return Room::Later;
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
        return enterLocked(shortOfFiles, at, shown);
    if (Place* place = unprovenLocked(at, shown)) {
        takeLocked(place, Taken::Unproven, taken);
        return enterLocked(shortOfFiles, at, shown);
    }
    if (unproven >= unprovenCap && shown >= Evidence::Part) {
        if (Place* place = movingUnprovenLocked(at)) {
            takeLocked(place, Taken::Unproven, taken);
            return enterLocked(shortOfFiles, at, shown);
        }
    }
    // A proven place taken would leave the unproven ones at their share.
    const bool provenMayGo = unproven < unprovenCap && mayIdleLocked();
    bool ownerBusy = false;
    if (unproven < unprovenCap) {
        const bool lowerComing = unproven > 0 && lowerComingLocked(at);
        if (provenMayGo) {
            if (Place* place = idleLocked(at, shown, lowerComing)) {
                takeLocked(place, Taken::Idle, taken);
                return enterLocked(shortOfFiles, at, shown);
            }
        }
        if (Place* place = leastMovedOfBusiestOwnerLocked(at, shown, lowerComing, &ownerBusy)) {
            takeLocked(place, Taken::OwnerHoldsMost, taken);
            return enterLocked(shortOfFiles, at, shown);
        }
        // What a newcomer that shows more could take now.
        if (shown < Evidence::Whole
            && (leastMovedOfBusiestOwnerLocked(at, Evidence::Whole, lowerComing, &ownerBusy)
                || idleLocked(at, Evidence::Whole, lowerComing)))
            ownerBusy = true;
    }
    if (unproven > 0 || provenMayGo || ownerBusy) {
        m_noRoomVersion = m_placesVersion;
        m_noRoomFor = shown;
        m_noRoomAtMs = at;
        return Room::Later;
    }
    return Room::None;
}

// A place is free for the newcomer, or one was just taken for it. It takes
// its thread's descriptors as it enters: while the process has too few, the
// newcomer waits for those that places given back (here or on another
// channel) hold until their threads end, and is refused when none do.
// While this channel's places given back still hold their descriptors, it
// leaves a waiting list's worth free: under a limit that holds just what
// the channels are given, those are the newcomers' that wait on every
// channel, and a flood that churns this channel's places would otherwise
// take them all, so that a client's arrival elsewhere found none.
Admission::Room Admission::enterLocked(bool shortOfFiles, qint64 at, Evidence shown)
{
    if (!shortOfFiles && m_descriptorsPerPlace > OpenFiles::kWaiting && OpenFiles::lowered()
        && int(m_places.size()) >= m_bounds.maxPlaces) {
        shortOfFiles = !OpenFiles::roomFor(m_descriptorsPerPlace - OpenFiles::kWaiting + OpenFiles::kLeastWaiting);
        if (shortOfFiles)
            takeAheadLocked(at, shown);
    }
    if (!shortOfFiles)
        return Room::Made;
    if (OpenFiles::returning() == 0)
        return Room::NoFiles;
    OpenFiles::awaitReturn();
    return Room::Later;
}

// Places given back come back as their threads end, each in its own time:
// one taken for each newcomer waiting, not one after another, so that the
// newcomers behind the first need not wait for its place's thread first.
void Admission::takeAheadLocked(qint64 at, Evidence shown)
{
    const int holding = int(std::count_if(m_places.begin(), m_places.end(),
                                          [](const Place* place) { return place->holdsPlace(); }));
    for (int comingBack = int(m_places.size()) - holding; comingBack < int(m_waiting.size()); ++comingBack) {
        Place* place = unprovenLocked(at, shown);
        if (!place)
            return;
        m_takenAhead.emplace_back();
        takeLocked(place, Taken::Unproven, &m_takenAhead.back());
    }
}

void Admission::descriptorsReturned()
{
    admitWaiting();
    QMutexLocker locker(&m_mutex);
    arrivalsMayComeLocked();
}

void Admission::takeLocked(Place* place, Taken::Why why, Taken* taken)
{
    place->m_taken = true;
    place->m_descriptors.returnSoon();
    if (place->m_take)
        place->m_take();
    taken->why = why;
    taken->peer = place->m_peer;
    taken->owner = place->m_owner;
    placesChangedLocked();
}

// Of the places that pass, those of the holder (address or owner) holding
// the most; of those, the one that has held its place longest without
// showing more (between as long, the oldest). Between holders holding as
// many, the one whose such place is the longest held.
template <typename Key, typename Passes, typename HolderOf>
Admission::Place* Admission::heldLongestOfBusiestLocked(Passes passes, HolderOf holderOf) const
{
    struct Holder
    {
        int count = 0;
        Place* longest = nullptr;
    };
    const auto heldLonger = [](const Place* place, const Place* other) {
        return place->m_shownMs < other->m_shownMs
               || (place->m_shownMs == other->m_shownMs && place->m_serial < other->m_serial);
    };
    QHash<Key, Holder> holders;
    for (Place* place : m_places) {
        if (!passes(place))
            continue;
        Holder& holder = holders[holderOf(place)];
        ++holder.count;
        if (!holder.longest || heldLonger(place, holder.longest))
            holder.longest = place;
    }
    const Holder* chosen = nullptr;
    for (const Holder& holder : qAsConst(holders)) {
        if (!chosen || holder.count > chosen->count
            || (holder.count == chosen->count && heldLonger(holder.longest, chosen->longest)))
            chosen = &holder;
    }
    return chosen ? chosen->longest : nullptr;
}

Admission::Place* Admission::lowestHeldLocked(qint64 now) const
{
    Evidence lowest = Evidence::Underway;
    bool any = false;
    for (const Place* place : m_places) {
        if (place->holdsPlace()) {
            lowest = std::min(lowest, place->evidence(now));
            any = true;
        }
    }
    if (!any)
        return nullptr;
    const auto ofLowest = [now, lowest](const Place* place) {
        return place->holdsPlace() && place->evidence(now) == lowest;
    };
    // A user's places are his, wherever they come from.
    return heldLongestOfBusiestLocked<QString>(ofLowest, [](const Place* place) {
        return place->m_owner != 0 ? QString::number(place->m_owner) : place->m_peer.toString();
    });
}

// From the lowest rank that has such a place: a place that has sent
// nothing goes before one sending a request, and that before one whose
// request was answered... only where the newcomer may take each.
Admission::Place* Admission::unprovenLocked(qint64 now, Evidence shown) const
{
    const auto takeable = [this, now, shown](const Place* place) {
        return !place->m_proven && place->holdsPlace() && shown >= place->takenBy(now, false)
               && place->guardPassed(now, m_bounds.graceMs);
    };
    Evidence lowest = Evidence::Underway;
    for (const Place* place : m_places) {
        if (takeable(place))
            lowest = std::min(lowest, place->evidence(now));
    }
    if (lowest == Evidence::Underway)
        return nullptr;
    return heldLongestOfBusiestLocked<QHostAddress>(
        [&takeable, now, lowest](const Place* place) { return place->evidence(now) == lowest && takeable(place); },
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
        return !place->m_proven && place->holdsPlace() && !place->underway(now);
    });
    if (othersUnproven)
        return nullptr;
    return heldLongestOfBusiestLocked<QHostAddress>(
        [now](const Place* place) {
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

// Below a whole request: one that such a newcomer may take once its guard
// has passed (an answered one may be taken at once, and would have been).
bool Admission::lowerComingLocked(qint64 now) const
{
    return std::any_of(m_places.begin(), m_places.end(), [this, now](const Place* place) {
        return !place->m_proven && place->holdsPlace() && place->withinGuard(now, m_bounds.graceMs);
    });
}

Admission::Place* Admission::idleLocked(qint64 now, Evidence shown, bool lowerComing) const
{
    if (m_bounds.provenIdleMs <= 0)
        return nullptr;
    return heldLongestOfBusiestLocked<qint64>(
        [this, now, shown, lowerComing](const Place* place) {
            return place->idle(now, m_bounds.provenIdleMs) && shown >= place->takenBy(now, lowerComing);
        },
        [](const Place* place) { return place->m_owner; });
}

// Few hold more than a client does, and of those the one holding the most
// gives up what he uses least: a place of his being handled is left to end,
// a transfer of his that moves is left to stop, and the newcomer waits.
// Moving is measured, not compared: of transfers at full speed one has
// always moved least recently, by a moment.
Admission::Place* Admission::leastMovedOfBusiestOwnerLocked(qint64 now, Evidence shown, bool lowerComing,
                                                            bool* later) const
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
        if (shown >= place->takenBy(now, lowerComing) && (!owner.leastMoved || movedBefore(place, owner.leastMoved)))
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
    placesChangedLocked();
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
    placesChangedLocked();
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
    const bool ofPeer = taken.why == Taken::Unproven || (taken.why == Taken::Lowered && taken.owner == 0);
    const QString owner = ofPeer ? PacedOutput::ofPeer(taken.peer) : PacedOutput::ofUser(taken.owner);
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
    case Taken::Lowered:
        if (taken.owner != 0) {
            LOG_ERR_PACED(owner, kind)
                << (name + " holds more connections than the open-files limit now admits, one closed; user:")
                       .constData()
                << taken.owner << "peer:" << taken.peer.toString();
        } else {
            LOG_ERR_PACED(owner, kind)
                << (name + " holds more connections than the open-files limit now admits, one closed; peer:")
                       .constData()
                << taken.peer.toString();
        }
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
    case Taken::Lowered:
        return "place past a lowered limit";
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
