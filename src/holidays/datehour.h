#pragma once

#include <QDate>
#include <QtGlobal>

class IHolidayModel;

// A point of working time: a date and an hour of it.
class DateHour
{
public:
    DateHour() = default;
    DateHour(const DateHour& other) = default;
    DateHour(const QDate& date, qint32 hour);
    DateHour& operator=(const DateHour& other) = default;

    bool isValid() const;

    // The model's working days from the earlier of the two dates to the
    // later, negative when other lies before this point. ok (may be null) is
    // false, and the result 0, when a date is invalid or model is null.
    qint64 workDaysTo(const DateHour& other, const IHolidayModel* model, bool* ok) const;
    // Working hours to other: the whole working days times hoursPerDay, plus
    // the later hour, less the earlier hour (at most hoursPerDay); negative
    // when other lies before this point. Without a valid day count (ok false)
    // the day part counts as 0.
    qint64 workHoursTo(const DateHour& other, quint32 hoursPerDay, const IHolidayModel* model, bool* ok) const;

    QDate date;
    qint32 hour = 0;

private:
    bool isBefore(const DateHour& other) const;
};
