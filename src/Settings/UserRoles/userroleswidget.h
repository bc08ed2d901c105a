#pragma once

#include "Settings/Base/abstractsettingswidget.h"

#include <functional>

class QAction;
class QListWidget;
class QListWidgetItem;
class QMessageBox;

// The settings page "Роли": lists the roles of the storage database and
// creates, edits and deletes them. Each step stores at once and then has the
// running service reload its users cache, where the role masks live.
class UserRolesWidget : public AbstractSettingsWidget
{
    Q_OBJECT

public:
    using ControlCodeSender = std::function<void(int code)>;

    explicit UserRolesWidget(QWidget* parent = nullptr);
    ~UserRolesWidget() override;

    QString title() const override;

    // Where control codes go; the running service by default.
    void setControlCodeSender(ControlCodeSender sender);

    void editRole(QListWidgetItem* item);

public slots:
    // Shows the roles as stored, the current one kept where it still is
    // (after a restore replaced them). A list that cannot be read stays as
    // it is; false then.
    bool reload();

private slots:
    void slotAddRole();
    void slotEditRole();
    void slotRemoveRole();
    void slotContextMenu(const QPoint& point);
    void slotDoubleClicked(QListWidgetItem* item);

private:
    bool fillRoles();
    QListWidgetItem* itemOfRole(qint64 id) const;
    void showEditFailure(qint64 id, const QString& name);

    QListWidget* m_list = nullptr;
    QAction* m_add = nullptr;
    QAction* m_edit = nullptr;
    QAction* m_remove = nullptr;
    ControlCodeSender m_sendControlCode;
};
