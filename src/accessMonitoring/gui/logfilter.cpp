/*
 * Builds the dialog that edits a borrowed JournalFilter: two dates with pop-up calendars, an IP
 * address, event types, users and access objects. The constructor creates the widgets, ties the
 * date editors to their calendars, connects the buttons and finally copies the filter into the
 * form. From then on dates, address and event types live in the widgets until writeFilter() stores
 * them, while users and objects stay in the filter itself and the form redisplays them after a
 * change. Two couplings matter throughout: a row number in the event list is the numeric event
 * type, and an object's list item carries its id.
 */
#include "accessMonitoring/gui/logfilter.h"

#include "KevraWidgets/ToolLook/screenfit.h"
#include "accessMonitoring/accessmonitoringmgr.h"
#include "accessMonitoring/gui/journalicons.h"
#include "accessMonitoring/gui/journalpalette.h"
#include "accessMonitoring/gui/objectsselection.h"
#include "accessMonitoring/gui/usersselection.h"
#include "accessMonitoring/journalfilter.h"
#include "logging.h"

#include <QCalendarWidget>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QStyle>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace {

// Event types are handled as the unbroken range 0 to CreateBuilding, so the count is the last
// value plus one: a last value of 9 would give 10 rows. A type added after CreateBuilding stays
// out of the list until this line names it.
const int kEventTypeCount = int(AccessEventType::CreateBuilding) + 1;

QPushButton* smallButton(const QString& objectName, QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(objectName);
    button->setMaximumSize(24, 24);
    button->setCursor(Qt::PointingHandCursor);
    // Push buttons inside a QDialog are auto-default unless told otherwise, and Enter in a text
    // field would then click one of them.
    button->setAutoDefault(false);
    return button;
}

} // namespace

// The order of the steps matters. buildForm() assigns the widget pointers that the later lines
// dereference, and fillFromFilter() comes last because it writes into the finished widgets.
LogFilter::LogFilter(JournalFilter* filter, QWidget* parent)
    : QDialog(parent)
    , m_filter(filter)
    , m_startCalendar(new QCalendarWidget)
    , m_startMenu(new QMenu)
    , m_endCalendar(new QCalendarWidget)
    , m_endMenu(new QMenu)
{
    buildForm();
    setupCalendarButton(m_startCalendar, startDateEdit, startPB, m_startMenu, m_filter->dateFrom.date());
    startPB->setIcon(JournalIcons::make(JournalIcons::Shape::Calendar));
    setupCalendarButton(m_endCalendar, endDateEdit, endPB, m_endMenu, m_filter->dateTo.date());
    // Both calendar buttons show what they open.
    endPB->setIcon(JournalIcons::make(JournalIcons::Shape::Calendar));
    checkAllEvents_pushButton->setIcon(JournalIcons::make(JournalIcons::Shape::CheckAll));
    uncheckAllEvents_pushButton->setIcon(JournalIcons::make(JournalIcons::Shape::UncheckAll));

    connect(checkAllEvents_pushButton, &QPushButton::clicked, this, &LogFilter::slotCheckAllEvents);
    connect(uncheckAllEvents_pushButton, &QPushButton::clicked, this, &LogFilter::slotUncheckAllEvents);
    // This is half of a two-way link: setupCalendarButton() connects the editor to the calendar,
    // and these connections bring a picked day back to the editor. The loop ends by itself,
    // because setting a date that is already set emits no further change signal.
    connect(m_startCalendar, &QCalendarWidget::selectionChanged, this, &LogFilter::reformatStartCalendarPage);
    connect(m_endCalendar, &QCalendarWidget::selectionChanged, this, &LogFilter::reformatEndCalendarPage);
    connect(savePB, &QPushButton::clicked, this, &LogFilter::slot_on_savePB_clicked);
    connect(cancelPB, &QPushButton::clicked, this, &LogFilter::slot_on_cancelPB_clicked);
    connect(userPB, &QPushButton::clicked, this, &LogFilter::slot_on_userPB_clicked);
    connect(objectsAccessPB, &QPushButton::clicked, this, &LogFilter::slot_on_objectsAccessPB_clicked);

    ipLE->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral(
            R"(\b(([01]?\d?\d|2[0-4]\d|25[0-5])\.){3}([01]?\d?\d|2[0-4]\d|25[0-5])\b)")),
        ipLE));
    userPB->setIcon(JournalIcons::make(JournalIcons::Shape::User));

    auto* shortcut = new QShortcut(QKeySequence(Qt::Key_Delete), this);
    // With the window context, Delete reaches deleteViaShrct() from wherever the focus is in this
    // dialog, unless the focused control claims the key for itself. The object list need not have
    // the focus.
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, &LogFilter::deleteViaShrct);

    fillFromFilter();
}

