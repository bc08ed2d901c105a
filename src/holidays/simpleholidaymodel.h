#pragma once

#include "holidays/abstractholidaymodelobject.h"

// Monday to Friday are working days. Counting and adding walk day by day and
// ask the virtual isWorkDay for each day, so a subclass that only overrides
// isWorkDay counts correctly.
class SimpleHolidayModel : public AbstractHolidayModelObject
{
    Q_OBJECT

public:
    explicit SimpleHolidayModel(QObject* parent = nullptr);

    bool isWorkDay(const QDate& date) const override;
    // 0 when either date is invalid: an invalid day never reaches a valid one.
    int workDaysBetween(const QDate& from, const QDate& to) const override;
    // Forward the start day counts as the first working day and the result is
    // the day after the n-th one (Friday plus 1 is Saturday); backward the
    // start day does not count (Monday minus 1 is Friday). An invalid date is
    // returned unchanged.
    QDate addWorkDays(const QDate& date, int n) const override;

protected:
    // The day-by-day forms, for subclasses that answer part of a range
    // themselves.
    int countDayByDay(const QDate& from, const QDate& to) const;
    QDate walkDayByDay(const QDate& date, int n) const;
};
