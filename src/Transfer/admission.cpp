#include "admission.h"

#include "logging.h"

#include <QHash>
#include <QMutexLocker>
#include <QTcpServer>

#include <algorithm>

Admission::Place::Place(Admission* admission, const QHostAddress& peer, quint64 serial, qint64 enteredMs)
    : m_admission(admission)
    , m_peer(peer)
    , m_serial(serial)
    , m_enteredMs(enteredMs)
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

void Admission::Place::setProven(bool proven)
{
    QMutexLocker locker(&m_admission->m_mutex);
    m_proven = proven;
}

void Admission::Place::setBusy(bool busy)
{
    QMutexLocker locker(&m_admission->m_mutex);
    m_busy = busy;
}

void Admission::Place::progress(qint64 received)
{
    const qint64 now = m_admission->now();
    QMutexLocker locker(&m_admission->m_mutex);
    if (received <= 0) {
        m_received = 0;
        return;
    }
    if (m_received == 0 || received < m_received) {
        m_begunMs = now;
        m_lastByteMs = now;
    } else if (received > m_received) {
        m_lastByteMs = now;
    }
    m_received = received;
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

// A connection sending at a modest rate is always ahead of the line; one
// that sent a byte and stopped, or trickles to keep a deadline at bay, falls
// behind it within moments.
bool Admission::Place::takeable(qint64 now, int graceMs) const
{
    if (m_proven || m_busy || !holdsPlace() || now - m_enteredMs < graceMs)
        return false;
    if (m_received == 0 || now - m_lastByteMs >= kStallMs)
        return true;
    const qint64 late = now - m_begunMs - kStallMs;
    return late > 0 && m_received < late * kModestBytesPerSecond / 1000;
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

Admission::Admission(QTcpServer* listener, const Bounds& bounds, QObject* parent)
    : QObject(parent)
    , m_bounds(bounds)
    , m_listener(listener)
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

void Admission::offer(const QHostAddress& peer, const void* key, Enter enter, Refuse refuse)
{
    const QHostAddress counted = PeerLimits::key(peer);
    {
        QMutexLocker locker(&m_mutex);
        if (m_peers.tryAdd(counted)) {
            m_waiting.push_back({counted, key, std::move(enter), std::move(refuse)});
            refuse = Refuse();
        }
    }
    if (refuse) {
        // A peer past its share closes nobody else's connection to get in.
        logRefusal(counted, "too many from one address;");
        refuse();
        return;
    }
    admitWaiting();
}

void Admission::withdraw(const void* key)
{
    {
        QMutexLocker locker(&m_mutex);
        const auto newcomer = std::find_if(m_waiting.begin(), m_waiting.end(),
                                           [key](const Newcomer& waiting) { return waiting.key == key; });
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
        QHostAddress taken;
        {
            QMutexLocker locker(&m_mutex);
            if (m_waiting.empty())
                break;
            const Room room = makeRoomLocked(&taken);
            if (room == Room::Later)
                break;
            next = std::move(m_waiting.front());
            m_waiting.pop_front();
            if (room == Room::Made) {
                place.reset(new Place(this, next.peer, ++m_serial, now()));
                m_places.push_back(place.get());
            } else {
                m_peers.remove(next.peer);
            }
        }
        if (!taken.isNull()) {
            int skipped = 0;
            if (m_takes.mayWrite(&skipped))
                LOG_ERR << (QByteArray(m_bounds.name) + " full, a connection that " + m_bounds.unproven
                            + " closed for a newcomer; peer:")
                               .constData()
                        << taken.toString() << "; closed since the last such line:" << skipped;
        }
        if (place) {
            next.enter(std::move(place));
        } else {
            logRefusal(next.peer, "too many at once;");
            next.refuse();
        }
    }
    watchWaiting();
}

// Unproven places hold their share, or every place is held: the newcomer
// takes one that may be taken. Later while unproven places have had no time
// yet or are still sending; None when every place is proven.
Admission::Room Admission::makeRoomLocked(QHostAddress* takenPeer)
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
    Place* taken = takeableLocked(now());
    if (!taken)
        return unproven > 0 ? Room::Later : Room::None;
    taken->m_taken = true;
    if (taken->m_take)
        taken->m_take();
    *takenPeer = taken->m_peer;
    return Room::Made;
}

// The oldest takeable place of the address that holds the most of them;
// between addresses that hold as many, the oldest. Plain oldest-first would
// let a peer that reopens every place it loses take each newcomer's turn.
Admission::Place* Admission::takeableLocked(qint64 now) const
{
    struct Peer
    {
        int count = 0;
        Place* oldest = nullptr;
    };
    QHash<QHostAddress, Peer> peers;
    for (Place* place : m_places) {
        if (!place->takeable(now, m_bounds.graceMs))
            continue;
        Peer& peer = peers[place->m_peer];
        ++peer.count;
        if (!peer.oldest || place->m_serial < peer.oldest->m_serial)
            peer.oldest = place;
    }
    const Peer* chosen = nullptr;
    for (const Peer& peer : qAsConst(peers)) {
        if (!chosen || peer.count > chosen->count
            || (peer.count == chosen->count && peer.oldest->m_serial < chosen->oldest->m_serial))
            chosen = &peer;
    }
    return chosen ? chosen->oldest : nullptr;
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

// Waiting newcomers look again as the places age. Peers that reopen every
// connection refused would otherwise come back faster than a place can age,
// so past kMaxWaiting of them the listener takes no more from the network:
// the rest wait in the system's queue, in the order they came.
void Admission::watchWaiting()
{
    const int waitingNow = waiting();
    if (waitingNow == 0)
        m_retry.stop();
    else if (!m_retry.isActive())
        m_retry.start(kRetryMs);
    const bool pause = waitingNow >= kMaxWaiting;
    if (!m_listener || pause == m_paused || !m_listener->isListening())
        return;
    m_paused = pause;
    if (pause)
        m_listener->pauseAccepting();
    else
        m_listener->resumeAccepting();
}

void Admission::logRefusal(const QHostAddress& peer, const char* why)
{
    int skipped = 0;
    if (m_refusals.mayWrite(&skipped))
        LOG_ERR << m_bounds.name << "refuses a connection:" << why << "peer:" << peer.toString()
                << "; refused since the last such line:" << skipped;
}
