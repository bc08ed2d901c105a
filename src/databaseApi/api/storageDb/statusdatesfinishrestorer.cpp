#include "statusdatesfinishrestorer.h"

#include <QDate>
#include <QSet>
#include <QSqlRecord>
#include <QStringList>

#include "databaseApi/api/ismetadb.h"
#include "logging.h"
#include "storageschema.h"

namespace {

const QString kDateFormat = QStringLiteral("yyyyMMdd");

// The valid dates of a ","-joined list; empty or malformed pieces can never
// match a real day, so they are left out.
QSet<QDate> readDates(const QString& list)
{
    QSet<QDate> dates;
    const QStringList pieces = list.split(QLatin1Char(','));
    for (const QString& piece : pieces) {
        const QDate date = QDate::fromString(piece, kDateFormat);
        if (date.isValid())
            dates.insert(date);
    }
    return dates;
}

struct Calendar
{
    QSet<QDate> excludedWorkdays; // Mondays to Fridays that are days off
    QSet<QDate> excludedHolidays; // Saturdays and Sundays that are working days

    bool isWorkingDay(const QDate& day) const
    {
        const bool weekend = day.dayOfWeek() >= Qt::Saturday;
        return weekend ? excludedHolidays.contains(day) : !excludedWorkdays.contains(day);
    }

    // The day reached after period working days; the excluded days are a
    // finite list, so the walk always ends.
    QDate addWorkingDays(QDate day, int period) const
    {
        while (period > 0 && day.isValid()) {
            day = day.addDays(1);
            if (isWorkingDay(day))
                --period;
        }
        return day;
    }
};

Calendar readCalendar(ISmetaDb* sdb)
{
    QSqlRecord row;
    Calendar calendar;
    if (sdb->selectFirstRecord(QStringLiteral("SELECT * FROM holidays"), &row)) {
        calendar.excludedWorkdays = readDates(row.value(QStringLiteral("excluded_workdays")).toString());
        calendar.excludedHolidays = readDates(row.value(QStringLiteral("excluded_holidays")).toString());
    }
    return calendar;
}

} // namespace

bool StatusDatesFinishRestorer::apply(QSqlDatabase* db)
{
    const QSharedPointer<ISmetaDb> sdb = StorageSchema::smetaDb(db);
    QList<QSqlRecord> rows;
    if (!sdb->selectRecords(QStringLiteral("SELECT * FROM documents WHERE status_date_finish='' and checker_id <> 0"),
                            &rows))
        return false;
    const Calendar calendar = readCalendar(sdb.data());

    for (const QSqlRecord& row : rows) {
        const qint64 docId = row.value(QStringLiteral("id")).toLongLong();
        const qint64 statusId = row.value(QStringLiteral("status")).toLongLong();
        int period = 0;
        sdb->selectInt(QStringLiteral("SELECT period FROM statuses WHERE id=%1").arg(statusId), &period);
        if (period <= 0)
            continue;
        const QString statusDate = row.value(QStringLiteral("status_date")).toString();
        const QDate start = QDate::fromString(statusDate, kDateFormat);
        if (!start.isValid()) {
            // No day to count from: the deadline stays empty rather than invented.
            LOG_DBG << "no deadline for document" << docId << "with status date" << statusDate;
            continue;
        }
        const QDate finish = calendar.addWorkingDays(start, period);
        if (!finish.isValid())
            continue;
        if (!sdb->updateField(QStringLiteral("documents"), QStringLiteral("status_date_finish"),
                              finish.toString(kDateFormat), QStringLiteral("id=%1").arg(docId)))
            return false;
    }
    return true;
}
