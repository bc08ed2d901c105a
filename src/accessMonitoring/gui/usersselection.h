#pragma once

#include <QDialog>
#include <QMap>

class FullUserInfo;
class JournalFilter;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class UserInfo;

// The journal filter's user picker: a check tree of companies, groups and
// users. "Выбрать" writes the checked users, ids ascending, into the filter.
class UsersSelection : public QDialog
{
    Q_OBJECT

public:
    UsersSelection(JournalFilter* filter, QWidget* parent = nullptr);
    ~UsersSelection() override;

    static QString itemText(const UserInfo& user);

    QTreeWidget* userTree = nullptr;
    QLineEdit* filter_lineEdit = nullptr;
    QPushButton* savePB = nullptr;
    QPushButton* cancelPB = nullptr;

private slots:
    void slot_on_savePB_clicked();
    void slot_on_cancelPB_clicked();
    void slotFilter();

private:
    void buildForm();
    void fillUsersTree();
    void writeFilter();

    JournalFilter* m_filter;
    QMap<qint64, QTreeWidgetItem*> m_items;
};
