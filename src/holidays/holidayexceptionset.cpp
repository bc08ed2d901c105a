/*
 * Keeps two sets of dates that override the working week and stores them as texts in one table
 * row. The row is read on construction, after which queries and edits work on memory. An edit
 * first removes the date from the opposite set and adds an exception only where the week's rule
 * disagrees with the wish. Editors call transaction first and end with commit, which writes, or
 * rollback, which restores.
 */
#include "holidays/holidayexceptionset.h"

#include <QSqlRecord>
#include <QStringList>

#include "databaseApi/api/ismetadb.h"
#include "databaseApi/database.h"
#include "logging.h"
#include "texts.h"

namespace {

// Used for reading and writing alike, so a change here would make the dates already stored
// unreadable.
const QString kDateFormat = QStringLiteral("yyyyMMdd");
const QString kHolidaysColumn = QStringLiteral("excluded_holidays");
const QString kWorkdaysColumn = QStringLiteral("excluded_workdays");

} // namespace

HolidayExceptionSet::HolidayExceptionSet(QSqlDatabase* db, QObject* parent)
    : QObject(parent)
    , m_db(db)
{
    // Without a connection m_smetaDb stays null, which is why load runs only here and saveToDB
    // checks m_db first.
    if (m_db) {
        m_smetaDb = Database::instance()->getSmetaDb(m_db);
        load();
    }
}

void HolidayExceptionSet::load()
{
    QSqlRecord row;
    // When no record is delivered, both sets stay empty and the plain week applies.
    if (!m_smetaDb->selectFirstRecord(QStringLiteral("SELECT * FROM %1 LIMIT 1").arg(g_holidaysTable), &row))
        return;
    m_excludedHolidays = parseDates(row.value(kHolidaysColumn).toString());
    m_excludedWorkdays = parseDates(row.value(kWorkdaysColumn).toString());
}

HolidayExceptionSet::DateSet HolidayExceptionSet::excludedHolidays() const
{
    return m_excludedHolidays;
}

HolidayExceptionSet::DateSet HolidayExceptionSet::excludedWorkdays() const
{
    return m_excludedWorkdays;
}

bool HolidayExceptionSet::hasExcludedHoliday(const QDate& date) const
{
    return m_excludedHolidays.count(date) > 0;
}

bool HolidayExceptionSet::hasExcludedWorkday(const QDate& date) const
{
    return m_excludedWorkdays.count(date) > 0;
}

HolidayExceptionSet::DateSet HolidayExceptionSet::parseDates(const QString& text)
{
    DateSet dates;
    // An empty text splits into one empty piece, which is no valid date, so the result is an empty
    // set.
    const QStringList pieces = text.split(QLatin1Char(','));
    for (const QString& piece : pieces) {
        const QDate date = QDate::fromString(piece, kDateFormat);
        if (date.isValid())
            dates.insert(date);
    }
    return dates;
}

QString HolidayExceptionSet::joinDates(const DateSet& dates)
{
    QStringList texts;
    for (const QDate& date : dates)
        texts.append(date.toString(kDateFormat));
    // An empty list is stored as an empty text, as the schema made it, not
    // as NULL.
    return dates.empty() ? QStringLiteral("") : texts.join(QLatin1Char(','));
}

void HolidayExceptionSet::addHoliday(const QDate& date, bool isHolidayByRule)
{
    m_excludedHolidays.erase(date);
    // In a five-day week a Wednesday needs an entry to become a day off. For a Saturday, dropping
    // its excluded holiday above is enough, since the week already makes it one.
    if (!isHolidayByRule && date.isValid())
        m_excludedWorkdays.insert(date);
    // Sent even when the sets did not change, so listeners must cope with repeats.
    emit dateChanged(date, true);
}

void HolidayExceptionSet::addWorkDay(const QDate& date, bool isHolidayByRule)
{
    m_excludedWorkdays.erase(date);
    // The mirror case: a Saturday needs an entry to become a working day, a Wednesday merely loses
    // its own.
    if (isHolidayByRule && date.isValid())
        m_excludedHolidays.insert(date);
    emit dateChanged(date, false);
}

bool HolidayExceptionSet::transaction()
{
    // A second snapshot would replace the state of the first caller, and rollback could no longer
    // reach it.
    if (m_snapshot)
        return false;
    m_snapshot.emplace(m_excludedHolidays, m_excludedWorkdays);
    return true;
}

void HolidayExceptionSet::commit()
{
    // A failed write is logged and not reported to the caller. The edits stay in memory, and a
    // later rollback does nothing.
    saveToDB();
    m_snapshot.reset();
}

void HolidayExceptionSet::rollback()
{
    if (!m_snapshot)
        return;
    // No dateChanged goes out here, so a view that stays open must reload its states by itself.
    m_excludedHolidays = m_snapshot->first;
    m_excludedWorkdays = m_snapshot->second;
    m_snapshot.reset();
}

// The return value tells whether the count could be read; found is set only then.
bool HolidayExceptionSet::hasRow(bool* found) const
{
    QVariant count;
    if (!m_smetaDb->selectValue(QStringLiteral("SELECT count(*) FROM %1").arg(g_holidaysTable), &count))
        return false;
    *found = count.toLongLong() > 0;
    return true;
}

void HolidayExceptionSet::saveToDB()
{
    if (!m_db)
        return;
    const QStringList fields{kHolidaysColumn, kWorkdaysColumn};
    // The values follow the order of the fields above, so the two lists must change together.
    const QVariantList values{joinDates(m_excludedHolidays), joinDates(m_excludedWorkdays)};
    // An update of a table without its row would store nothing and report
    // success, so a missing row is inserted instead.
    bool found = false;
    // A failed count skips both writes and ends in the same error line as a failed write.
    bool written = hasRow(&found);
    if (written) {
        written = found ? m_smetaDb->update(g_holidaysTable, fields, values, QString())
                        : m_smetaDb->insert(g_holidaysTable, fields, values);
    }
    if (!written)
        LOG_ERR << "can not write holidays to DB";
}
