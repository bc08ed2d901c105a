/*
 * Answers working-day questions by stepping through the calendar one day at a time, so the cost
 * grows with the length of the range. The public methods turn invalid dates away and leave the
 * work to the protected walkers, which put the days they pass to the virtual isWorkDay.
 */
#include "holidays/simpleholidaymodel.h"

SimpleHolidayModel::SimpleHolidayModel(QObject* parent)
    : AbstractHolidayModelObject(parent)
{
}

bool SimpleHolidayModel::isWorkDay(const QDate& date) const
{
    // Qt numbers Monday 1 to Sunday 7, so 1 to 5 pass.
    return date.dayOfWeek() < Qt::Saturday;
}

int SimpleHolidayModel::workDaysBetween(const QDate& from, const QDate& to) const
{
    if (!from.isValid() || !to.isValid())
        return 0;
    return countDayByDay(from, to);
}

QDate SimpleHolidayModel::addWorkDays(const QDate& date, int n) const
{
    if (!date.isValid())
        return date;
    return walkDayByDay(date, n);
}

int SimpleHolidayModel::countDayByDay(const QDate& from, const QDate& to) const
{
    if (!from.isValid() || !to.isValid())
        return 0;
    // Friday back to Monday of one week counts Monday to Thursday: -4.
    if (to < from)
        return -countDayByDay(to, from);
    int count = 0;
    for (QDate day = from; day < to; day = day.addDays(1)) {
        if (isWorkDay(day))
            ++count;
    }
    return count;
}

QDate SimpleHolidayModel::walkDayByDay(const QDate& date, int n) const
{
    if (n == 0 || !date.isValid())
        return date;
    const int step = n > 0 ? 1 : -1;
    // Widened before the negation, as the lowest int has no positive counterpart.
    qint64 remaining = n > 0 ? qint64(n) : -qint64(n);
    QDate current = date;
    while (remaining > 0) {
        const QDate next = current.addDays(step);
        // Stepping past the calendar's range gives an invalid day, which
        // the walk cannot leave again: stop there rather than run on.
        if (!next.isValid())
            return next;
        // Forward tests the day being left, backward the day being entered.
        if (isWorkDay(step > 0 ? current : next))
            --remaining;
        current = next;
    }
    return current;
}
