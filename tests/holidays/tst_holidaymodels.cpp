// The working-day calendar's models and working time, against counts made
// day by day from the definition of a working day.
#include "holidays/datehour.h"
#include "holidays/fixedweekdaysmodel.h"
#include "holidays/holidayexceptionmodel.h"
#include "holidays/holidayexceptionset.h"
#include "holidays/simpleholidaymodel.h"

#include <QRandomGenerator>
#include <QtTest>

#include <functional>

namespace {

// 1 January 2024 is a Monday.
QDate day(int d, int month = 1)
{
    // The day comes first and the month second, so day(1, 2) is 1 February 2024. Left out, the
    // month is January, and with 1 January a Monday the weekdays can be read off the tables below:
    // 5 is a Friday, 6 a Saturday, 7 a Sunday and 8 a Monday again.
    return QDate(2024, month, d);
}

using DayRule = std::function<bool(const QDate&)>;

// Reference count for the models: it asks the rule about one day after another from `from` up to
// but not including `to`. Friday 5 to Saturday 6 gives 1, because Friday is counted and Saturday
// is the open end. Both dates must be valid, since an invalid start stays invalid under addDays
// and the loop would not reach its end.
int countByDay(const DayRule& isWorkDay, const QDate& from, const QDate& to)
{
    // A backward range is the forward count with its sign turned, so the same days are counted
    // whichever way the range is given. The swapped call has its dates in order and goes straight
    // to the loop.
    if (to < from)
        return -countByDay(isWorkDay, to, from);
    int count = 0;
    for (QDate d = from; d < to; d = d.addDays(1))
        count += isWorkDay(d) ? 1 : 0;
    return count;
}

// QDate numbers the days from Monday as 1 to Sunday as 7, so a week of n working days is the first
// n days from Monday: 5 ends on Friday, 6 on Saturday. The lambda holds n by value, as it outlives
// this call.
DayRule weekRule(int n)
{
    return [n](const QDate& d) { return d.dayOfWeek() <= n; };
}

} // namespace

// Qt Test runs the private slots as tests and calls a slot ending in _data first to fill the table
// for its namesake, which then runs once per row. The tests build their own sets and models and
// share no fields, so they can be moved or run singly.
class TestHolidayModels : public QObject
{
    Q_OBJECT

private slots:
    void simpleCounts_data();
    void simpleCounts();
    void simpleAdds_data();
    void simpleAdds();

    void weekCounts_data();
    void weekCounts();
    void weekAdds_data();
    void weekAdds();
    void weekMatchesDayByDay_data();
    void weekMatchesDayByDay();
    void weekLengthIsClamped_data();
    void weekLengthIsClamped();

    void exceptionDays_data();
    void exceptionDays();
    void exceptionModelWithoutExceptionsIsTheWeek();
    void exceptionCountsMatchDayByDay();
    void exceptionAddsWalkTheExceptions();
    void exceptionCountsKeepTheirBuild();

    void invalidDatesEndAtOnce();

    void workHours_data();
    void workHours();
    void workDaysSign();
};

void TestHolidayModels::simpleCounts_data()
{
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<int>("expected");
    QTest::newRow("monday to next monday") << day(1) << day(8) << 5;
    QTest::newRow("same day") << day(3) << day(3) << 0;
    // The end of the range is open in both directions: from the 8th back to the 1st counts the
    // days 1 to 5, as the forward row does, and gives -5.
    QTest::newRow("swapped") << day(8) << day(1) << -5;
    QTest::newRow("friday to saturday") << day(5) << day(6) << 1;
    QTest::newRow("weekend") << day(6) << day(8) << 0;
}

void TestHolidayModels::simpleCounts()
{
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(int, expected);
    SimpleHolidayModel model;
    QCOMPARE(model.workDaysBetween(from, to), expected);
}

void TestHolidayModels::simpleAdds_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<int>("n");
    QTest::addColumn<QDate>("expected");
    // This model stops on the first date that gives the count, even if that date is a day of rest:
    // Friday is the one working day, so the result is Saturday 6. FixedWeekDaysModel goes on to
    // Monday 8 for the same input, as weekAdds_data shows.
    QTest::newRow("friday plus 1") << day(5) << 1 << day(6);
    QTest::newRow("monday minus 1") << day(8) << -1 << day(5);
    QTest::newRow("saturday plus 0") << day(6) << 0 << day(6);
    // Thursday 4, Friday 5 and Monday 8 are the three days counted, and the result is the day
    // after them, Tuesday 9.
    QTest::newRow("thursday plus 3") << day(4) << 3 << day(9);
    QTest::newRow("wednesday minus 5") << day(10) << -5 << day(3);
}

