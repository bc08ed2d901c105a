/*
 * Shows the stored user roles and lets the administrator add, edit and remove them. Each list item
 * carries the role's id and mask besides its name, and the dialogs work on copies of these. A
 * change goes to the storage database first; only when that succeeded does the list follow and the
 * service get the code to reload its users. The connection is opened for each operation, after the
 * dialogs have closed, so none is held while the administrator is thinking.
 */
#include "Settings/UserRoles/userroleswidget.h"

#include "Settings/Base/settingsboxes.h"
#include "Settings/Base/storageconnection.h"
#include "Settings/UserRoles/adduserroledlg.h"
#include "Settings/UserRoles/selectcreatetypedlg.h"
#include "Utils/Sql/sqlmgr.h"
#include "databaseApi/api/storageDb/istoragedb.h"
#include "databaseApi/api/storageDb/iusersandadmins.h"
#include "databaseApi/database.h"
#include "logging.h"
#include "service/qtservicecontroller.h"
#include "service/servicecontrolcodes.h"
#include "texts.h"
#include "zimpath.h"

#include <QAction>
#include <QCursor>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

void sendToService(int code)
{
    QtServiceController(g_serviceName).sendCommand(code);
}

// The items are filled by fillRolesList, so these numbers must match the data roles it writes.
const int kIdRole = Qt::UserRole;
const int kMaskRole = Qt::UserRole + 1;

} // namespace

// Stands outside the unnamed namespace because Q_INIT_RESOURCE declares a function that has to be
// found in the global one. The call is needed when the icons are linked in from a static library,
// and comes before the first icon is used.
static void registerRoleIcons()
{
    Q_INIT_RESOURCE(userroles);
}

UserRolesWidget::UserRolesWidget(QWidget* parent)
    : AbstractSettingsWidget(parent)
    , m_sendControlCode(sendToService)
{
    registerRoleIcons();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->setSpacing(3);

    auto* toolbar = new QToolBar(this);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_add = toolbar->addAction(QIcon(QStringLiteral(":add_icon")), tr("Создать роль"));
    m_edit = toolbar->addAction(QIcon(QStringLiteral(":edit_icon")), tr("Редактировать роль"));
    m_remove = toolbar->addAction(QIcon(QStringLiteral(":delete_icon")), tr("Удалить роль"));
    layout->addWidget(toolbar);

    m_list = new QListWidget(this);
    m_list->setAccessibleName(tr("Роли пользователей"));
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(m_list, 1);

    connect(m_add, &QAction::triggered, this, &UserRolesWidget::slotAddRole);
    connect(m_edit, &QAction::triggered, this, &UserRolesWidget::slotEditRole);
    connect(m_remove, &QAction::triggered, this, &UserRolesWidget::slotRemoveRole);
    connect(m_list, &QListWidget::customContextMenuRequested, this, &UserRolesWidget::slotContextMenu);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &UserRolesWidget::slotDoubleClicked);

    // If this first read fails, the page starts with an empty list; reload() can fill it later.
    fillRoles();
}

UserRolesWidget::~UserRolesWidget() = default;

QString UserRolesWidget::title() const
{
    return tr("Роли пользователей");
}

void UserRolesWidget::setControlCodeSender(ControlCodeSender sender)
{
    // An empty function brings back the default sender, so the slots can call the member without a
    // check.
    m_sendControlCode = sender ? std::move(sender) : ControlCodeSender(sendToService);
}

bool UserRolesWidget::reload()
{
    return fillRoles();
}

bool UserRolesWidget::fillRoles()
{
    StorageConnection connection;
    // Read aside first: a failed read leaves the list as it was.
    QListWidget stored;
    if (!connection.isOpen() || !connection.users()->fillRolesList(&stored, false, -1))
        return false;
    // Clearing the list deletes its items, so the selection is remembered by id and not by
    // pointer; -1 stands for no selection.
    const QListWidgetItem* current = m_list->currentItem();
    const qint64 currentId = current ? current->data(kIdRole).toLongLong() : -1;
    m_list->clear();
    // takeItem gives up ownership and addItem takes it over, so the items outlive the temporary
    // list. Taking row 0 each time keeps the stored order.
    while (stored.count() > 0)
        m_list->addItem(stored.takeItem(0));
    // If the selected role is no longer stored, the list is left without this selection.
    if (QListWidgetItem* again = itemOfRole(currentId))
        m_list->setCurrentItem(again);
    return true;
}