// The menus own the calendars' actions, not the calendars: both go with the
// dialog.
LogFilter::~LogFilter()
{
    // The menus are created without a parent, and QPushButton::setMenu() does not take ownership,
    // so they have to be deleted by hand.
    delete m_startMenu;
    delete m_endMenu;
    delete m_startCalendar;
    delete m_endCalendar;
}

// Creates the widgets and layouts but connects no signals and reads nothing from the filter. The
// public pointers are null until it has run, so it must stay the first call in the constructor.
void LogFilter::buildForm()
{
    setObjectName(QStringLiteral("LogFilter"));
    setWindowTitle(tr("Фильтр"));
    resize(639, 373);
    ScreenFit::keepOnScreen(this);
    setWindowIcon(JournalIcons::make(JournalIcons::Shape::Window));
    // One palette is derived from the dialog's own and shared by the editors and lists below, so
    // that they look alike.
    const QPalette listPalette = journalListPalette(palette());

    auto* outer = new QGridLayout(this);
    outer->setContentsMargins(3, 3, 3, 3);
    outer->setSpacing(3);
    auto* main = new QVBoxLayout;
    // Nested layout: the two columns stand side by side in this vertical layout, and the button
    // row is added to it last, which puts it under both.
    outer->addLayout(main, 0, 0);
    auto* columns = new QHBoxLayout;
    main->addLayout(columns);

    // Left column: start date, user, event types.
    auto* left = new QVBoxLayout;
    left->setSpacing(3);
    columns->addLayout(left);
    auto* dateRow = new QHBoxLayout;
    auto* dateLabel = new QLabel(tr("Дата"), this);
    dateLabel->setObjectName(QStringLiteral("label"));
    dateRow->addWidget(dateLabel);
    dateRow->addSpacerItem(new QSpacerItem(15, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* fromLabel = new QLabel(tr("с"), this);
    fromLabel->setObjectName(QStringLiteral("label_2"));
    dateRow->addWidget(fromLabel);
    startDateEdit = new QDateEdit(this);
    startDateEdit->setObjectName(QStringLiteral("startDateEdit"));
    startDateEdit->setPalette(listPalette);
    fromLabel->setBuddy(startDateEdit);
    dateRow->addWidget(startDateEdit);
    startPB = smallButton(QStringLiteral("startPB"), this);
    // smallButton() sets just a maximum, which a layout may undercut; the fixed size also sets the
    // minimum, so the calendar button stays at 24 by 24.
    startPB->setFixedSize(24, 24);
    startPB->setAccessibleName(tr("Календарь начала"));
    dateRow->addWidget(startPB);
    left->addLayout(dateRow);

    auto* userRow = new QHBoxLayout;
    auto* userLabel = new QLabel(tr("Пользователь"), this);
    userLabel->setObjectName(QStringLiteral("label_4"));
    userRow->addWidget(userLabel);
    usetLE = new QLineEdit(this);
    usetLE->setObjectName(QStringLiteral("usetLE"));
    // The field is for display. Its text is joined from the filter's user names, and the selection
    // changes through the button beside it.
    usetLE->setReadOnly(true);
    usetLE->setPalette(listPalette);
    userLabel->setBuddy(usetLE);
    userRow->addWidget(usetLE);
    userPB = smallButton(QStringLiteral("userPB"), this);
    userPB->setAccessibleName(tr("Выбор пользователей"));
    userRow->addWidget(userPB);
    left->addLayout(userRow);

    auto* eventsBox = new QGroupBox(tr("Тип событий"), this);
    eventsBox->setObjectName(QStringLiteral("groupBox"));
    auto* eventsLayout = new QVBoxLayout(eventsBox);
    eventsLayout->setContentsMargins(3, 3, 3, 3);
    eventsLayout->setSpacing(3);
    auto* eventButtons = new QHBoxLayout;
    checkAllEvents_pushButton = smallButton(QStringLiteral("checkAllEvents_pushButton"), eventsBox);
    checkAllEvents_pushButton->setToolTip(tr("Отметить все"));
    checkAllEvents_pushButton->setAccessibleName(tr("Отметить все"));
    uncheckAllEvents_pushButton = smallButton(QStringLiteral("uncheckAllEvents_pushButton"), eventsBox);
    uncheckAllEvents_pushButton->setToolTip(tr("Снять все"));
    uncheckAllEvents_pushButton->setAccessibleName(tr("Снять все"));
    eventButtons->addWidget(checkAllEvents_pushButton);
    eventButtons->addWidget(uncheckAllEvents_pushButton);
    eventButtons->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    eventsLayout->addLayout(eventButtons);
    typeEventsW = new QListWidget(eventsBox);
    typeEventsW->setObjectName(QStringLiteral("typeEventsW"));
    typeEventsW->setPalette(listPalette);
    typeEventsW->setAccessibleName(tr("Тип событий"));
    eventsLayout->addWidget(typeEventsW);
    left->addWidget(eventsBox);

    // Right column: end date, address, access objects.
    auto* right = new QVBoxLayout;
    right->setSpacing(5);
    columns->addLayout(right);
    auto* endRow = new QHBoxLayout;
    auto* toLabel = new QLabel(tr("по"), this);
    toLabel->setObjectName(QStringLiteral("label_3"));
    endRow->addWidget(toLabel);
    endDateEdit = new QDateEdit(this);
    endDateEdit->setObjectName(QStringLiteral("endDateEdit"));
    endDateEdit->setPalette(listPalette);
    toLabel->setBuddy(endDateEdit);
    endRow->addWidget(endDateEdit);
    endPB = smallButton(QStringLiteral("endPB"), this);
    endPB->setFixedSize(24, 24);
    endPB->setAccessibleName(tr("Календарь конца"));
    endRow->addWidget(endPB);
    endRow->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    right->addLayout(endRow);

    auto* ipRow = new QHBoxLayout;
    ipRow->setSpacing(6);
    auto* ipLabel = new QLabel(tr("IP адрес"), this);
    ipLabel->setObjectName(QStringLiteral("label_5"));
    ipRow->addWidget(ipLabel);
    ipLE = new QLineEdit(this);
    ipLE->setObjectName(QStringLiteral("ipLE"));
    ipLE->setPalette(listPalette);
    ipLabel->setBuddy(ipLE);
    ipRow->addWidget(ipLE);
    right->addLayout(ipRow);

    auto* objectsBox = new QGroupBox(tr("Объект доступа"), this);
    objectsBox->setObjectName(QStringLiteral("groupBox_2"));
    auto* objectsLayout = new QGridLayout(objectsBox);
    objectsLayout->setContentsMargins(3, 3, 3, 3);
    objectsLayout->setSpacing(3);
    objectsAccessPB = smallButton(QStringLiteral("objectsAccessPB"), objectsBox);
    objectsAccessPB->setText(QStringLiteral("..."));
    objectsAccessPB->setAccessibleName(tr("Выбор объектов доступа"));
    objectsLayout->addWidget(objectsAccessPB, 0, 0);
    objectAccessLW = new QListWidget(objectsBox);
    objectAccessLW->setObjectName(QStringLiteral("objectAccessLW"));
    objectAccessLW->setPalette(listPalette);
    objectAccessLW->setAccessibleName(tr("Объект доступа"));
    objectsLayout->addWidget(objectAccessLW, 1, 0);
    right->addWidget(objectsBox);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(3);
    buttons->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    savePB = new QPushButton(tr("Применить"), this);
    savePB->setObjectName(QStringLiteral("savePB"));
    cancelPB = new QPushButton(tr("Отмена"), this);
    cancelPB->setObjectName(QStringLiteral("cancelPB"));
    for (QPushButton* button : {savePB, cancelPB}) {
        button->setCursor(Qt::PointingHandCursor);
        // As with the small buttons, Enter in a field must not apply or cancel the dialog by
        // accident.
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    main->addLayout(buttons);
}

// Turns a plain button into one that drops down a calendar, and gives the editor its date, format
// and range. The four pointers are checked before anything is touched, so a null one is logged and
// leaves the other widgets as they were.
void LogFilter::setupCalendarButton(QCalendarWidget* calendarWgt, QDateEdit* dateEdit,
                                    QPushButton* buttonWithCalendar, QMenu* popupMenuInButton, const QDate& date)
{
    if (!calendarWgt) {
        LOG_ERR << "calendarWgt" << "is null";
        return;
    }
    if (!dateEdit) {
        LOG_ERR << "dateEdit" << "is null";
        return;
    }
    if (!buttonWithCalendar) {
        LOG_ERR << "buttonWithCalendar" << "is null";
        return;
    }
    if (!popupMenuInButton) {
        LOG_ERR << "popupMenuInButton" << "is null";
        return;
    }
    calendarWgt->setFirstDayOfWeek(Qt::Monday);
    calendarWgt->setMinimumDate(QDate(1900, 1, 1));
    calendarWgt->setMaximumDate(QDate(3000, 1, 1));
    calendarWgt->setGridVisible(true);
    // A QMenu shows text entries by itself; the widget action is what lets it hold a whole
    // calendar. setMenu() then makes a click on the button open that menu.
    auto* action = new QWidgetAction(this);
    action->setDefaultWidget(calendarWgt);
    popupMenuInButton->addAction(action);
    buttonWithCalendar->setMenu(popupMenuInButton);
    dateEdit->setDisplayFormat(QStringLiteral("dd MMM yyyy"));
    dateEdit->setDate(date);
    // Editor and calendar share one range, so a date accepted by one can be shown by the other. An
    // initial date outside it is moved to the nearest bound: 1 May 1850 becomes 1 January 1900.
    dateEdit->setDateRange(calendarWgt->minimumDate(), calendarWgt->maximumDate());
    connect(dateEdit, &QDateEdit::dateChanged, calendarWgt, &QCalendarWidget::setSelectedDate);
}

void LogFilter::reformatStartCalendarPage()
{
    startDateEdit->setDate(m_startCalendar->selectedDate());
}

void LogFilter::reformatEndCalendarPage()
{
    endDateEdit->setDate(m_endCalendar->selectedDate());
}

// Copies the filter into the form. It appends to an event list that must still be empty, so it is
// meant for a single call from the constructor.
void LogFilter::fillFromFilter()
{
    if (!m_filter->ip.isEmpty())
        ipLE->setText(m_filter->ip);
    for (int type = 0; type < kEventTypeCount; ++type) {
        auto* item = new QListWidgetItem(AccessMonitoringMgr::eventTypeName(type));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(m_filter->eventTypes.contains(AccessEventType(type)) ? Qt::Checked : Qt::Unchecked);
        // Inserting at index type into an empty, unsorted list makes row and type equal.
        // writeFilter() turns the row back into a type, so sorting this list or adding a header
        // row would store the wrong types.
        typeEventsW->insertItem(type, item);
        // The whole name shows when the list is narrower after all.
        item->setToolTip(item->text());
    }
    // Wide enough for the longest event name, so no name is cut.
    typeEventsW->setMinimumWidth(typeEventsW->sizeHintForColumn(0) + 2 * typeEventsW->frameWidth()
                                 + typeEventsW->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    // The minimum width set above already covers text, frame and a vertical scroll bar, for
    // instance 200 + 2 * 1 + 17 = 219 pixels, so sideways scrolling is not needed.
    typeEventsW->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    showUserNames();
    fillObjectsList();
}

void LogFilter::showUserNames()
{
    const QString names = m_filter->userNames.join(QStringLiteral(", "));
    usetLE->setText(names);
    usetLE->setToolTip(names);
    // setText() leaves the cursor at the end, which would scroll a long list of names to its tail;
    // position 0 shows the first name.
    usetLE->setCursorPosition(0);
}

// Rebuilds the list from the filter's map, hence in ascending id order. The clear() makes repeated
// calls possible after each accepted pick.
void LogFilter::fillObjectsList()
{
    objectAccessLW->clear();
    for (auto it = m_filter->objects.cbegin(); it != m_filter->objects.cend(); ++it) {
        auto* item = new QListWidgetItem(it.value());
        // deleteViaShrct() reads this id back; the visible name would not do as a key, since two
        // objects may share it.
        item->setData(Qt::UserRole, it.key());
        objectAccessLW->addItem(item);
    }
}

// Changes the check boxes alone; the filter learns of it when writeFilter() runs, so Cancel still
// discards it.
void LogFilter::slotCheckAllEvents()
{
    for (int row = 0; row < typeEventsW->count(); ++row)
        typeEventsW->item(row)->setCheckState(Qt::Checked);
}

void LogFilter::slotUncheckAllEvents()
{
    for (int row = 0; row < typeEventsW->count(); ++row)
        typeEventsW->item(row)->setCheckState(Qt::Unchecked);
}

void LogFilter::slot_on_userPB_clicked()
{
    // The picker works on the same filter and stores its result there before exec() returns, so an
    // accepted pick needs just a redisplay. After a cancelled one the filter is unchanged and the
    // field is still right.
    UsersSelection picker(m_filter, nullptr);
    if (picker.exec() == QDialog::Accepted)
        showUserNames();
}

void LogFilter::slot_on_objectsAccessPB_clicked()
{
    ObjectsSelection picker(m_filter, nullptr);
    if (picker.exec() == QDialog::Accepted)
        fillObjectsList();
}

void LogFilter::deleteViaShrct()
{
    QListWidgetItem* item = objectAccessLW->currentItem();
    if (!item)
        return;
    // The id must be read before the item is deleted. takeItem() hands the item over to the
    // caller, which is why it is deleted here.
    const qint64 id = item->data(Qt::UserRole).toLongLong();
    delete objectAccessLW->takeItem(objectAccessLW->row(item));
    // The map and the id list have to shrink together, because ObjectsSelection::readFilter()
    // drops the whole selection when their sizes differ. Removing 7 from the ids 7 and 9 leaves 9
    // in both.
    m_filter->objects.remove(id);
    m_filter->objectIds.removeOne(id);
}

void LogFilter::slot_on_savePB_clicked()
{
    // accept() hides the dialog but does not leave this slot, so writeFilter() still finishes
    // before a caller waiting in exec() gets control back.
    accept();
    writeFilter();
}

void LogFilter::slot_on_cancelPB_clicked()
{
    reject();
}

// An emptied address field clears the address filter: left as it was, the
// filter would keep hiding rows that the dialog no longer shows a reason for.
void LogFilter::writeFilter()
{
    // Both days are meant in full: choosing 5 March in both editors gives 00:00:00 to 23:59:59 of
    // that day.
    m_filter->dateFrom = QDateTime(startDateEdit->date(), QTime(0, 0, 0));
    m_filter->dateTo = QDateTime(endDateEdit->date(), QTime(23, 59, 59));
    m_filter->ip = ipLE->text();
    // The list is rebuilt from the check boxes, with the row number taken as the type. With no row
    // checked it stays empty, which by JournalFilter's convention means no restriction by type.
    m_filter->eventTypes.clear();
    for (int row = 0; row < typeEventsW->count(); ++row) {
        if (typeEventsW->item(row)->checkState() == Qt::Checked)
            m_filter->eventTypes << AccessEventType(row);
    }
}