void TestHolidayModels::simpleAdds()
{
    QFETCH(QDate, date);
    QFETCH(int, n);
    QFETCH(QDate, expected);
    SimpleHolidayModel model;
    QCOMPARE(model.addWorkDays(date, n), expected);
    // The way back leads to the start only for a positive n from a working day. The rows above
    // show why: Monday 8 minus 1 is Friday 5, but Friday 5 plus 1 is Saturday 6, not Monday 8.
    if (n > 0 && model.isWorkDay(date))
        QCOMPARE(model.addWorkDays(model.addWorkDays(date, n), -n), date);
}

void TestHolidayModels::weekCounts_data()
{
    QTest::addColumn<int>("weekLength");
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<int>("expected");
    QTest::newRow("5: friday to saturday") << 5 << day(5) << day(6) << 1;
    QTest::newRow("5: saturday to sunday") << 5 << day(6) << day(7) << 0;
    QTest::newRow("5: monday to next monday") << 5 << day(1) << day(8) << 5;
    // January 2024 has four full weeks from Monday 1 to Sunday 28, which make 20 working days, and
    // the 29th to the 31st add three more: 23, negative as the range runs backwards.
    QTest::newRow("5: swapped, over a month") << 5 << day(1, 2) << day(1) << -23;
    QTest::newRow("6: saturday counts") << 6 << day(6) << day(7) << 1;
    QTest::newRow("6: sunday does not") << 6 << day(7) << day(8) << 0;
    QTest::newRow("6: monday to next monday") << 6 << day(1) << day(8) << 6;
    QTest::newRow("7: every day") << 7 << day(1) << day(15) << 14;
}

void TestHolidayModels::weekCounts()
{
    QFETCH(int, weekLength);
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(int, expected);
    FixedWeekDaysModel model(weekLength);
    QCOMPARE(model.workDaysBetween(from, to), expected);
}

void TestHolidayModels::weekAdds_data()
{
    QTest::addColumn<int>("weekLength");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<int>("n");
    QTest::addColumn<QDate>("expected");
    QTest::newRow("5: friday plus 1") << 5 << day(5) << 1 << day(8);
    QTest::newRow("5: monday minus 1") << 5 << day(8) << -1 << day(5);
    // Adding 0 is not a plain copy of the date here: a day of rest moves forward to the next
    // working day, so Saturday 6 becomes Monday 8.
    QTest::newRow("5: saturday plus 0") << 5 << day(6) << 0 << day(8);
    // Going back from a day of rest, the first working day met counts as the one step: Sunday 7
    // minus 1 is Friday 5.
    QTest::newRow("5: sunday minus 1") << 5 << day(7) << -1 << day(5);
    QTest::newRow("5: wednesday plus 10") << 5 << day(3) << 10 << day(17);
    QTest::newRow("6: friday plus 1") << 6 << day(5) << 1 << day(6);
    QTest::newRow("6: sunday plus 0") << 6 << day(7) << 0 << day(8);
    QTest::newRow("6: monday minus 1") << 6 << day(8) << -1 << day(6);
}

void TestHolidayModels::weekAdds()
{
    QFETCH(int, weekLength);
    QFETCH(QDate, date);
    QFETCH(int, n);
    QFETCH(QDate, expected);
    FixedWeekDaysModel model(weekLength);
    QCOMPARE(model.addWorkDays(date, n), expected);
}

void TestHolidayModels::weekMatchesDayByDay_data()
{
    QTest::addColumn<int>("weekLength");
    for (int n = 1; n <= 7; ++n)
        QTest::addRow("%d working days", n) << n;
}

