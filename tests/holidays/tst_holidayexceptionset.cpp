// The stored exceptions of the working-day calendar on a storage database
// made by our schema: reading, editing, the snapshot and writing back.
#include "holidays/holidayexceptionset.h"

#include "logcapture.h"
#include "storagedbfile.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Keeps the edited dates within one week, where the number gives the weekday: day(3) is a
// Wednesday and day(6) a Saturday.
QDate day(int d)
{
    return QDate(2024, 1, d); // 1 January 2024 is a Monday
}

// Uses the joining function of the class itself, so a set can be compared with the text of its
// column, such as "20240101,20240106".
QString texts(const HolidayExceptionSet::DateSet& dates)
{
    return HolidayExceptionSet::joinDates(dates);
}

} // namespace

// Follows the two sets of exceptions from the table into memory and back. A set loads its dates
// when constructed on a connection, edits change memory and emit dateChanged, and saveToDB() or
// commit() writes the row. The set and the checks share the connection of m_file, so storedRow()
// sees what was written at once. Each test starts on a renewed file whose holidays table has one
// row with both columns empty.
class TestHolidayExceptionSet : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void storedTextRoundTrip_data();
    void storedTextRoundTrip();
    void edits_data();
    void edits();
    void rollbackRestoresTheSnapshot();
    void commitWritesAndEndsTheSnapshot();
    void missingRowIsInserted();
    void failedWriteIsLogged();
    void withoutConnectionNothingIsRead();

private:
    // Gives one entry per row, so comparing with a one-element list also proves that there is
    // exactly one row. Two empty columns read as "|".
    QStringList storedRow() const
    {
        return m_file.db().rows(QStringLiteral("SELECT excluded_holidays, excluded_workdays FROM holidays"));
    }

    StorageDbFile m_file;
};

void TestHolidayExceptionSet::initTestCase()
{
    QVERIFY(m_file.build());
}

void TestHolidayExceptionSet::init()
{
    QVERIFY(m_file.renew());
}

void TestHolidayExceptionSet::cleanup()
{
    m_file.remove();
}

void TestHolidayExceptionSet::storedTextRoundTrip_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("saved");
    QTest::newRow("empty") << QString() << QString();
    // Of the four pieces, the empty one and "2024023x" are dropped, and the two valid dates come
    // back in ascending order.
    QTest::newRow("unsorted with empty and malformed pieces")
        << "20240106,,2024023x,20240101" << "20240101,20240106";
    QTest::newRow("impossible date and duplicate") << "20240230,20240301,20240301" << "20240301";
    // The piece with the leading blank is dropped, not trimmed, so 1 January is lost and 2 January
    // stays.
    QTest::newRow("blanks are not dates") << " 20240101,20240102" << "20240102";
}

// Both columns load only their valid dates and are written back sorted and
// without duplicates.
void TestHolidayExceptionSet::storedTextRoundTrip()
{
    QFETCH(QString, stored);
    QFETCH(QString, saved);
    // Removes the row that a renewed file brings, so the inserted one is the only row to load.
    QVERIFY(m_file.db().exec(QStringLiteral("DELETE FROM holidays")));
    QVERIFY(m_file.db().insertRow(QStringLiteral("holidays"),
                                  {{QStringLiteral("excluded_holidays"), stored},
                                   {QStringLiteral("excluded_workdays"), stored}}));
    HolidayExceptionSet set(m_file.db().db());
    QCOMPARE(texts(set.excludedHolidays()), saved);
    QCOMPARE(texts(set.excludedWorkdays()), saved);
    set.saveToDB();
    QCOMPARE(storedRow(), QStringList{saved + QLatin1Char('|') + saved});
}

void TestHolidayExceptionSet::edits_data()
{
    QTest::addColumn<QList<QDate>>("dates");
    QTest::addColumn<QList<int>>("actions"); // 0 addHoliday, 1 addWorkDay
    // "holidays" lists days off by the weekly rule that are worked, "workdays" the reverse. A
    // Saturday made a working day therefore lands in "holidays", not in "workdays".
    QTest::addColumn<QString>("holidays");
    QTest::addColumn<QString>("workdays");
    // The second argument of dateChanged for each edit: true when the date has become a day off,
    // false when it has become a working day.
    QTest::addColumn<QList<bool>>("signalled");
    // The week rests on Saturday (day 6) and works on Wednesday (day 3).
    QTest::newRow("wednesday made a day off") << QList<QDate>{day(3)} << QList<int>{0} << QString() << "20240103"
                                              << QList<bool>{true};
    // Undoing an exception takes the date out of its set and must not add it to the other one, so
    // both texts end up empty.
    QTest::newRow("and back to a working day") << QList<QDate>{day(3), day(3)} << QList<int>{0, 1} << QString()
                                               << QString() << QList<bool>{true, false};
    QTest::newRow("saturday made a working day") << QList<QDate>{day(6)} << QList<int>{1} << "20240106" << QString()
                                                 << QList<bool>{false};
    QTest::newRow("and back to a day off") << QList<QDate>{day(6), day(6)} << QList<int>{1, 0} << QString()
                                           << QString() << QList<bool>{false, true};
}

