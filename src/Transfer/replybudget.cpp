#include "replybudget.h"

#include <QMutexLocker>

#include <algorithm>

ReplyBudget::ReplyBudget(qint64 limit)
    : m_limit(limit)
{
}

ReplyBudget::~ReplyBudget()
{
    Q_ASSERT(m_shares.empty());
}

std::unique_ptr<ReplyBudget::Share> ReplyBudget::share(Close close)
{
    std::unique_ptr<Share> share(new Share(this, std::move(close)));
    QMutexLocker locker(&m_mutex);
    m_shares.push_back(share.get());
    return share;
}

qint64 ReplyBudget::limit() const
{
    QMutexLocker locker(&m_mutex);
    return m_limit;
}

void ReplyBudget::setLimit(qint64 limit)
{
    QMutexLocker locker(&m_mutex);
    m_limit = limit;
}

qint64 ReplyBudget::used() const
{
    QMutexLocker locker(&m_mutex);
    return m_used;
}

bool ReplyBudget::takeUnlocked(Share* taker, qint64 bytes)
{
    if (taker->m_closed)
        return false;
    while (m_used + bytes > m_limit) {
        Share* largest = largestUnlocked();
        if (!largest)
            break;
        closeUnlocked(largest);
        if (largest == taker)
            return false;
        // Only told, not closed yet: its owner closes it on its own thread.
        largest->m_close();
    }
    taker->m_held += bytes;
    m_used += bytes;
    return true;
}

ReplyBudget::Share* ReplyBudget::largestUnlocked() const
{
    Share* largest = nullptr;
    for (Share* share : m_shares) {
        if (share->m_held > 0 && (!largest || share->m_held > largest->m_held))
            largest = share;
    }
    return largest;
}

// What it held counts as freed from here on: the memory goes as soon as its
// thread closes the connection, and the reply that waits for room is not
// held back that long.
void ReplyBudget::closeUnlocked(Share* share)
{
    m_used -= share->m_held;
    share->m_held = 0;
    share->m_closed = true;
}

void ReplyBudget::forget(Share* share)
{
    QMutexLocker locker(&m_mutex);
    m_used -= share->m_held;
    m_shares.erase(std::remove(m_shares.begin(), m_shares.end(), share), m_shares.end());
}

ReplyBudget::Share::Share(ReplyBudget* budget, Close close)
    : m_budget(budget)
    , m_close(std::move(close))
{
}

ReplyBudget::Share::~Share()
{
    m_budget->forget(this);
}

bool ReplyBudget::Share::take(qint64 bytes)
{
    QMutexLocker locker(&m_budget->m_mutex);
    return m_budget->takeUnlocked(this, bytes);
}

void ReplyBudget::Share::hold(qint64 bytes)
{
    QMutexLocker locker(&m_budget->m_mutex);
    if (m_closed)
        return;
    m_budget->m_used += bytes - m_held;
    m_held = bytes;
}

bool ReplyBudget::Share::isClosed() const
{
    QMutexLocker locker(&m_budget->m_mutex);
    return m_closed;
}