// Counting equals the day-by-day count, and adding n lands on a working day
// n working days away, on seeded random dates.
void TestHolidayModels::weekMatchesDayByDay()
{
    QFETCH(int, weekLength);
    FixedWeekDaysModel model(weekLength);
    const DayRule rule = weekRule(weekLength);
    // The seed comes from the week length, so a row draws the same dates in each run and a failure
    // can be repeated, while the seven rows get different dates.
    QRandomGenerator random(quint32(weekLength) * 7919u);
    const QDate base = day(1);
    for (int i = 0; i < 400; ++i) {
        // bounded leaves out its upper limit, so offsets run from -400 to 399. About half of the
        // pairs come out with `to` before `from`, which covers negative counts too.
        const QDate from = base.addDays(random.bounded(-400, 400));
        const QDate to = base.addDays(random.bounded(-400, 400));
        QCOMPARE(model.workDaysBetween(from, to), countByDay(rule, from, to));
        const int n = random.bounded(-60, 60);
        const QDate reached = model.addWorkDays(from, n);
        // This check and the next one settle the date together. From Friday the count is 1 up to
        // Saturday, Sunday and Monday alike, and Monday is the one of the three that is a working
        // day.
        QVERIFY2(rule(reached), qPrintable(reached.toString()));
        QCOMPARE(countByDay(rule, from, reached), n);
    }
}

void TestHolidayModels::weekLengthIsClamped_data()
{
    QTest::addColumn<int>("given");
    QTest::addColumn<int>("used");
    // A week without working days would leave addWorkDays no day to land on, so lengths below 1
    // become 1. Lengths above 7 become 7.
    QTest::newRow("zero") << 0 << 1;
    QTest::newRow("negative") << -3 << 1;
    QTest::newRow("eight") << 8 << 7;
}

void TestHolidayModels::weekLengthIsClamped()
{
    QFETCH(int, given);
    QFETCH(int, used);
    FixedWeekDaysModel model(given);
    QCOMPARE(model.workDaysCount(), used);
    QVERIFY(model.addWorkDays(day(3), 4).isValid());
    // From the 1st to the 15th are exactly two weeks, so the count is twice the length in use: 2
    // for a length of 1 and 14 for a length of 7.
    QCOMPARE(model.workDaysBetween(day(1), day(15)), 2 * used);
}

void TestHolidayModels::exceptionDays_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<bool>("listedHoliday");
    QTest::addColumn<bool>("listedWorkday");
    QTest::addColumn<bool>("expected");
    QTest::newRow("plain saturday") << day(6) << false << false << false;
    // The lists are named after what a date is taken out of: a date among the excluded holidays is
    // worked, and one among the excluded workdays is a day off.
    QTest::newRow("saturday made a working day") << day(6) << true << false << true;
    QTest::newRow("plain wednesday") << day(3) << false << false << true;
    QTest::newRow("wednesday made a day off") << day(3) << false << true << false;
    // With both flags set, exceptionDays calls addHoliday first and addWorkDay second for the same
    // Wednesday, and the day must count as worked.
    QTest::newRow("listed in both") << day(3) << true << true << true;
}

void TestHolidayModels::exceptionDays()
{
    QFETCH(QDate, date);
    QFETCH(bool, listedHoliday);
    QFETCH(bool, listedWorkday);
    QFETCH(bool, expected);
    HolidayExceptionSet set(nullptr);
    // addHoliday on a date the week works puts it among the excluded
    // workdays; addWorkDay on a date the week rests among the holidays.
    if (listedWorkday)
        set.addHoliday(date, false);
    if (listedHoliday)
        set.addWorkDay(date, true);
    FixedWeekDaysModel week(5);
    // The model gets the addresses of the set and the week. They are declared before it and so are
    // destroyed after it, an order to keep wherever a model is built on the stack.
    HolidayExceptionModel model(&set, &week);
    QCOMPARE(model.isWorkDay(date), expected);
}

void TestHolidayModels::exceptionModelWithoutExceptionsIsTheWeek()
{
    HolidayExceptionSet set(nullptr);
    FixedWeekDaysModel week(5);
    HolidayExceptionModel model(&set, &week);
    QRandomGenerator random(11);
    for (int i = 0; i < 200; ++i) {
        const QDate from = day(1).addDays(random.bounded(-300, 300));
        const QDate to = day(1).addDays(random.bounded(-300, 300));
        QCOMPARE(model.workDaysBetween(from, to), week.workDaysBetween(from, to));
    }
}

