#pragma once

#include "holidays/abstractholidaymodelobject.h"

// A fixed week: the first N days of the ISO week are working days (N = 5:
// Saturday and Sunday are days off). Counting and adding use closed formulas,
// never a loop over days.
class FixedWeekDaysModel : public AbstractHolidayModelObject
{
    Q_OBJECT

public:
    // N outside 1..7 is clamped into it: a week without working days would
    // divide by zero and could never reach a working day.
    explicit FixedWeekDaysModel(int workDaysCount, QObject* parent = nullptr);

    int workDaysCount() const;

    bool isWorkDay(const QDate& date) const override;
    // 0 when either date is invalid.
    int workDaysBetween(const QDate& from, const QDate& to) const override;
    // Always a working day: Friday plus 1 is the next Monday, a day off plus 0
    // the following Monday. An invalid date is returned unchanged.
    QDate addWorkDays(const QDate& date, int n) const override;

private:
    // A day off moves to the Monday of the following week.
    QDate skipDayOff(const QDate& date) const;

    qint32 m_workDaysCount;
};
