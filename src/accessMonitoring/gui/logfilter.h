#pragma once

#include <QDate>
#include <QDialog>

class JournalFilter;
class QCalendarWidget;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;

// The administrator's dialog of the journal filter. Dates, address and event
// types are written on "Применить"; the pickers' users and objects, and the
// objects removed with Delete, go into the filter at once.
class LogFilter : public QDialog
{
    Q_OBJECT

public:
    // The filter is borrowed; its owner outlives the dialog.
    LogFilter(JournalFilter* filter, QWidget* parent = nullptr);
    ~LogFilter() override;

    QDateEdit* startDateEdit = nullptr;
    QDateEdit* endDateEdit = nullptr;
    QPushButton* startPB = nullptr;
    QPushButton* endPB = nullptr;
    QLineEdit* usetLE = nullptr;
    QPushButton* userPB = nullptr;
    QPushButton* checkAllEvents_pushButton = nullptr;
    QPushButton* uncheckAllEvents_pushButton = nullptr;
    QListWidget* typeEventsW = nullptr;
    QLineEdit* ipLE = nullptr;
    QPushButton* objectsAccessPB = nullptr;
    QListWidget* objectAccessLW = nullptr;
    QPushButton* savePB = nullptr;
    QPushButton* cancelPB = nullptr;

private slots:
    void slot_on_userPB_clicked();
    void slot_on_objectsAccessPB_clicked();
    void slot_on_savePB_clicked();
    void slot_on_cancelPB_clicked();
    void reformatStartCalendarPage();
    void reformatEndCalendarPage();
    void deleteViaShrct();
    void slotCheckAllEvents();
    void slotUncheckAllEvents();

private:
    void buildForm();
    void setupCalendarButton(QCalendarWidget* calendarWgt, QDateEdit* dateEdit, QPushButton* buttonWithCalendar,
                             QMenu* popupMenuInButton, const QDate& date);
    void fillFromFilter();
    void fillObjectsList();
    void writeFilter();
    void showUserNames();

    JournalFilter* m_filter;
    QCalendarWidget* m_startCalendar;
    QMenu* m_startMenu;
    QCalendarWidget* m_endCalendar;
    QMenu* m_endMenu;
};