// Every kind of range (before, inside, across and after the exception range,
// from its last day on) counts as the day-by-day rule does.
void TestHolidayModels::exceptionCountsMatchDayByDay()
{
    HolidayExceptionSet set(nullptr);
    FixedWeekDaysModel week(5);
    QRandomGenerator random(20240101);
    const QDate first = day(1, 3);
    // 40 draws from 120 days can hit a date twice. The branch depends on the plain week, not on
    // the set, so a repeated date is added the same way again.
    for (int i = 0; i < 40; ++i) {
        const QDate date = first.addDays(random.bounded(0, 120));
        if (week.isWorkDay(date))
            set.addHoliday(date, false);
        else
            set.addWorkDay(date, true);
    }
    HolidayExceptionModel model(&set, &week);
    // The rule reads the lists back from the set rather than remembering the draws, and it looks
    // at the excluded holidays first, so they win for a date in both lists. It holds references,
    // so set and week must outlive it.
    const DayRule rule = [&set, &week](const QDate& d) {
        if (set.excludedHolidays().count(d))
            return true;
        if (set.excludedWorkdays().count(d))
            return false;
        return week.isWorkDay(d);
    };
    // A copy, because the other list is merged into it next. It cannot be empty after 40
    // additions, which the rbegin below relies on.
    HolidayExceptionSet::DateSet listed = set.excludedHolidays();
    const HolidayExceptionSet::DateSet workdays = set.excludedWorkdays();
    listed.insert(workdays.begin(), workdays.end());
    // The dates are in order, so rbegin is the latest exception and the day after it is the first
    // one past the range. That border is tested by name, as random draws may miss it.
    const QDate rangeEnd = listed.rbegin()->addDays(1);
    QCOMPARE(model.workDaysBetween(rangeEnd, rangeEnd.addDays(30)), countByDay(rule, rangeEnd, rangeEnd.addDays(30)));
    for (int i = 0; i < 1000; ++i) {
        // Exceptions lie 0 to 119 days after 1 March, while the range ends are drawn from 60 days
        // before to 199 days after it, so both can fall outside on either side.
        const QDate from = first.addDays(random.bounded(-60, 200));
        const QDate to = first.addDays(random.bounded(-60, 200));
        QCOMPARE(model.workDaysBetween(from, to), countByDay(rule, from, to));
    }
}

void TestHolidayModels::exceptionAddsWalkTheExceptions()
{
    HolidayExceptionSet set(nullptr);
    set.addHoliday(day(8), false); // Monday off
    set.addWorkDay(day(13), true); // Saturday worked
    FixedWeekDaysModel week(5);
    HolidayExceptionModel model(&set, &week);
    // Friday 5 is the one day counted, and the result is the day after it, Saturday 6, although
    // that is a day of rest. With exceptions there is no moving on to the next working day.
    QCOMPARE(model.addWorkDays(day(5), 1), day(6));
    // Friday 5 is the first day counted, Monday 8 is off, and Tuesday 9 is the second, so the
    // result is the 10th.
    QCOMPARE(model.addWorkDays(day(5), 2), day(10));
    QCOMPARE(model.addWorkDays(day(9), -1), day(5));
    // Friday 12 and the worked Saturday 13 are the two days counted, which gives Sunday 14.
    QCOMPARE(model.addWorkDays(day(12), 2), day(14));
}

// Edits after the model was built change single days at once; the counts
// inside the range stay those of the build (users build a model just
// before they count).
void TestHolidayModels::exceptionCountsKeepTheirBuild()
{
    HolidayExceptionSet set(nullptr);
    set.addHoliday(day(3), false);
    set.addHoliday(day(10), false);
    FixedWeekDaysModel week(5);
    HolidayExceptionModel model(&set, &week);
    // The 1st to the 14th hold ten weekdays, less the 3rd and the 10th. The 4th, edited next, lies
    // between these two and so inside the range of the build.
    QCOMPARE(model.workDaysBetween(day(1), day(15)), 8);
    set.addHoliday(day(4), false);
    QVERIFY(!model.isWorkDay(day(4)));
    QCOMPARE(model.workDaysBetween(day(1), day(15)), 8);
    QCOMPARE(HolidayExceptionModel(&set, &week).workDaysBetween(day(1), day(15)), 7);
}

