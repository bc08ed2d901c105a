// Status time lines of the checking report and the working time counted in
// each status, on a five-day week without exceptions.
#include "Commands/ConclusionCommands/checkingtimelines.h"
#include "holidays/fixedweekdaysmodel.h"
#include "holidays/holidayexceptionmodel.h"
#include "holidays/holidayexceptionset.h"

#include <QtTest>

using namespace CheckingTimelines;

namespace {

// "time|params" rows, oldest first.
QList<HistoryRow> rowsOf(const QStringList& texts)
{
    QList<HistoryRow> rows;
    // Only the first bar separates, so params keeps whatever follows it, further bars included.
    for (const QString& text : texts)
        rows << HistoryRow{text.section('|', 0, 0), text.section('|', 1)};
    return rows;
}

// Pairs come out in the map's iteration order; the expected strings count on ascending keys, as in
// "1=1.0000,2=0.5000".
template <typename Map, typename Text>
QString joined(const Map& map, Text text)
{
    QStringList items;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        items << QString::number(it.key()) + "=" + text(it.value());
    return items.join(',');
}

} // namespace

class tst_CheckingTimelines : public QObject
{
    Q_OBJECT

private slots:
    void hours_data();
    void hours();
    void days_data();
    void days();
    void valuesInForce();

private:
    // The calendar is built from the addresses of the other two, so it has to stay declared after
    // them: it is made last and destroyed first.
    HolidayExceptionSet m_set{nullptr};
    FixedWeekDaysModel m_week{5};
    HolidayExceptionModel m_calendar{&m_set, &m_week};
};

void tst_CheckingTimelines::hours_data()
{
    QTest::addColumn<QString>("created");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("dateTo");
    QTest::addColumn<QString>("now");
    QTest::addColumn<QString>("expected");
    // A now far ahead of every dateTo, so that dateTo alone ends the last period.
    const QString later = "20990101000000";
    // Status 1 runs from 13:00 to 14:00. Status 2 begins and ends at 14:00:00, yet still counts a
    // tenth of an hour.
    QTest::newRow("an hour, then nothing within the same clock hour")
        << "20230105130000" << QStringList{"20230105140000|0##1##2"} << "20230105140000" << later << "1=1.0000,2=0.1000";
    // One second is 1/3600 of an hour, 0.00028, which is written as 0.0003.
    QTest::newRow("14:00:01 is past hour 14")
        << "20230105130000" << QStringList{"20230105140000|0##1##2"} << "20230105140001" << later << "1=1.0000,2=0.0003";
    // A period ending at 10:45 ends in hour 11, so the exact seconds count,
    // none for the last one.
    QTest::newRow("10:15 to 10:45 is half an hour")
        << "20230105101500" << QStringList{"20230105104500|0##1##2"} << "20230105104500" << later << "1=0.5000,2=0.0000";
    QTest::newRow("the first period carries the oldest change's old value")
        << "20230105080000" << QStringList{"20230105090000|0##1##2", "20230105100000|0##2##3"} << "20230105100000" << later
        << "1=1.0000,2=1.0000,3=0.1000";
    // The 09:00 row is skipped, so the first period runs from 08:00 to 10:00 and takes its status
    // 2 from the old value of the 10:00 row.
    QTest::newRow("a row of four pieces is no change")
        << "20230105080000" << QStringList{"20230105090000|0##1##2##7", "20230105100000|0##2##3"} << "20230105100000"
        << later << "2=2.0000,3=0.1000";
    // The params hold two groups of three, field, old value and new value. Only the group of field
    // 0 moves the status, here from 1 to 2 at 09:00.
    QTest::newRow("other fields leave the statuses alone")
        << "20230105080000" << QStringList{"20230105090000|3##0##110##0##1##2"} << "20230105100000" << later
        << "1=1.0000,2=1.0000";
    // Status 2 runs from 09:00 to 09:30, the given now, and not on to the dateTo at the end of the
    // day.
    QTest::newRow("the last period ends now when now is earlier")
        << "20230105080000" << QStringList{"20230105090000|0##1##2"} << "20230105235959" << "20230105093000"
        << "1=1.0000,2=0.5000";
    // Status 1 holds from 08:00 to 09:00 and again from 09:30 to 10:00. The result is 0.5, the
    // second period alone, and not the sum of 1.5.
    QTest::newRow("a status met twice keeps its later period")
        << "20230105080000" << QStringList{"20230105090000|0##1##2", "20230105093000|0##2##1"} << "20230105100000"
        << later << "1=0.5000,2=0.5000";
    // Thursday 10:00 to Friday 12:00 gives 14 + 12 = 26 hours: a working day counts around the
    // clock, not by office hours.
    QTest::newRow("across days in whole working hours")
        << "20230105100000" << QStringList{"20230106120000|0##1##2"} << "20230106120000" << later
        << "1=26.0000,2=0.1000";
}

