#pragma once

#include "Cache/usedates.h"

#include <QDate>
#include <QDateTime>

// The day the lazily loading caches see while it lives; moved by the test.
// When it ends, the caches' held documents are purged (the clock jumps far
// ahead for one clean-up run) and the system clock is back, so every test
// starts with empty caches.
class UseDayTestClock
{
public:
    explicit UseDayTestClock(const QDate& start = QDate(2024, 5, 10))
        : m_day(start)
    {
        UseDates::setClock([this] { return QDateTime(m_day, QTime(12, 0)); });
    }
    ~UseDayTestClock() { UseDates::setClock(nullptr); }

    QDate day() const { return m_day; }
    void setDay(const QDate& day) { m_day = day; }
    void advance(int days) { m_day = m_day.addDays(days); }

    // Runs purge with the clock far past every use, then back.
    template <typename Purge>
    void forgetAll(Purge purge)
    {
        const QDate saved = m_day;
        m_day = m_day.addYears(100);
        purge();
        m_day = saved;
    }

private:
    QDate m_day;
};
