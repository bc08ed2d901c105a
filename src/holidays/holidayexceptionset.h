#pragma once

#include <QDate>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <optional>
#include <set>
#include <utility>

class ISmetaDb;
class QSqlDatabase;

// The stored exceptions to the working week, one row of the table "holidays":
// excluded holidays are days that the week makes days off but are working
// days, excluded workdays the reverse. Each column holds "yyyyMMdd" dates
// joined with "," in ascending order. Only valid dates are ever held.
//
// Edits live in memory until saveToDB or commit; transaction takes a snapshot
// that rollback restores.
class HolidayExceptionSet : public QObject
{
    Q_OBJECT

public:
    using DateSet = std::set<QDate>;

    // Reads the row at once when db is given; without one the set starts
    // empty and never writes.
    explicit HolidayExceptionSet(QSqlDatabase* db, QObject* parent = nullptr);

    DateSet excludedHolidays() const;
    DateSet excludedWorkdays() const;
    // Look-ups without a copy of the sets, for models asked day after day.
    bool hasExcludedHoliday(const QDate& date) const;
    bool hasExcludedWorkday(const QDate& date) const;

    // The valid dates of a stored text; empty, malformed and impossible
    // pieces are left out, duplicates collapse.
    static DateSet parseDates(const QString& text);
    // The stored form: ascending, "yyyyMMdd", joined with ",".
    static QString joinDates(const DateSet& dates);

public slots:
    // The date becomes a day off; isHolidayByRule tells whether the week
    // already makes it one.
    void addHoliday(const QDate& date, bool isHolidayByRule);
    // The date becomes a working day.
    void addWorkDay(const QDate& date, bool isHolidayByRule);
    // False, and the snapshot held kept, while one is held.
    bool transaction();
    void commit();
    void rollback();
    void saveToDB();

signals:
    void dateChanged(const QDate& date, bool isHolliday);

private:
    void load();
    bool hasRow(bool* found) const;

    QSqlDatabase* m_db;
    QSharedPointer<ISmetaDb> m_smetaDb;
    DateSet m_excludedHolidays;
    DateSet m_excludedWorkdays;
    std::optional<std::pair<DateSet, DateSet>> m_snapshot;
};
