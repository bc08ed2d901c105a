// The working-days dialog on a storage database made by our schema: clicks on
// the month calendar, their colours, and what OK and Cancel store.
#include "holidays/fixedweekdaysmodel.h"
#include "holidays/gui/holidaysselectorwidget.h"
#include "holidays/gui/workdayscalendar.h"
#include "holidays/holidayexceptionmodel.h"
#include "holidays/holidayexceptionset.h"

#include "storagedbfile.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTextCharFormat>
#include <QtTest>

#include <memory>

namespace {

// One day the five-day week works and one it rests, so that a click on them makes an exception of
// either kind. Both lie in the middle of January, where cellOf finds their numbers once.
const QDate kWednesday(2024, 1, 17);
const QDate kSaturday(2024, 1, 20);

// The set, the week and the dialog as the settings window builds them.
struct OpenDialog
{
    // Members are built in the order they are declared, so set and week exist before the dialog's
    // model takes their addresses, and they are destroyed after the dialog. The calendar can be
    // looked up only once the dialog has made its children.
    explicit OpenDialog(QSqlDatabase* db)
        : set(db)
        , week(5)
        , dialog(new HolidayExceptionModel(&set, &week))
    {
        calendar = dialog.findChild<WorkDaysCalendar*>();
        calendar->setCurrentPage(2024, 1);
        dialog.show();
    }

    // Sends a real mouse click to the cell of the date. A failed QVERIFY returns from this helper
    // only, so the test that called it goes on, already marked as failed.
    void click(const QDate& date)
    {
        auto* view = calendar->findChild<QAbstractItemView*>(QStringLiteral("qt_calendar_calendarview"));
        QVERIFY(view);
        const QModelIndex cell = cellOf(view, date);
        QVERIFY2(cell.isValid(), qPrintable(date.toString()));
        // Item views take mouse events on their viewport, and visualRect gives the cell in
        // viewport coordinates, so the two belong together.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(cell).center());
    }

    // Looks the colour up in two steps: the date's own format first, then the weekday's if the
    // date sets no foreground. A Saturday made a working day therefore needs a colour of its own,
    // or the red of its weekday would show.
    bool shownRed(const QDate& date) const
    {
        QTextCharFormat format = calendar->dateTextFormat(date);
        if (!format.hasProperty(QTextFormat::ForegroundBrush))
            format = calendar->weekdayTextFormat(Qt::DayOfWeek(date.dayOfWeek()));
        return format.foreground().color() == QColor(Qt::red);
    }

    // click() runs the connected slots before it returns, so the tests can read the database and
    // the dialog's result right after it.
    void press(QDialogButtonBox::StandardButton which)
    {
        dialog.findChild<QDialogButtonBox*>()->button(which)->click();
    }

    // The day numbers chosen appear once on the page shown.
    static QModelIndex cellOf(QAbstractItemView* view, const QDate& date)
    {
        // Row 0 holds the names of the weekdays, so the search starts at row 1. It compares the
        // number alone: the page also shows days of the neighbouring months, and a date near
        // either end of January could be taken for one of those.
        QAbstractItemModel* model = view->model();
        for (int row = 1; row < model->rowCount(); ++row) {
            for (int column = 0; column < model->columnCount(); ++column) {
                const QModelIndex index = model->index(row, column);
                if (model->data(index).toString() == QString::number(date.day()))
                    return index;
            }
        }
        return {};
    }

    HolidayExceptionSet set;
    FixedWeekDaysModel week;
    HolidaysSelectorWidget dialog;
    WorkDaysCalendar* calendar = nullptr;
};

} // namespace

class TestHolidaysSelectorWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void opensWithTheWeekAndTheStoredDays();
    void clickTogglesADay();
    void okStoresTheClickedDays_data();
    void okStoresTheClickedDays();
    void cancelStoresNothing();
    void noDayIsShownSelected();

private:
    // Gives one string per row of the table with the two lists joined by "|", excluded holidays
    // first. Comparing with a list of one string also checks that the table still holds a single
    // row.
    QStringList storedRow() const
    {
        return m_file.db().rows(QStringLiteral("SELECT excluded_holidays, excluded_workdays FROM holidays"));
    }

    StorageDbFile m_file;
};

void TestHolidaysSelectorWidget::initTestCase()
{
    QVERIFY(m_file.build());
}

// Runs before each test and each data row, as cleanup runs after it, so days stored by OK in one
// test do not show up in the next.
void TestHolidaysSelectorWidget::init()
{
    QVERIFY(m_file.renew());
}

