#pragma once

#include "Cache/usedates.h"

#include "storagedbfile.h"

#include <QDate>
#include <QDateTime>

#include <functional>
#include <memory>

// The day the lazily loading caches see while it lives; moved by the test.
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

private:
    QDate m_day;
};

// For the tests of a lazily loading cache: a storage database made by our
// schema and the use-day clock, fresh for each test. build() goes in
// initTestCase, start() in init, finish() in cleanup; finish() runs the
// cache's purge with the clock far past every use, so the next test starts
// with the process-wide cache empty.
class LazyCacheFixture
{
public:
    explicit LazyCacheFixture(std::function<void()> purge)
        : m_purge(std::move(purge))
    {
    }

    bool build() { return m_file.build(); }
    bool start()
    {
        m_clock = std::make_unique<UseDayTestClock>();
        return m_file.renew();
    }
    void finish()
    {
        m_clock->advance(36500);
        m_purge();
        m_clock.reset();
        m_file.remove();
    }

    StorageDbFile& file() { return m_file; }
    const StorageSchemaTestDb& db() const { return m_file.db(); }
    UseDayTestClock& clock() { return *m_clock; }

private:
    std::function<void()> m_purge;
    StorageDbFile m_file;
    std::unique_ptr<UseDayTestClock> m_clock;
};
