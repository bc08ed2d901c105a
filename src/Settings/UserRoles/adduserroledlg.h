#pragma once

#include <QDialog>
#include <QMap>
#include <QMultiMap>

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// Edits a role's name and its rights mask in memory; the roles page stores
// them. The rights are listed by group; some rights grey out others (the
// greying shows what a granted right implies and never changes the mask).
class AddUserRoleDlg : public QDialog
{
    Q_OBJECT

public:
    explicit AddUserRoleDlg(QWidget* parent = nullptr);
    ~AddUserRoleDlg() override;

    bool execAdd(const QString& startMask);
    // A stored mask shorter than the rights vocabulary is padded with "0".
    bool execEdit(const QString& name, const QString& mask);
    QString roleName() const;
    QString mask() const;

private slots:
    void slotCurItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void slotPermsChanged(QListWidgetItem* item);
    void slotSetSaveButtonEnabled();

private:
    void buildPermissionTree();
    void fillRules();
    void updatePermsList();
    void prepare();
    bool granted(int index) const;

    QLineEdit* m_name = nullptr;
    QTreeWidget* m_tree = nullptr;
    QListWidget* m_list = nullptr;
    QPushButton* m_save = nullptr;
    QString m_mask;
    QMap<QTreeWidgetItem*, QMap<int, QString>> m_groupRights;
    QMultiMap<int, int> m_greyed;
    QMultiMap<int, int> m_shownTicked;
};

class EditUserRoleDlg : public AddUserRoleDlg
{
    Q_OBJECT

public:
    explicit EditUserRoleDlg(QWidget* parent = nullptr);
};
