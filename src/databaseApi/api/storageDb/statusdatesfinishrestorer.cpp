#include "statusdatesfinishrestorer.h"

#include <QDate>
#include <QSqlRecord>

#include "databaseApi/api/ismetadb.h"
#include "holidays/holidayexceptionset.h"
#include "logging.h"
#include "storageschema.h"

namespace {

const QString kDateFormat = QStringLiteral("yyyyMMdd");

// The deadline's own day rule over the calendar's stored exceptions. It is
// not the exception model's: a Monday to Friday listed in both lists stays a
// day off here, and the count starts the day after the status date, which is
// what the deadlines written by earlier versions hold.
struct Deadlines
{
    const HolidayExceptionSet& exceptions;

    bool isWorkingDay(const QDate& day) const
    {
        const bool weekend = day.dayOfWeek() >= Qt::Saturday;
        return weekend ? exceptions.hasExcludedHoliday(day) : !exceptions.hasExcludedWorkday(day);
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

} // namespace

bool StatusDatesFinishRestorer::apply(QSqlDatabase* db)
{
    const QSharedPointer<ISmetaDb> sdb = StorageSchema::smetaDb(db);
    QList<QSqlRecord> rows;
    if (!sdb->selectRecords(QStringLiteral("SELECT * FROM documents WHERE status_date_finish='' and checker_id <> 0"),
                            &rows))
        return false;
    // The calendar reads the holidays row and keeps only the valid dates of
    // its lists: a malformed piece can never match a real day.
    const HolidayExceptionSet exceptions(db);
    const Deadlines calendar{exceptions};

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