void TestHolidayModels::invalidDatesEndAtOnce()
{
    HolidayExceptionSet set(nullptr);
    set.addHoliday(day(3), false);
    FixedWeekDaysModel week(5);
    SimpleHolidayModel simple;
    HolidayExceptionModel exceptions(&set, &week);
    // One list of interface pointers puts the three models through the same checks: a count with
    // an invalid end is 0, and adding to an invalid date gives an invalid date back.
    const QList<IHolidayModel*> models{&simple, &week, &exceptions};
    for (IHolidayModel* model : models) {
        QCOMPARE(model->workDaysBetween(QDate(), day(3)), 0);
        QCOMPARE(model->workDaysBetween(day(3), QDate()), 0);
        QVERIFY(!model->addWorkDays(QDate(), 5).isValid());
        QVERIFY(!model->addWorkDays(QDate(), -5).isValid());
    }
}

void TestHolidayModels::workHours_data()
{
    QTest::addColumn<QDate>("fromDate");
    QTest::addColumn<int>("fromHour");
    QTest::addColumn<QDate>("toDate");
    QTest::addColumn<int>("toHour");
    // The column type must match the values streamed into it exactly, hence the qint64 casts in
    // the rows.
    QTest::addColumn<qint64>("expected");
    QTest::addColumn<bool>("ok");
    // The figures are working days times 24 plus the difference of the hours: one day from Monday
    // to Tuesday and 11 - 9 make 26. Over a weekend the days of rest add nothing, so Friday 09 to
    // Monday 11 is 26 as well.
    QTest::newRow("monday 09 to tuesday 11") << day(1) << 9 << day(2) << 11 << qint64(26) << true;
    QTest::newRow("tuesday 11 to monday 09") << day(2) << 11 << day(1) << 9 << qint64(-26) << true;
    QTest::newRow("equal points") << day(2) << 11 << day(2) << 11 << qint64(0) << true;
    QTest::newRow("same day") << day(2) << 8 << day(2) << 17 << qint64(9) << true;
    QTest::newRow("over a weekend") << day(5) << 9 << day(8) << 11 << qint64(26) << true;
    // An invalid date adds no days but the hours are still subtracted, 11 - 9 = 2. The caller
    // learns from the flag, not from the result, that the figure means nothing.
    QTest::newRow("invalid date") << QDate() << 9 << day(2) << 11 << qint64(2) << false;
}

void TestHolidayModels::workHours()
{
    QFETCH(QDate, fromDate);
    QFETCH(int, fromHour);
    QFETCH(QDate, toDate);
    QFETCH(int, toHour);
    QFETCH(qint64, expected);
    QFETCH(bool, ok);
    HolidayExceptionSet set(nullptr);
    FixedWeekDaysModel week(5);
    HolidayExceptionModel model(&set, &week);
    // Starts as the opposite of what is expected, so the check fails if the call leaves the flag
    // untouched.
    bool reported = !ok;
    QCOMPARE(DateHour(fromDate, fromHour).workHoursTo(DateHour(toDate, toHour), 24, &model, &reported), expected);
    QCOMPARE(reported, ok);
    QCOMPARE(DateHour(fromDate, fromHour).workHoursTo(DateHour(toDate, toHour), 24, &model, nullptr), expected);
}

void TestHolidayModels::workDaysSign()
{
    FixedWeekDaysModel week(5);
    bool ok = false;
    // The hours do not shorten the count: from Monday 09 to the next Monday 00 is less than seven
    // full days, yet the five working days are counted.
    QCOMPARE(DateHour(day(1), 9).workDaysTo(DateHour(day(8), 0), &week, &ok), qint64(5));
    QVERIFY(ok);
    QCOMPARE(DateHour(day(8), 0).workDaysTo(DateHour(day(1), 9), &week, &ok), qint64(-5));
    // Without a model the result is 0, which could also be a true count, so the flag has to tell
    // the two apart.
    QCOMPARE(DateHour(day(1), 9).workDaysTo(DateHour(day(8), 0), nullptr, &ok), qint64(0));
    QVERIFY(!ok);
    QVERIFY(!DateHour().isValid());
}

QTEST_GUILESS_MAIN(TestHolidayModels)
#include "tst_holidaymodels.moc"