void TestHolidayExceptionSet::edits()
{
    QFETCH(QList<QDate>, dates);
    QFETCH(QList<int>, actions);
    QFETCH(QString, holidays);
    QFETCH(QString, workdays);
    QFETCH(QList<bool>, signalled);
    HolidayExceptionSet set(m_file.db().db());
    QSignalSpy changed(&set, &HolidayExceptionSet::dateChanged);
    for (int i = 0; i < dates.size(); ++i) {
        // Qt counts weekdays from Monday as 1 to Sunday as 7, so above 5 means the weekend: day(3)
        // gives false, day(6) gives true.
        const bool holidayByRule = dates.at(i).dayOfWeek() > 5;
        if (actions.at(i) == 0)
            set.addHoliday(dates.at(i), holidayByRule);
        else
            set.addWorkDay(dates.at(i), holidayByRule);
    }
    QCOMPARE(texts(set.excludedHolidays()), holidays);
    QCOMPARE(texts(set.excludedWorkdays()), workdays);
    // Exactly one signal per edit, in the order of the edits; the loop below relies on that when
    // it pairs them by index.
    QCOMPARE(changed.size(), signalled.size());
    for (int i = 0; i < signalled.size(); ++i) {
        QCOMPARE(changed.at(i).at(0).toDate(), dates.at(i));
        QCOMPARE(changed.at(i).at(1).toBool(), signalled.at(i));
    }
    // Edits stay in memory.
    QCOMPARE(storedRow(), QStringList{QStringLiteral("|")});
}

void TestHolidayExceptionSet::rollbackRestoresTheSnapshot()
{
    HolidayExceptionSet set(m_file.db().db());
    // Made before transaction(), so this date belongs to the snapshot and has to survive the
    // rollback.
    set.addHoliday(day(2), false);
    QVERIFY(set.transaction());
    set.addHoliday(day(3), false);
    // A second start is refused and must leave the first snapshot alone. If it took a new one,
    // day(3) would already be in it and would remain after the rollback.
    QVERIFY(!set.transaction());
    set.addWorkDay(day(6), true);
    // The spy starts after the edits, so it counts signals of rollback() alone. There are none: a
    // listener is not told which dates were restored.
    QSignalSpy changed(&set, &HolidayExceptionSet::dateChanged);
    set.rollback();
    QCOMPARE(changed.size(), 0);
    QCOMPARE(texts(set.excludedWorkdays()), QStringLiteral("20240102"));
    QCOMPARE(texts(set.excludedHolidays()), QString());
    QCOMPARE(storedRow(), QStringList{QStringLiteral("|")});
    // The snapshot is gone: a new transaction can start.
    QVERIFY(set.transaction());
}

void TestHolidayExceptionSet::commitWritesAndEndsTheSnapshot()
{
    HolidayExceptionSet set(m_file.db().db());
    QVERIFY(set.transaction());
    set.addHoliday(day(3), false);
    set.addWorkDay(day(6), true);
    set.commit();
    QCOMPARE(storedRow(), QStringList{QStringLiteral("20240106|20240103")});
    // The commit has dropped the snapshot, so this rollback has nothing to restore and the
    // committed dates stay.
    set.rollback();
    QCOMPARE(texts(set.excludedWorkdays()), QStringLiteral("20240103"));
    QVERIFY(set.transaction());
}

// An update of an empty table would store nothing and look like success.
void TestHolidayExceptionSet::missingRowIsInserted()
{
    QVERIFY(m_file.db().exec(QStringLiteral("DELETE FROM holidays")));
    HolidayExceptionSet set(m_file.db().db());
    set.addWorkDay(day(6), true);
    set.saveToDB();
    QCOMPARE(storedRow(), QStringList{QStringLiteral("20240106|")});
    // The first save had to insert the row; this one finds it and has to update it. A second
    // insert would show as a second entry in storedRow().
    set.addHoliday(day(3), false);
    set.saveToDB();
    QCOMPARE(storedRow(), QStringList{QStringLiteral("20240106|20240103")});
}

void TestHolidayExceptionSet::failedWriteIsLogged()
{
    HolidayExceptionSet set(m_file.db().db());
    set.addHoliday(day(3), false);
    // The table goes after the set has loaded, so the write is the step that fails. The log
    // capture starts later still and sees just the messages of commit().
    QVERIFY(m_file.db().exec(QStringLiteral("DROP TABLE holidays")));
    LogCapture log;
    set.commit();
    QCOMPARE(log.errorCount(QStringLiteral("can not write holidays to DB")), 1);
    // A failed write does not undo the edit: the date is still in memory.
    QCOMPARE(texts(set.excludedWorkdays()), QStringLiteral("20240103"));
}

void TestHolidayExceptionSet::withoutConnectionNothingIsRead()
{
    // Gives the table a date that would turn up if a set without a connection read the database by
    // some other way.
    QVERIFY(m_file.db().exec(QStringLiteral("UPDATE holidays SET excluded_holidays='20240106'")));
    HolidayExceptionSet set(nullptr);
    QVERIFY(set.excludedHolidays().empty());
    set.addHoliday(day(3), false);
    set.commit();
    // The stored row is unchanged, so commit() without a connection writes nothing either,
    // although the set holds an edit.
    QCOMPARE(storedRow(), QStringList{QStringLiteral("20240106|")});
}

QTEST_GUILESS_MAIN(TestHolidayExceptionSet)
#include "tst_holidayexceptionset.moc"
