#include "spoolbudget.h"

#include "Transfer/uploadslot.h"

#include <chrono>

SpoolBudget::Charge::~Charge()
{
    m_budget->giveBack(m_held);
}

SpoolBudget::Outcome SpoolBudget::Charge::take(qint64 bytes, const QDeadlineTimer& deadline,
                                               const std::function<bool()>& ended, int stepMs)
{
    if (bytes <= 0)
        return Outcome::Taken;
    if (m_held + bytes > m_budget->m_limit)
        return Outcome::TooLarge;
    std::unique_lock<std::mutex> lock(m_budget->m_mutex);
    for (;;) {
        if (m_budget->fitsLocked(bytes)) {
            m_budget->m_used += bytes;
            m_held += bytes;
            return Outcome::Taken;
        }
        const bool over = ended();
        if (over || deadline.hasExpired())
            return over ? Outcome::Ended : Outcome::TimedOut;
        m_budget->m_changed.wait_for(lock,
                                     std::chrono::milliseconds(qBound<qint64>(1, deadline.remainingTime(), stepMs)));
    }
}

void SpoolBudget::Charge::giveBack(qint64 bytes)
{
    bytes = qBound<qint64>(0, bytes, m_held);
    m_held -= bytes;
    m_budget->giveBack(bytes);
}

SpoolBudget::SpoolBudget(qint64 limitBytes, Room room)
    : m_limit(limitBytes)
    , m_room(std::move(room))
{
}

std::unique_ptr<SpoolBudget::Charge> SpoolBudget::charge()
{
    return std::unique_ptr<Charge>(new Charge(this));
}

qint64 SpoolBudget::used() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_used;
}

void SpoolBudget::wake()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_changed.notify_all();
}

// The volume is asked under the lock: the few answers being made at once
// (AnswerTurns) ask it a page at a time, and none then counts on room
// another has just taken.
bool SpoolBudget::fitsLocked(qint64 bytes) const
{
    return m_used + bytes <= m_limit && (!m_room || m_room() >= bytes);
}

void SpoolBudget::giveBack(qint64 bytes)
{
    if (bytes <= 0)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_used -= bytes;
    m_changed.notify_all();
}

SpoolBudget::Room SpoolBudget::volumeOf(const QString& folder, qint64 limitBytes)
{
    return [folder, limitBytes] {
        const qint64 room = UploadSlot::roomIn(folder);
        return room < 0 ? room : room - UploadSlot::unwrittenBytes() - limitBytes;
    };
}
