#pragma once

#include <QDate>
#include <QDialog>

#include <memory>

class HolidayExceptionModel;
class WorkDaysCalendar;

// The working-days dialog: a month calendar on which a click turns a working
// day into a day off and back. The edits go to the exception set of the model;
// OK writes them, Cancel (Escape, closing) restores the set as it was opened.
// The dialog owns the model; the set and the week model under it stay with
// the creator and must outlive the dialog.
class HolidaysSelectorWidget : public QDialog
{
    Q_OBJECT

public:
    explicit HolidaysSelectorWidget(HolidayExceptionModel* model, QWidget* parent = nullptr);
    ~HolidaysSelectorWidget() override;

signals:
    void holidayAdded(const QDate& date, bool isHolidayByRule);
    void workDayAdded(const QDate& date, bool isHolidayByRule);

public slots:
    void setDateState(const QDate& date, bool isHoliday);
    void onDateSelect(const QDate& date);

private:
    void setupUi();
    void loadStates();
    void connectModel();

    WorkDaysCalendar* m_calendar = nullptr;
    std::unique_ptr<HolidayExceptionModel> m_model;
};
