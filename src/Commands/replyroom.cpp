/*
 * Counts the bytes one answer holds of its connection's room. The copies of a ReplyCharge share
 * one State, whose mutex guards the count and whose destructor returns what is left.
 */
#include "Commands/replyroom.h"

#include <QMutex>
#include <QMutexLocker>

struct ReplyCharge::State
{
    explicit State(std::shared_ptr<ReplyRoom> room)
        : room(std::move(room))
    {
    }
    ~State()
    {
        if (room && held > 0)
            room->giveBack(held);
    }

    std::shared_ptr<ReplyRoom> room;
    // The work's thread holds it, then the command's: never both at once,
    // but one after the other without a lock between them.
    QMutex mutex;
    qint64 held = 0;
};

ReplyCharge::ReplyCharge(std::shared_ptr<ReplyRoom> room)
    : m_state(room ? std::make_shared<State>(std::move(room)) : nullptr)
{
}

bool ReplyCharge::hold(qint64 bytes)
{
    if (!m_state)
        return true;
    QMutexLocker locker(&m_state->mutex);
    // bytes is the new total, not an addition: with 100 held, hold(150) takes 50 and hold(30)
    // gives back 70. A refused growth leaves held as it was, so the later return still matches
    // what was taken.
    if (bytes > m_state->held) {
        if (!m_state->room->take(bytes - m_state->held))
            return false;
    } else if (bytes < m_state->held) {
        m_state->room->giveBack(m_state->held - bytes);
    }
    m_state->held = bytes;
    return true;
}

void ReplyCharge::release()
{
    hold(0);
}

qint64 ReplyCharge::held() const
{
    if (!m_state)
        return 0;
    QMutexLocker locker(&m_state->mutex);
    return m_state->held;
}

QByteArray ChargedReply::handOver() const
{
    // The copy shares the State, so this const method can release the charge.
    ReplyCharge given = charge;
    given.release();
    return bytes;
}
