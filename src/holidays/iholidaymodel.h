#pragma once

#include <QDate>

// Which dates are working days, and counting and adding them. Dates are
// ordered by their Julian day.
class IHolidayModel
{
public:
    virtual ~IHolidayModel() = default;

    virtual bool isWorkDay(const QDate& date) const = 0;
    // The working days of [from, to): the start day counts, the end day does
    // not; negative when to lies before from.
    virtual int workDaysBetween(const QDate& from, const QDate& to) const = 0;
    // The date n working days away from date (n may be negative).
    virtual QDate addWorkDays(const QDate& date, int n) const = 0;
};
