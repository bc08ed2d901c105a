/*
 * Grants or refuses bytes against a fixed limit while keeping the current and the highest total.
 * One mutex guards the counters, so they can be read from another thread.
 */
#pragma once

#include "Commands/replyroom.h"

#include <QMutex>
#include <QMutexLocker>

// A connection's reply room that counts what it is given, up to its room.
class CountingRoom : public ReplyRoom
{
public:
    explicit CountingRoom(qint64 room)
        : m_room(room)
    {
    }
    void chargeTo(qint64 user) override
    {
        QMutexLocker locker(&m_mutex);
        m_user = user;
    }
    bool take(qint64 bytes) override
    {
        QMutexLocker locker(&m_mutex);
        // Filling the room exactly is allowed: with a room of 10 and 6 held, 4 more pass and 5 are
        // refused.
        if (m_held + bytes > m_room)
            return false;
        m_held += bytes;
        m_most = qMax(m_most, m_held);
        return true;
    }
    void giveBack(qint64 bytes) override
    {
        QMutexLocker locker(&m_mutex);
        // Leaves the peak in m_most as it is.
        m_held -= bytes;
    }
    qint64 user() const { QMutexLocker locker(&m_mutex); return m_user; }
    qint64 held() const { QMutexLocker locker(&m_mutex); return m_held; }
    qint64 most() const { QMutexLocker locker(&m_mutex); return m_most; }

private:
    mutable QMutex m_mutex;
    const qint64 m_room;
    qint64 m_user = 0;
    qint64 m_held = 0;
    qint64 m_most = 0;
};
