/*
 * Lets QCalendarWidget paint each cell, then clears selection and focus in its inner view.
 */
#include "holidays/gui/workdayscalendar.h"

#include <QAbstractItemView>

WorkDaysCalendar::WorkDaysCalendar(QWidget* parent)
    : QCalendarWidget(parent)
{
}

void WorkDaysCalendar::paintCell(QPainter* painter, const QRect& rect, const QDate& date) const
{
    QCalendarWidget::paintCell(painter, rect, date);
    // The selection highlight would hide the colour of the selected day.
    if (auto* view = findChild<QAbstractItemView*>(QStringLiteral("qt_calendar_calendarview"))) {
        // Clearing can cause another repaint, so it is done just when there is something to clear;
        // otherwise painting could keep triggering itself.
        if (view->selectionModel() && view->selectionModel()->hasSelection())
            view->clearSelection();
        if (view->hasFocus())
            view->clearFocus();
    }
}