void tst_CheckingTimelines::hours()
{
    QFETCH(QString, created);
    QFETCH(QStringList, rows);
    QFETCH(QString, dateTo);
    QFETCH(QString, now);
    QFETCH(QString, expected);
    const Timeline statuses = build(rowsOf(rows), created, {Status}).value(Status);
    const auto hours = statusHours(statuses, dateTo, QDateTime::fromString(now, "yyyyMMddhhmmss"), &m_calendar);
    QCOMPARE(joined(hours, [](const QString& text) { return text; }), expected);
}

void tst_CheckingTimelines::days_data()
{
    QTest::addColumn<QString>("created");
    QTest::addColumn<QString>("changed");
    QTest::addColumn<QString>("expected");
    // Monday 2 January 2023 to Thursday: three working days.
    QTest::newRow("whole days") << "20230102090000" << "20230105090000" << "3.0";
    // The odd 1.5 hours are 0.0625 of a day. That rounds up to 0.1, and one more tenth makes 0.2
    // on top of the three whole days.
    QTest::newRow("a part of a day rounds up to the next tenth and one more") << "20230102090000" << "20230105103000"
                                                                             << "3.2";
    QTest::newRow("part of an hour is a tenth") << "20230102090000" << "20230102093000" << "0.1";
}

void tst_CheckingTimelines::days()
{
    QFETCH(QString, created);
    QFETCH(QString, changed);
    QFETCH(QString, expected);
    // The change is also the end of the report, so status 1 covers exactly the span from created
    // to changed.
    const Timeline statuses = build(rowsOf({changed + "|0##1##2"}), created, {Status}).value(Status);
    const auto days = statusDays(statuses, changed, QDateTime::fromString("20990101000000", "yyyyMMddhhmmss"), &m_calendar);
    // The pair holds the days as text and then the moment the period ended.
    QCOMPARE(days.value(1).first, expected);
    QCOMPARE(days.value(1).second, changed);
}

// The value of the last change strictly before the moment.
void tst_CheckingTimelines::valuesInForce()
{
    // The second row changes both fields at once, so each line has to pick its own group out of
    // it.
    const auto lines = build(rowsOf({"20230105090000|3##0##110", "20230105100000|3##110##111##2##20230110##20230120"}),
                             "20230101000000", {Checker, PlannedFinish});
    const Timeline checkers = lines.value(Checker);
    // At the very second of the change the old value still holds; one second later the new one
    // does.
    QCOMPARE(valueAt(checkers, "20230105090000", "x"), QStringLiteral("0"));
    QCOMPARE(valueAt(checkers, "20230105090001", "x"), QStringLiteral("110"));
    // Before the creation time no value is in force, so the caller's fallback comes back.
    QCOMPARE(valueAt(checkers, "20221231000000", "x"), QStringLiteral("x"));
    QCOMPARE(valueAt(lines.value(PlannedFinish), "20230106000000", "x"), QStringLiteral("20230120"));
    QCOMPARE(lastChangeBefore(lines.value(PlannedFinish), "20230106000000", "x"), QStringLiteral("20230105100000"));
}

QTEST_GUILESS_MAIN(tst_CheckingTimelines)
#include "tst_checkingtimelines.moc"
