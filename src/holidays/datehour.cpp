/*
 * Measures the working time between two points, each a date with an hour. The holiday model counts
 * the days, and workHoursTo turns that count into hours after putting the two points in order.
 */
#include "holidays/datehour.h"

#include <algorithm>

#include "holidays/iholidaymodel.h"

namespace {

void setOk(bool* ok, bool value)
{
    if (ok)
        *ok = value;
}

} // namespace

DateHour::DateHour(const QDate& date, qint32 hour)
    : date(date)
    , hour(hour)
{
}

bool DateHour::isValid() const
{
    return date.isValid();
}

bool DateHour::isBefore(const DateHour& other) const
{
    if (date != other.date)
        return date < other.date;
    return hour < other.hour;
}

qint64 DateHour::workDaysTo(const DateHour& other, const IHolidayModel* model, bool* ok) const
{
    // A null model ends here too, so the calls below can use it unchecked.
    if (!date.isValid() || !other.date.isValid() || !model) {
        setOk(ok, false);
        return 0;
    }
    setOk(ok, true);
    if (date == other.date)
        return 0;
    if (isBefore(other))
        return model->workDaysBetween(date, other.date);
    // The model is asked with the earlier date first, and the sign is put on here.
    return -qint64(model->workDaysBetween(other.date, date));
}

qint64 DateHour::workHoursTo(const DateHour& other, quint32 hoursPerDay, const IHolidayModel* model,
                             bool* ok) const
{
    // Equal points count as forward, which gives the same hour twice.
    const bool forward = !other.isBefore(*this);
    const DateHour& earlier = forward ? *this : other;
    const DateHour& later = forward ? other : *this;
    const qint64 days = earlier.workDaysTo(later, model, ok);
    // Compared as unsigned numbers: a negative hour counts as past the day.
    const quint32 earlierHour = std::min(quint32(earlier.hour), hoursPerDay);
    // With 8 hours a day, hour 3 of one working day to hour 5 of the next is 1 * 8 + 5 - 3 = 10.
    const qint64 hours = days * hoursPerDay + later.hour - qint64(earlierHour);
    return forward ? hours : -hours;
}
