/*
 * Lets the user switch single days between working day and day off on a calendar. A click asks the
 * model what the day is now and emits the opposite as a signal to the exception set. The set
 * changes in memory and answers with dateChanged, which recolours the cell. The snapshot taken
 * while the states load is what a rejected dialog goes back to, and an accepted one commits.
 */
#include "holidays/gui/holidaysselectorwidget.h"

#include <QCursor>
#include <QDialogButtonBox>
#include <QIcon>
#include <QTextCharFormat>
#include <QVBoxLayout>

#include "KevraWidgets/ToolLook/screenfit.h"
#include "holidays/fixedweekdaysmodel.h"
#include "holidays/gui/workdayscalendar.h"
#include "holidays/holidayexceptionmodel.h"
#include "holidays/holidayexceptionset.h"

namespace {

QTextCharFormat dayFormat(bool isHoliday)
{
    QTextCharFormat format;
    format.setForeground(QBrush(isHoliday ? Qt::red : Qt::black));
    return format;
}

} // namespace

// The model is used at once, so it must not be null. Its parent is taken away because the smart
// pointer deletes it, and a parent would delete it a second time.
HolidaysSelectorWidget::HolidaysSelectorWidget(HolidayExceptionModel* model, QWidget* parent)
    : QDialog(parent)
    , m_model(model)
{
    // Owned here from now on, whoever was its parent.
    m_model->setParent(nullptr);
    // The calendar has to exist before loadStates colours it and connectModel connects it.
    setupUi();
    loadStates();
    connectModel();
}

// Defined here, where HolidayExceptionModel is a complete type, as the smart pointer needs for
// deleting it.
HolidaysSelectorWidget::~HolidaysSelectorWidget() = default;

void HolidaysSelectorWidget::setupUi()
{
    auto* layout = new QVBoxLayout(this);
    m_calendar = new WorkDaysCalendar(this);
    m_calendar->setMinimumDate(QDate::fromString(QStringLiteral("19000101"), QStringLiteral("yyyyMMdd")));
    // Room for whole weekday names in every locale.
    m_calendar->setMinimumSize(420, 260);
    m_calendar->setAccessibleName(QStringLiteral("Календарь рабочих дней"));
    layout->addWidget(m_calendar);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(QStringLiteral("Рабочие дни"));
    setWindowIcon(QIcon(QStringLiteral(":img/kevra.png")));
    move(QCursor::pos());
    // Opened at the pointer, but whole: near a screen edge it moves inside.
    ScreenFit::keepOnScreen(this);
}

void HolidaysSelectorWidget::loadStates()
{
    HolidayExceptionSet* set = m_model->exceptionSet();
    // Taken before any click can edit the set. If the set already holds a snapshot, that older one
    // stays, and Cancel goes back to it.
    set->transaction();
    m_calendar->setFirstDayOfWeek(Qt::Monday);
    const int workDays = m_model->weekModel()->workDaysCount();
    // With 5 working days, weekdays 6 and 7 turn red and the others black.
    for (int weekday = Qt::Monday; weekday <= Qt::Sunday; ++weekday)
        m_calendar->setWeekdayTextFormat(Qt::DayOfWeek(weekday), dayFormat(weekday > workDays));
    // A format set for a date overrides the one of its weekday, so exceptions stand out against
    // the week's colours.
    for (const QDate& date : set->excludedHolidays())
        setDateState(date, false);
    for (const QDate& date : set->excludedWorkdays())
        setDateState(date, true);
}

void HolidaysSelectorWidget::connectModel()
{
    HolidayExceptionSet* set = m_model->exceptionSet();
    connect(m_calendar, &QCalendarWidget::clicked, this, &HolidaysSelectorWidget::onDateSelect);
    // The calendar follows the set, not the click, so edits made to the set by other callers show
    // as well.
    connect(set, &HolidayExceptionSet::dateChanged, this, &HolidaysSelectorWidget::setDateState);
    connect(this, &HolidaysSelectorWidget::holidayAdded, set, &HolidayExceptionSet::addHoliday);
    connect(this, &HolidaysSelectorWidget::workDayAdded, set, &HolidayExceptionSet::addWorkDay);
    connect(this, &QDialog::accepted, set, &HolidayExceptionSet::commit);
    connect(this, &QDialog::rejected, set, &HolidayExceptionSet::rollback);
}

void HolidaysSelectorWidget::onDateSelect(const QDate& date)
{
    // The week's own verdict, without exceptions, tells the set whether the new state needs an
    // exception or merely the removal of one. A click on a plain Saturday in a five-day week finds
    // a day off, so workDayAdded goes out with true and the Saturday is stored as an excluded
    // holiday.
    const bool isHolidayByRule = !m_model->weekModel()->isWorkDay(date);
    if (m_model->isWorkDay(date))
        emit holidayAdded(date, isHolidayByRule);
    else
        emit workDayAdded(date, isHolidayByRule);
}

void HolidaysSelectorWidget::setDateState(const QDate& date, bool isHoliday)
{
    m_calendar->setDateTextFormat(date, dayFormat(isHoliday));
}
