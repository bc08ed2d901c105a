#pragma once

#include <QCalendarWidget>

// A month calendar that never shows a selected day, so the red and black of
// the days stay visible wherever the administrator clicks.
class WorkDaysCalendar : public QCalendarWidget
{
    Q_OBJECT

public:
    explicit WorkDaysCalendar(QWidget* parent = nullptr);

protected:
    void paintCell(QPainter* painter, const QRect& rect, const QDate& date) const override;
};
