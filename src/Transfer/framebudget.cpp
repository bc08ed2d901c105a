#include "framebudget.h"

#include "peeraddress.h"

#include <QHash>
#include <QMutexLocker>

#include <algorithm>

namespace {

// A share without a peer is an address of its own.
bool sameAddress(const QHostAddress& peer, const QHostAddress& other)
{
    return !peer.isNull() && peer == other;
}

} // namespace

FrameBudget::FrameBudget(qint64 limit, qint64 largestFrame)
    : m_limit(limit)
    , m_shareLimit(qMax(limit / 2, largestFrame))
{
}

FrameBudget::~FrameBudget()
{
    Q_ASSERT(m_shares.empty());
}

bool FrameBudget::take(qint64 bytes)
{
    QMutexLocker locker(&m_mutex);
    if (m_used + bytes > m_limit)
        return false;
    m_used += bytes;
    return true;
}

void FrameBudget::giveBack(qint64 bytes)
{
    QMutexLocker locker(&m_mutex);
    m_used -= bytes;
}

qint64 FrameBudget::used() const
{
    QMutexLocker locker(&m_mutex);
    return m_used;
}

std::unique_ptr<FrameBudget::Share> FrameBudget::share(const QHostAddress& peer, Close close)
{
    std::unique_ptr<Share> share(
        new Share(this, peer.isNull() ? QHostAddress() : PeerAddress::counted(peer), std::move(close)));
    QMutexLocker locker(&m_mutex);
    m_shares.push_back(share.get());
    return share;
}

bool FrameBudget::takeUnlocked(Share* taker, qint64 bytes)
{
    if (taker->m_closed)
        return false;
    const qint64 after = taker->m_held + bytes;
    if (after > kSmallFrameBytes) {
        if (taker->m_smallOnly)
            return refuseUnlocked(taker, Refusal::SmallOnly);
        if (after > m_shareLimit || heldByAddressUnlocked(taker) + bytes > m_shareLimit)
            return refuseUnlocked(taker, Refusal::OverShare);
        while (m_used + bytes > m_limit) {
            if (!closeForUnlocked(taker, largestUnlocked()))
                return refuseUnlocked(taker, Refusal::Full);
        }
    }
    taker->m_held = after;
    m_used += bytes;
    return true;
}

bool FrameBudget::refuseUnlocked(Share* taker, Refusal refusal)
{
    taker->m_refusal = refusal;
    return false;
}

qint64 FrameBudget::heldByAddressUnlocked(const Share* share) const
{
    if (share->m_peer.isNull())
        return share->m_held;
    qint64 held = 0;
    for (const Share* other : m_shares) {
        if (sameAddress(share->m_peer, other->m_peer))
            held += other->m_held;
    }
    return held;
}

// Of the shares holding more than their first bytes, the one whose address
// holds the most, and of those the one that holds the most itself; the
// oldest of equals.
FrameBudget::Share* FrameBudget::largestUnlocked() const
{
    QHash<QHostAddress, qint64> byAddress;
    for (const Share* share : m_shares) {
        if (!share->m_peer.isNull())
            byAddress[share->m_peer] += share->m_held;
    }
    Share* largest = nullptr;
    qint64 largestAddress = 0;
    for (Share* share : m_shares) {
        if (share->m_held <= kSmallFrameBytes)
            continue;
        const qint64 address = share->m_peer.isNull() ? share->m_held : byAddress.value(share->m_peer);
        if (!largest || address > largestAddress || (address == largestAddress && share->m_held > largest->m_held)) {
            largest = share;
            largestAddress = address;
        }
    }
    return largest;
}

// False when there is no other share to close: the taker holds the most.
bool FrameBudget::closeForUnlocked(Share* taker, Share* largest)
{
    if (!largest || largest == taker)
        return false;
    // What it held counts as freed from here on: its memory goes as soon as
    // its thread closes the connection, and the taker is not held back that
    // long.
    m_used -= largest->m_held;
    largest->m_held = 0;
    largest->m_closed = true;
    largest->m_refusal = Refusal::ClosedForRoom;
    if (largest->m_close)
        largest->m_close();
    return true;
}

void FrameBudget::forget(Share* share)
{
    QMutexLocker locker(&m_mutex);
    m_used -= share->m_held;
    m_shares.erase(std::remove(m_shares.begin(), m_shares.end(), share), m_shares.end());
}

FrameBudget::Share::Share(FrameBudget* budget, const QHostAddress& peer, Close close)
    : m_budget(budget)
    , m_peer(peer)
    , m_close(std::move(close))
{
}

FrameBudget::Share::~Share()
{
    m_budget->forget(this);
}

bool FrameBudget::Share::take(qint64 bytes)
{
    QMutexLocker locker(&m_budget->m_mutex);
    return m_budget->takeUnlocked(this, bytes);
}

void FrameBudget::Share::giveBack(qint64 bytes)
{
    QMutexLocker locker(&m_budget->m_mutex);
    // A share closed for room was given back whole then.
    const qint64 given = qMin(bytes, m_held);
    m_held -= given;
    m_budget->m_used -= given;
}

qint64 FrameBudget::Share::handOver(qint64 bytes)
{
    QMutexLocker locker(&m_budget->m_mutex);
    const qint64 moved = qMin(bytes, m_held);
    m_held -= moved;
    return moved;
}

void FrameBudget::Share::setSmallOnly(bool smallOnly)
{
    QMutexLocker locker(&m_budget->m_mutex);
    m_smallOnly = smallOnly;
}

FrameBudget::Refusal FrameBudget::Share::refusal() const
{
    QMutexLocker locker(&m_budget->m_mutex);
    return m_refusal;
}

bool FrameBudget::Share::isClosed() const
{
    QMutexLocker locker(&m_budget->m_mutex);
    return m_closed;
}

qint64 FrameBudget::Share::held() const
{
    QMutexLocker locker(&m_budget->m_mutex);
    return m_held;
}
