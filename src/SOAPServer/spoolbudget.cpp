/*
 * Shares one limit on bytes among the answers being served, each holding its part through a Charge
 * that stays listed until it is deleted. take() works out the shortfall, may mark other charges as
 * taken back and waits on m_changed; giveBack(), forget(), takeBackLocked() and wake() signal that
 * condition so the waiting look again. A mark frees nothing by itself: the bytes return when the
 * marked charge's owner gives them back or deletes it. One mutex guards the list, m_used and what
 * each charge holds, and the methods ending in Locked expect it held.
 */
#include "spoolbudget.h"

#include <QHash>

#include <algorithm>
#include <chrono>

SpoolBudget::Charge::Charge(SpoolBudget* budget, const QHostAddress& peer, GiveWay giveWay)
    : m_budget(budget)
    , m_peer(peer)
    , m_giveWay(std::move(giveWay))
{
}

SpoolBudget::Charge::~Charge()
{
    m_budget->forget(this);
}

SpoolBudget::Outcome SpoolBudget::Charge::take(qint64 bytes, const QDeadlineTimer& deadline,
                                               const std::function<bool()>& ended, int stepMs)
{
    if (m_takenBack)
        return Outcome::GaveWay;
    if (bytes <= 0)
        return Outcome::Taken;
    std::unique_lock<std::mutex> lock(m_budget->m_mutex);
    // What the charge holds counts too: with a limit of 100 and 70 held, 40 more is refused at
    // once, while 30 may be waited for.
    if (m_held + bytes > m_budget->m_limit)
        return Outcome::TooLarge;
    for (;;) {
        if (m_takenBack)
            return Outcome::GaveWay;
        const qint64 shortOf = m_budget->shortOfLocked(bytes);
        if (shortOf <= 0) {
            m_budget->m_used += bytes;
            m_held += bytes;
            return Outcome::Taken;
        }
        // ended() runs with the budget's mutex held, so it must not call the budget back. When the
        // deadline has expired as well, Ended wins over TimedOut.
        const bool over = ended();
        if (over || deadline.hasExpired())
            return over ? Outcome::Ended : Outcome::TimedOut;
        // Bytes already on their way back are subtracted, or each pass would cut further charges
        // for the same room: short of 50 with 30 coming back, it seeks 20.
        m_budget->takeBackLocked(Claim::Answer, shortOf - m_budget->comingBackLocked(), this, bytes);
        m_budget->m_changed.wait_for(lock,
                                     std::chrono::milliseconds(qBound<qint64>(1, deadline.remainingTime(), stepMs)));
    }
}

void SpoolBudget::Charge::giveBack(qint64 bytes)
{
    std::lock_guard<std::mutex> lock(m_budget->m_mutex);
    bytes = qBound<qint64>(0, bytes, m_held);
    if (bytes == 0)
        return;
    m_held -= bytes;
    m_budget->m_used -= bytes;
    m_budget->m_changed.notify_all();
}

bool SpoolBudget::Charge::holdAs(Stage stage)
{
    std::lock_guard<std::mutex> lock(m_budget->m_mutex);
    m_stage = stage;
    return !m_takenBack;
}

qint64 SpoolBudget::Charge::held() const
{
    std::lock_guard<std::mutex> lock(m_budget->m_mutex);
    return m_held;
}

SpoolBudget::SpoolBudget(qint64 limitBytes, Room room)
    : m_limit(limitBytes)
    , m_room(std::move(room))
{
}

SpoolBudget::SpoolBudget(qint64 limitBytes, const QString& folder)
    : m_limit(limitBytes)
    , m_room(volumeOf(folder))
    , m_folder(folder)
{
    UploadSlot::addBorrower(this);
}

SpoolBudget::~SpoolBudget()
{
    if (!m_folder.isEmpty())
        UploadSlot::removeBorrower(this);
}

std::unique_ptr<SpoolBudget::Charge> SpoolBudget::charge(const QHostAddress& peer, GiveWay giveWay)
{
    // The lock is declared after the charge, so if push_back throws it is released first and the
    // charge's destructor can take the mutex in forget().
    std::unique_ptr<Charge> charge(new Charge(this, peer, std::move(giveWay)));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_charges.push_back(charge.get());
    return charge;
}

qint64 SpoolBudget::used() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_used;
}

qint64 SpoolBudget::volumeRoom() const
{
    return m_room ? m_room() : 0;
}

void SpoolBudget::wake()
{
    // A waiter holds the mutex from its ended() check until it sleeps, so taking it here keeps the
    // signal from falling between the two.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_changed.notify_all();
}