void TestHolidaysSelectorWidget::cleanup()
{
    m_file.remove();
}

void TestHolidaysSelectorWidget::opensWithTheWeekAndTheStoredDays()
{
    {
        OpenDialog open(m_file.db().db());
        QCOMPARE(open.dialog.windowTitle(), QStringLiteral("Рабочие дни"));
        QVERIFY(!(open.dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
        QCOMPARE(open.calendar->firstDayOfWeek(), Qt::Monday);
        QCOMPARE(open.calendar->minimumDate(), QDate(1900, 1, 1));
        QVERIFY(!open.calendar->accessibleName().isEmpty());
        // The 15th to the 21st are one week from Monday to Sunday, and with nothing stored just
        // the 20th and the 21st are red.
        for (int d = 15; d <= 21; ++d)
            QCOMPARE(open.shownRed(QDate(2024, 1, d)), d >= 20);
    }
    // The first dialog is gone with its block, and the next OpenDialog has to read the lists
    // afresh. The stored dates turn both colours round, while Sunday 21, which is not listed,
    // stays red.
    QVERIFY(m_file.db().exec(
        QStringLiteral("UPDATE holidays SET excluded_holidays='20240120', excluded_workdays='20240117'")));
    OpenDialog open(m_file.db().db());
    QVERIFY(!open.shownRed(kSaturday));
    QVERIFY(open.shownRed(kWednesday));
    QVERIFY(open.shownRed(kSaturday.addDays(1)));
}

void TestHolidaysSelectorWidget::clickTogglesADay()
{
    OpenDialog open(m_file.db().db());
    open.click(kWednesday);
    QVERIFY(open.shownRed(kWednesday));
    open.click(kWednesday);
    QVERIFY(!open.shownRed(kWednesday));
    open.click(kSaturday);
    QVERIFY(!open.shownRed(kSaturday));
    open.click(kSaturday);
    QVERIFY(open.shownRed(kSaturday));
    open.press(QDialogButtonBox::Ok);
    // A second click takes the exception back instead of adding an opposite one, so both lists are
    // stored empty.
    QCOMPARE(storedRow(), QStringList{QStringLiteral("|")});
}

void TestHolidaysSelectorWidget::okStoresTheClickedDays_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("stored");
    QTest::newRow("wednesday becomes a day off") << kWednesday << "|20240117";
    QTest::newRow("saturday becomes a working day") << kSaturday << "20240120|";
}

void TestHolidaysSelectorWidget::okStoresTheClickedDays()
{
    QFETCH(QDate, date);
    QFETCH(QString, stored);
    OpenDialog open(m_file.db().db());
    open.click(date);
    open.press(QDialogButtonBox::Ok);
    // result() returns an int, and QCOMPARE wants both sides of one type, hence the cast.
    QCOMPARE(open.dialog.result(), int(QDialog::Accepted));
    QCOMPARE(storedRow(), QStringList{stored});
}

void TestHolidaysSelectorWidget::cancelStoresNothing()
{
    {
        OpenDialog open(m_file.db().db());
        open.click(kWednesday);
        open.click(kSaturday);
        open.press(QDialogButtonBox::Cancel);
        // Cancel is checked in three places: the stored row, the lists of the set in memory, and
        // the colours of a dialog opened anew on the same database.
        QCOMPARE(storedRow(), QStringList{QStringLiteral("|")});
        QVERIFY(open.set.excludedHolidays().empty());
        QVERIFY(open.set.excludedWorkdays().empty());
    }
    OpenDialog reopened(m_file.db().db());
    QVERIFY(!reopened.shownRed(kWednesday));
    QVERIFY(reopened.shownRed(kSaturday));
}

void TestHolidaysSelectorWidget::noDayIsShownSelected()
{
    OpenDialog open(m_file.db().db());
    open.click(kWednesday);
    auto* view = open.calendar->findChild<QAbstractItemView*>(QStringLiteral("qt_calendar_calendarview"));
    // QCalendarWidget by itself selects the day clicked. The dialog is rendered first, so the
    // checks see the view as it is after painting.
    open.dialog.grab();
    QVERIFY(!view->selectionModel()->hasSelection());
    QVERIFY(!view->hasFocus());
}

// Widgets need a QApplication, which this macro creates.
QTEST_MAIN(TestHolidaysSelectorWidget)
#include "tst_holidaysselectorwidget.moc"