QListWidgetItem* UserRolesWidget::itemOfRole(qint64 id) const
{
    for (int row = 0; row < m_list->count(); ++row) {
        if (m_list->item(row)->data(kIdRole).toLongLong() == id)
            return m_list->item(row);
    }
    return nullptr;
}

void UserRolesWidget::slotAddRole()
{
    QList<QPair<QString, QString>> roles;
    for (int row = 0; row < m_list->count(); ++row)
        roles << qMakePair(m_list->item(row)->text(), m_list->item(row)->data(kMaskRole).toString());
    SelectCreateTypeDlg select(this);
    if (!select.execSelect(roles))
        return;
    AddUserRoleDlg dialog(this);
    if (!dialog.execAdd(select.startMask()))
        return;

    StorageConnection connection;
    // A connection that did not open and a role that could not be added both end as -1 and share
    // one message.
    const int id = connection.isOpen() ? connection.users()->addRole(dialog.roleName(), dialog.mask()) : -1;
    if (id == -1) {
        SettingsBoxes::showFailure(this, tr("создать роль \"%1\"").arg(dialog.roleName()));
        return;
    }
    // Selecting the last row relies on the new role being appended to the list, which is not
    // cleared here.
    connection.users()->fillRolesList(m_list, false, id);
    m_list->setCurrentRow(m_list->count() - 1);
    m_sendControlCode(ServiceControlCode::ReloadUsers);
}

void UserRolesWidget::editRole(QListWidgetItem* item)
{
    if (!item)
        return;
    EditUserRoleDlg dialog(this);
    if (!dialog.execEdit(item->text(), item->data(kMaskRole).toString()))
        return;
    const qint64 id = item->data(kIdRole).toLongLong();
    StorageConnection connection;
    // The item is changed only after the database accepted the update, so after a failure it still
    // shows the old name and mask.
    if (!connection.isOpen() || !connection.users()->updateRole(dialog.roleName(), dialog.mask(), id)) {
        showEditFailure(id, item->text());
        return;
    }
    item->setData(kMaskRole, dialog.mask());
    item->setText(dialog.roleName());
    m_sendControlCode(ServiceControlCode::ReloadUsers);
}

// A role that went meanwhile (a restore, another window) is said to be gone,
// and the list shows what is stored.
void UserRolesWidget::showEditFailure(qint64 id, const QString& name)
{
    // The reload deletes the edited item, which is why the caller hands over the id and a copy of
    // the name. The order matters: only after a successful reload does a missing id mean that the
    // role is gone. If the reload fails, the old list stays and the general message below is used.
    if (reload() && !itemOfRole(id)) {
        SettingsBoxes::showFailure(this, tr("сохранить роль \"%1\": её больше нет в базе данных. Показан "
                                            "сохраненный список")
                                             .arg(name));
        return;
    }
    SettingsBoxes::showFailure(this, tr("сохранить роль \"%1\"").arg(name));
}

void UserRolesWidget::slotEditRole()
{
    editRole(m_list->currentItem());
}

void UserRolesWidget::slotDoubleClicked(QListWidgetItem* item)
{
    editRole(item);
}

void UserRolesWidget::slotRemoveRole()
{
    QListWidgetItem* item = m_list->currentItem();
    if (!item)
        return;
    if (QMessageBox::question(this, tr("Внимание"), tr("Вы действительно хотите удалить эту роль?"),
                              QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes)
        return;
    StorageConnection connection;
    if (!connection.isOpen() || !connection.users()->deleteRole(item->data(kIdRole).toInt())) {
        SettingsBoxes::showFailure(this, tr("удалить роль \"%1\"").arg(item->text()));
        return;
    }
    // takeItem only detaches the item from the list, so it has to be deleted here. The failure
    // message above still needed its text.
    delete m_list->takeItem(m_list->row(item));
    // The service combines each user's rights from the role masks it holds:
    // until it reloads them it would go on granting the deleted role's rights.
    m_sendControlCode(ServiceControlCode::ReloadUsers);
}

void UserRolesWidget::slotContextMenu(const QPoint& point)
{
    // Both role actions work on the current item, which the right click on a row has just set. The
    // actions belong to the toolbar, so they survive this local menu.
    QMenu menu(m_list);
    if (m_list->itemAt(point)) {
        menu.addAction(m_edit);
        menu.addAction(m_remove);
    } else {
        menu.addAction(m_add);
    }
    menu.exec(QCursor::pos());
}
