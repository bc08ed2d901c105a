#pragma once

#include <QDate>
#include <QVector>

#include "holidays/simpleholidaymodel.h"

class FixedWeekDaysModel;
class HolidayExceptionSet;

// The week model with the stored exceptions: a date among the excluded
// holidays is a working day, else one among the excluded workdays a day off,
// else the week decides.
//
// Counting is constant-time: inside the range of the exception dates from a
// table of running counts made when the model is built, outside it from the
// week's formula (no exception lies there). The table is never rebuilt: an
// edit of the set changes isWorkDay and addWorkDays at once but not the
// counts inside the range, so users build a model just before they count.
// The set and the week model must outlive the model.
class HolidayExceptionModel : public SimpleHolidayModel
{
    Q_OBJECT

public:
    HolidayExceptionModel(HolidayExceptionSet* exceptionSet, FixedWeekDaysModel* weekModel,
                          QObject* parent = nullptr);

    HolidayExceptionSet* exceptionSet() const;
    FixedWeekDaysModel* weekModel() const;

    bool isWorkDay(const QDate& date) const override;
    // 0 when either date is invalid.
    int workDaysBetween(const QDate& from, const QDate& to) const override;
    // The day-by-day walk with this model's days (Friday plus 1 is Saturday).
    QDate addWorkDays(const QDate& date, int n) const override;

private:
    void buildCounts();
    // Working days of [range start, date), date within the range.
    int countTo(const QDate& date) const;

    HolidayExceptionSet* m_exceptionSet;
    FixedWeekDaysModel* m_weekModel;
    QDate m_rangeStart;
    QDate m_rangeEnd;
    QVector<qint32> m_counts;
};