void SpoolBudget::yieldToTheVolume()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_used == 0 || !m_room)
        return;
    const qint64 room = m_room();
    // kUnreadVolume is the lowest qint64 and must be ruled out before negating. A room of -50 with
    // 20 coming back takes back 30 more.
    if (room != kUnreadVolume && room < 0)
        takeBackLocked(Claim::Volume, -room - comingBackLocked(), nullptr, 0);
}

SpoolBudget::Room SpoolBudget::volumeOf(const QString& folder)
{
    return [folder] {
        const qint64 available = UploadSlot::availableIn(folder);
        return available < 0 ? kUnreadVolume
                             : available - UploadSlot::reserveBytes() - UploadSlot::unwrittenBytes();
    };
}

qint64 SpoolBudget::borrowedOn(const QString& dir) const
{
    if (m_folder.isEmpty() || !UploadSlot::sameVolume(dir, m_folder))
        return 0;
    return used();
}

// The volume is asked under the lock: the few answers being made at once
// (AnswerTurns) ask it a page at a time, and none then counts on room
// another has just taken.
qint64 SpoolBudget::shortOfLocked(qint64 bytes) const
{
    // The larger shortfall counts: limit 100, 80 used and 30 asked lack 10 of the budget, a room
    // of 5 lacks 25, so the result is 25. An unread volume counts as having no room.
    qint64 shortOf = m_used + bytes - m_limit;
    if (m_room) {
        const qint64 room = m_room();
        shortOf = qMax(shortOf, room == kUnreadVolume ? bytes : bytes - room);
    }
    return shortOf;
}

qint64 SpoolBudget::comingBackLocked() const
{
    qint64 bytes = 0;
    for (const Charge* charge : m_charges) {
        if (charge->m_takenBack)
            bytes += charge->m_held;
    }
    return bytes;
}

// Chosen one at a time, as each changes what its address holds: the lowest
// stage first, within it the address holding the most, then the largest.
// An answer cuts nobody for room it would still not find.
void SpoolBudget::takeBackLocked(Claim claim, qint64 needed, const Charge* claimant, qint64 asked)
{
    if (needed <= 0)
        return;
    QHash<QHostAddress, qint64> byAddress;
    for (const Charge* charge : m_charges) {
        if (!charge->m_takenBack)
            byAddress[charge->m_peer] += charge->m_held;
    }
    // If the waiter's address holds 10 and asks 20, an answer being made yields while its address
    // holds over 30. The totals shrink with each choice, so an address at 50 that loses a charge
    // of 25 yields no more.
    const qint64 claimantAfter = claimant ? byAddress.value(claimant->m_peer) + asked : 0;
    const auto mayYield = [&](const Charge* charge) {
        const Row& row = rowOf(charge->m_stage);
        switch (claim == Claim::Volume ? row.toTheVolume : row.toAnAnswer) {
        case Yields::Always:
            return true;
        case Yields::PastAFairShare:
            return byAddress.value(charge->m_peer) > claimantAfter;
        case Yields::Never:
            return false;
        }
        return false;
    };
    const auto before = [&](const Charge* a, const Charge* b) {
        if (a->m_stage != b->m_stage)
            return int(a->m_stage) < int(b->m_stage);
        const qint64 aAddress = byAddress.value(a->m_peer);
        const qint64 bAddress = byAddress.value(b->m_peer);
        if (aAddress != bAddress)
            return aAddress > bAddress;
        return a->m_held > b->m_held;
    };
    std::vector<Charge*> chosen;
    qint64 freed = 0;
    while (freed < needed) {
        Charge* next = nullptr;
        for (Charge* charge : m_charges) {
            if (charge == claimant || charge->m_takenBack || charge->m_held <= 0
                || std::find(chosen.begin(), chosen.end(), charge) != chosen.end() || !mayYield(charge))
                continue;
            if (!next || before(charge, next))
                next = charge;
        }
        if (!next)
            break;
        chosen.push_back(next);
        freed += next->m_held;
        byAddress[next->m_peer] -= next->m_held;
    }
    // Nothing has been marked yet, so an answer that cannot get enough leaves all charges as they
    // were. The volume goes on with a partial gain.
    if (chosen.empty() || (claim == Claim::Answer && freed < needed))
        return;
    for (Charge* charge : chosen) {
        // Set before m_takenBack, as both are read without the lock: whoever sees the charge taken
        // back then also sees for whom.
        charge->m_takenFor = claim;
        charge->m_takenBack = true;
        if (charge->m_giveWay)
            charge->m_giveWay(charge->m_stage);
    }
    m_changed.notify_all();
}

void SpoolBudget::forget(Charge* charge)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_charges.erase(std::remove(m_charges.begin(), m_charges.end(), charge), m_charges.end());
    m_used -= charge->m_held;
    charge->m_held = 0;
    m_changed.notify_all();
}
