/*
 * Does working-day arithmetic for a week whose first days are the working ones. Both calculations
 * first move a day off to the next Monday, then use whole weeks, measured from Monday to Monday,
 * to account for the days off.
 */
#include "holidays/fixedweekdaysmodel.h"

#include <cmath>

namespace {

const int kDaysInWeek = 7;

QDate mondayOf(const QDate& date)
{
    // ISO weekdays run from 1 to 7, so Monday stays and Sunday goes back 6 days.
    return date.addDays(1 - date.dayOfWeek());
}

} // namespace

FixedWeekDaysModel::FixedWeekDaysModel(int workDaysCount, QObject* parent)
    : AbstractHolidayModelObject(parent)
    , m_workDaysCount(qBound(1, workDaysCount, kDaysInWeek))
{
}

int FixedWeekDaysModel::workDaysCount() const
{
    return m_workDaysCount;
}

bool FixedWeekDaysModel::isWorkDay(const QDate& date) const
{
    return date.dayOfWeek() <= m_workDaysCount;
}

QDate FixedWeekDaysModel::skipDayOff(const QDate& date) const
{
    if (date.dayOfWeek() > m_workDaysCount)
        return mondayOf(date).addDays(kDaysInWeek);
    return date;
}

int FixedWeekDaysModel::workDaysBetween(const QDate& from, const QDate& to) const
{
    if (!from.isValid() || !to.isValid())
        return 0;
    if (to < from)
        return -workDaysBetween(to, from);
    const QDate a = skipDayOff(from);
    const QDate b = skipDayOff(to);
    const qint64 days = a.daysTo(b);
    const qint64 weeks = mondayOf(a).daysTo(mondayOf(b)) / kDaysInWeek;
    // Each week boundary crossed takes its days off away. For N = 5, Thursday to the next Tuesday
    // is 5 days less 1 * 2, so 3.
    return int(days - weeks * (kDaysInWeek - m_workDaysCount));
}

QDate FixedWeekDaysModel::addWorkDays(const QDate& date, int n) const
{
    if (!date.isValid())
        return date;
    const QDate start = skipDayOff(date);
    // x counts working days from the Monday of the start week. For N = 5, Friday plus 1 gives x =
    // 5, so one week on and day 0, a Monday.
    const double x = double(n) + start.dayOfWeek() - 1;
    // Rounding down, not towards zero, keeps negative steps right: Monday less 1 gives x = -1,
    // week -1 and day |-5 + 1| = 4, the Friday before.
    const double weeks = std::floor(x / m_workDaysCount);
    const QDate week = start.addDays(qint64(weeks) * kDaysInWeek);
    return mondayOf(week).addDays(qint64(std::fabs(m_workDaysCount * weeks - x)));
}
