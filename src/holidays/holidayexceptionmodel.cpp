/*
 * Combines a weekly rule with single-date exceptions. The constructor lays a range around the
 * exception dates and fills a table of running counts for it. workDaysBetween then splits an
 * interval at the range's borders, taking the inner part from the table and the outer parts from
 * the week. Single-day questions go to the set itself, so they see later edits.
 */
#include "holidays/holidayexceptionmodel.h"

#include "holidays/fixedweekdaysmodel.h"
#include "holidays/holidayexceptionset.h"

HolidayExceptionModel::HolidayExceptionModel(HolidayExceptionSet* exceptionSet, FixedWeekDaysModel* weekModel,
                                             QObject* parent)
    : SimpleHolidayModel(parent)
    , m_exceptionSet(exceptionSet)
    , m_weekModel(weekModel)
{
    buildCounts();
}

HolidayExceptionSet* HolidayExceptionModel::exceptionSet() const
{
    return m_exceptionSet;
}

FixedWeekDaysModel* HolidayExceptionModel::weekModel() const
{
    return m_weekModel;
}

bool HolidayExceptionModel::isWorkDay(const QDate& date) const
{
    if (m_exceptionSet) {
        // Excluded holidays are asked first, so a date held in both sets is a working day.
        if (m_exceptionSet->hasExcludedHoliday(date))
            return true;
        if (m_exceptionSet->hasExcludedWorkday(date))
            return false;
    }
    return m_weekModel ? m_weekModel->isWorkDay(date) : SimpleHolidayModel::isWorkDay(date);
}

// Entry k holds the working days from the range start up to, but not including, day k.
void HolidayExceptionModel::buildCounts()
{
    if (!m_exceptionSet)
        return;
    const HolidayExceptionSet::DateSet holidays = m_exceptionSet->excludedHolidays();
    const HolidayExceptionSet::DateSet workdays = m_exceptionSet->excludedWorkdays();
    for (const HolidayExceptionSet::DateSet* dates : {&holidays, &workdays}) {
        if (dates->empty())
            continue;
        const QDate first = *dates->begin();
        // The end is the day after the last exception, so the range covers that exception whole.
        const QDate last = dates->rbegin()->addDays(1);
        if (!m_rangeStart.isValid() || first < m_rangeStart)
            m_rangeStart = first;
        if (!m_rangeEnd.isValid() || last > m_rangeEnd)
            m_rangeEnd = last;
    }
    if (!m_rangeStart.isValid() || !m_rangeEnd.isValid())
        return;
    // Each entry is the one before it plus the day before it: the same as
    // counting every entry from the range start, without the square.
    const qint64 days = m_rangeStart.daysTo(m_rangeEnd);
    // One entry more than there are days, so that countTo also works for the range end itself.
    m_counts.reserve(int(days + 1));
    qint32 count = 0;
    QDate day = m_rangeStart;
    for (qint64 k = 0; k <= days; ++k) {
        m_counts.append(count);
        if (isWorkDay(day))
            ++count;
        day = day.addDays(1);
    }
}

int HolidayExceptionModel::countTo(const QDate& date) const
{
    // Without exceptions the table is empty, so workDaysBetween must return before it gets here.
    return m_counts.at(int(m_rangeStart.daysTo(date)));
}

int HolidayExceptionModel::workDaysBetween(const QDate& from, const QDate& to) const
{
    if (!from.isValid() || !to.isValid())
        return 0;
    if (to < from)
        return -workDaysBetween(to, from);
    const auto week = [this](const QDate& a, const QDate& b) {
        return m_weekModel ? m_weekModel->workDaysBetween(a, b) : countDayByDay(a, b);
    };
    const QDate& start = m_rangeStart;
    const QDate& end = m_rangeEnd;
    // A start exactly at the range end is left to the table, which has an entry for it.
    if (!start.isValid() || to < start || from > end)
        return week(from, to);
    if (from < start) {
        if (to <= end)
            return week(from, start) + countTo(to);
        // Say a five-day week has one exception, a Wednesday off: the range is Wednesday to
        // Thursday and the table holds 0, 0. Monday to Friday is then 2 days before the range, 0
        // inside and 1 after it, so 3.
        return week(from, start) + countTo(end) + week(end, to);
    }
    if (to <= end)
        return countTo(to) - countTo(from);
    // From within the range (or at its end) past it: no exception lies at or
    // after the end, so the week's formula is exact there.
    return countTo(end) - countTo(from) + week(end, to);
}

QDate HolidayExceptionModel::addWorkDays(const QDate& date, int n) const
{
    if (!date.isValid())
        return date;
    return walkDayByDay(date, n);
}
