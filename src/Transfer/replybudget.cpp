#include "replybudget.h"

#include "peeraddress.h"

#include <QHash>
#include <QMutexLocker>

#include <algorithm>

// One connection's part of the budget. Its share (the connection) and the
// rooms of work building answers for it hold it; the budget lists it while
// either does.
struct ReplyBudget::Account
{
    ~Account() { budget->forget(this); }

    Owner owner() const { return user != 0 ? Owner(user, QHostAddress()) : Owner(0, peer); }
    // 0 leaves the owner as it is.
    void chargeTo(qint64 to)
    {
        QMutexLocker locker(&budget->m_mutex);
        if (to != 0)
            user = to;
    }
    qint64 total() const { return held + building; }
    // Its connection is there to be closed.
    bool closable() const { return !closed && close; }

    std::shared_ptr<ReplyBudget> budget;
    QHostAddress peer;
    qint64 user = 0;
    // Cleared when the connection's share goes: nothing is left to close.
    Close close;
    // What the connection holds: replies queued, being put into their wire
    // form, or in its socket.
    qint64 held = 0;
    // What work holds for its answers while it builds them.
    qint64 building = 0;
    bool closed = false;
};

class ReplyBudget::Room : public ReplyRoom
{
public:
    explicit Room(std::shared_ptr<Account> account)
        : m_account(std::move(account))
    {
    }

    void chargeTo(qint64 user) override { m_account->chargeTo(user); }

    // A connection that has gone, or is going, gets nothing more built for
    // it.
    bool take(qint64 bytes) override
    {
        ReplyBudget* budget = m_account->budget.get();
        QMutexLocker locker(&budget->m_mutex);
        if (!m_account->closable())
            return false;
        if (!budget->makeRoomUnlocked(m_account.get(), bytes)) {
            // Told like the others: the work cannot close it from its thread.
            if (m_account->close)
                m_account->close();
            return false;
        }
        m_account->building += bytes;
        budget->m_used += bytes;
        return true;
    }

    void giveBack(qint64 bytes) override
    {
        QMutexLocker locker(&m_account->budget->m_mutex);
        const qint64 given = qMin(bytes, m_account->building);
        m_account->building -= given;
        m_account->budget->m_used -= given;
    }

private:
    std::shared_ptr<Account> m_account;
};

ReplyBudget::ReplyBudget(qint64 limit)
    : m_limit(limit)
{
}

ReplyBudget::~ReplyBudget()
{
    Q_ASSERT(m_accounts.empty());
}

std::unique_ptr<ReplyBudget::Share> ReplyBudget::share(const QHostAddress& peer, Close close)
{
    auto account = std::make_shared<Account>();
    account->budget = shared_from_this();
    account->peer = PeerAddress::counted(peer);
    account->close = std::move(close);
    QMutexLocker locker(&m_mutex);
    m_accounts.push_back(account.get());
    return std::unique_ptr<Share>(new Share(std::move(account)));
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

// False when the taker itself had to go; the others that went were told.
bool ReplyBudget::makeRoomUnlocked(Account* taker, qint64 bytes)
{
    if (taker->closed)
        return false;
    while (m_used + bytes > m_limit) {
        Account* victim = victimUnlocked(taker);
        if (!victim)
            break;
        closeUnlocked(victim);
        if (victim == taker)
            return false;
        // Only told, not closed yet: its owner closes it on its own thread.
        victim->close();
    }
    return true;
}

// The largest connection of the owner that holds the most in all, of the
// owners with a connection that holds something; on a tie, not the
// taker's. What work still builds for a connection that has gone counts
// toward its owner: it is memory until the work stops.
ReplyBudget::Account* ReplyBudget::victimUnlocked(const Account* taker) const
{
    QHash<Owner, qint64> totals;
    for (const Account* account : m_accounts)
        totals[account->owner()] += account->total();
    const Owner takers = taker->owner();
    Account* victim = nullptr;
    qint64 victimOwnerTotal = 0;
    for (Account* account : m_accounts) {
        if (!account->closable() || account->total() <= 0)
            continue;
        const qint64 ownerTotal = totals.value(account->owner());
        bool better = !victim || ownerTotal > victimOwnerTotal;
        if (victim && ownerTotal == victimOwnerTotal) {
            if (account->owner() == victim->owner())
                better = account->total() > victim->total();
            else
                better = victim->owner() == takers;
        }
        if (better) {
            victim = account;
            victimOwnerTotal = ownerTotal;
        }
    }
    return victim;
}

// What it held counts as freed from here on: the memory goes as soon as its
// thread closes the connection (and the work for it stops), and the reply
// that waits for room is not held back that long.
void ReplyBudget::closeUnlocked(Account* account)
{
    m_used -= account->total();
    account->held = 0;
    account->building = 0;
    account->closed = true;
}

void ReplyBudget::forget(Account* account)
{
    QMutexLocker locker(&m_mutex);
    m_used -= account->total();
    m_accounts.erase(std::remove(m_accounts.begin(), m_accounts.end(), account), m_accounts.end());
}

ReplyBudget::Share::Share(std::shared_ptr<Account> account)
    : m_account(std::move(account))
{
}

// The replies it held go with the connection; what work still builds for
// it stays counted until the work gives it back.
ReplyBudget::Share::~Share()
{
    QMutexLocker locker(&m_account->budget->m_mutex);
    m_account->budget->m_used -= m_account->held;
    m_account->held = 0;
    m_account->close = nullptr;
}

void ReplyBudget::Share::chargeTo(qint64 user)
{
    m_account->chargeTo(user);
}

bool ReplyBudget::Share::take(qint64 bytes)
{
    ReplyBudget* budget = m_account->budget.get();
    QMutexLocker locker(&budget->m_mutex);
    if (!budget->makeRoomUnlocked(m_account.get(), bytes))
        return false;
    m_account->held += bytes;
    budget->m_used += bytes;
    return true;
}

void ReplyBudget::Share::hold(qint64 bytes)
{
    ReplyBudget* budget = m_account->budget.get();
    QMutexLocker locker(&budget->m_mutex);
    if (m_account->closed)
        return;
    budget->m_used += bytes - m_account->held;
    m_account->held = bytes;
}

bool ReplyBudget::Share::isClosed() const
{
    QMutexLocker locker(&m_account->budget->m_mutex);
    return m_account->closed;
}

std::shared_ptr<ReplyRoom> ReplyBudget::Share::room() const
{
    return std::make_shared<Room>(m_account);
}
