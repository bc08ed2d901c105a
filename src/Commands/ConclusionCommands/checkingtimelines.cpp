/*
 * Turns change-history rows into one time line per field and answers questions about them: what
 * held just before a moment, and how long each status lasted. Both duration calculations first cut
 * the status line into periods, each closed by the start of the next, and differ only in how they
 * count and round the time inside one. Keys stay text and are parsed when moments are compared or
 * subtracted. No state is kept between calls; the current time and the calendar come from the
 * caller.
 */
#include "Commands/ConclusionCommands/checkingtimelines.h"

#include "Utils/Sql/numberutils.h"
#include "holidays/datehour.h"
#include "utils.h"

namespace CheckingTimelines {

namespace {

const QString kTimeFormat = QStringLiteral("yyyyMMddhhmmss");
const double kWithinOneHour = 0.1;
const int kHoursPerDay = 24;

// The report parses several stamps per document.
QDateTime parse(const QString& text)
{
    return Utils::dateTimeFromStamp(text);
}

// A period's start and end as working-time points: the end's hour counts
// once any minute or second of it has passed.
struct Period
{
    QDateTime start;
    QDateTime end;

    DateHour from() const { return DateHour(start.date(), start.time().hour()); }
    DateHour to() const
    {
        const QTime time = end.time();
        // An end at 10:00:00 stays hour 10, while 10:00:01 becomes 11; 23:30 becomes hour 24 of
        // the same date, not hour 0 of the next.
        return DateHour(end.date(), time.hour() + ((time.minute() > 0 || time.second() > 0) ? 1 : 0));
    }
    bool withinOneHour() const
    {
        const DateHour a = from();
        const DateHour b = to();
        return a.date == b.date && a.hour == b.hour;
    }
};

// The periods of the time line in ascending time, keyed by status id.
QList<QPair<qint64, Period>> periods(const Timeline& statuses, const QString& dateTo, const QDateTime& now)
{
    // A dateTo that does not parse, or one later than now, gives way to now, so the last period
    // does not run past the present.
    QDateTime last = parse(dateTo);
    if (!last.isValid() || now < last)
        last = now;
    QList<QPair<qint64, Period>> result;
    for (auto it = statuses.constBegin(); it != statuses.constEnd(); ++it) {
        auto next = it + 1;
        Period period;
        period.start = parse(it.key());
        period.end = next == statuses.constEnd() ? last : parse(next.key());
        result << qMakePair(it.value().toLongLong(), period);
    }
    return result;
}

} // namespace

QHash<int, Timeline> build(const QList<HistoryRow>& rows, const QString& created, const QList<int>& fields)
{
    QHash<int, Timeline> lines;
    for (const HistoryRow& row : rows) {
        const QStringList pieces = Utils::splitEscaped(row.params, QStringLiteral("##"));
        if (pieces.isEmpty() || pieces.size() % 3 != 0)
            continue;
        for (int i = 0; i < pieces.size(); i += 3) {
            const int code = pieces.at(i).toInt();
            if (!fields.contains(code))
                continue;
            Timeline& line = lines[code];
            if (line.isEmpty())
                line.insert(created, pieces.at(i + 1));
            line.insert(row.date, pieces.at(i + 2));
        }
    }
    return lines;
}

QString valueAt(const Timeline& timeline, const QString& moment, const QString& fallback)
{
    const QDateTime at = parse(moment);
    QString value = fallback;
    // Keys ascend, so the walk can stop at the first entry at or after the moment.
    for (auto it = timeline.constBegin(); it != timeline.constEnd() && parse(it.key()) < at; ++it)
        value = it.value();
    return value;
}

QString lastChangeBefore(const Timeline& timeline, const QString& moment, const QString& fallback)
{
    const QDateTime at = parse(moment);
    QString time = fallback;
    for (auto it = timeline.constBegin(); it != timeline.constEnd() && parse(it.key()) < at; ++it)
        time = it.key();
    return time;
}

QMap<qint64, QString> statusHours(const Timeline& statuses, const QString& dateTo, const QDateTime& now,
                                  const IHolidayModel* calendar)
{
    QMap<qint64, QString> hours;
    for (const auto& entry : periods(statuses, dateTo, now)) {
        const Period& period = entry.second;
        double value = kWithinOneHour;
        if (!period.withinOneHour()) {
            if (period.start.date() == period.end.date()) {
                // Within one date the exact time is taken without the calendar: 09:00 to 10:30
                // gives 5400 / 3600.0 = 1.5. Across dates whole hours are counted.
                value = period.start.time().secsTo(period.end.time()) / 3600.0;
            } else {
                const qint64 n = period.from().workHoursTo(period.to(), kHoursPerDay, calendar, nullptr);
                value = n == 0 ? kWithinOneHour : double(n);
            }
        }
        hours.insert(entry.first, NumberUtils::toString(value, 4));
    }
    return hours;
}

QMap<qint64, QPair<QString, QString>> statusDays(const Timeline& statuses, const QString& dateTo,
                                                 const QDateTime& now, const IHolidayModel* calendar)
{
    QMap<qint64, QPair<QString, QString>> days;
    for (const auto& entry : periods(statuses, dateTo, now)) {
        const Period& period = entry.second;
        double value = kWithinOneHour;
        if (!period.withinOneHour()) {
            const double d =
                period.from().workHoursTo(period.to(), kHoursPerDay, calendar, nullptr) / double(kHoursPerDay);
            const double r = NumberUtils::roundTo(d, 1);
            // qFuzzyCompare is relative and does not work against 0, hence the added 1. 48 hours
            // give d = 2 and r = 2, kept as 2; 0 hours give r = 0, which is not taken as whole and
            // becomes 0.1.
            const bool whole = qFuzzyCompare(1 + d - r, 1.0) && !qFuzzyCompare(1 + r, 1.0);
            value = whole ? r : r + 0.1;
        }
        days.insert(entry.first, qMakePair(NumberUtils::toString(value, 1), period.end.toString(kTimeFormat)));
    }
    return days;
}

} // namespace CheckingTimelines
