/*
 * Stamps documents with the day of their last use and takes out those older than a limit; today's
 * date comes from one replaceable clock shared by all instances.
 */
#include "Cache/usedates.h"

namespace {

UseDates::Clock& useClock()
{
    static UseDates::Clock clock;
    return clock;
}

} // namespace

void UseDates::setClock(Clock clock)
{
    useClock() = std::move(clock);
}

QDate UseDates::today()
{
    const Clock& clock = useClock();
    return (clock ? clock() : QDateTime::currentDateTime()).date();
}

// On the 15th the limit is the 8th: a document stamped the 8th stays, one stamped the 7th goes.
QDate UseDates::purgeLimit()
{
    return today().addDays(-kKeepDays);
}

bool UseDates::touch(qint64 docId)
{
    return touch(docId, today());
}

bool UseDates::touch(qint64 docId, const QDate& day)
{
    const bool known = m_days.contains(docId);
    m_days.insert(docId, day);
    return known;
}

QList<qint64> UseDates::takeUsedBefore(const QDate& limit)
{
    QList<qint64> expired;
    for (auto it = m_days.begin(); it != m_days.end();) {
        if (it.value() < limit) {
            expired << it.key();
            // erase returns the next element, so the iterator must not be incremented as well.
            it = m_days.erase(it);
        } else {
            ++it;
        }
    }
    return expired;
}
