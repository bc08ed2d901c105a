/*
 * Manages companies, groups and users in a tree, where each item carries its id, type and login as
 * data and m_items finds it by id. The actions open a dialog or ask a question, and UserMgr
 * applies the user, delete, copy and move operations to the storage. The tree is changed after
 * such a call has succeeded, and a request then tells the server what to change in its cache.
 * slotUserItemClicked derives most actions' enabled state from the clicked item and the selection,
 * so code that changes the current item calls it too. Cut and paste share m_cutIds, which outlives
 * a failed paste.
 */
#include "Settings/Users/userswidget.h"

#include "Settings/Base/settingsboxes.h"
#include "Settings/Users/createeditcompanydlg.h"
#include "Settings/Users/createeditgroupdlg.h"
#include "Settings/Users/createuserdlg.h"
#include "Settings/Users/edituserdlg.h"
#include "Settings/Users/treesearch.h"
#include "accessMonitoring/accesseventtype.h"
#include "accessMonitoring/accesshistoryrecord.h"
#include "accessMonitoring/accessmonitoringmgr.h"
#include "databaseApi/api/storageDb/table/admininfo.h"
#include "logging.h"
#include "records/fulluserinfo.h"
#include "service/servicerequests.h"
#include "userManagement/Admins/changepassworddlg.h"
#include "userManagement/usermgr.h"

#include <QAction>
#include <QCursor>
#include <QDomDocument>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QSet>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>

// A static library's resources are registered by hand; the macro declares
// a function that must not land in an unnamed namespace.
static void initUsersResources()
{
    Q_INIT_RESOURCE(users);
}

namespace {

qint64 idOf(const QTreeWidgetItem* item)
{
    return item->data(0, UsersWidget::IdRole).toLongLong();
}

int typeOf(const QTreeWidgetItem* item)
{
    return item->data(0, UsersWidget::TypeRole).toInt();
}

QString loginOf(const QTreeWidgetItem* item)
{
    return item->data(0, UsersWidget::LoginRole).toString();
}

bool isUsable(const FullUserInfo& record)
{
    return record.id != 0 && record.type != UserInfo::TypeUnset && !record.login.isEmpty();
}

// Whether a selected group, or a group of a selected company, has members.
bool hasMembers(const QTreeWidgetItem* item)
{
    if (typeOf(item) == UserInfo::TypeGroup)
        return item->childCount() > 0;
    if (typeOf(item) == UserInfo::TypeCompany) {
        // Only groups directly below the company are looked into, the same ones from which
        // slotEditUsers gathers members. A user hanging straight under the company does not count.
        for (int i = 0; i < item->childCount(); ++i) {
            if (typeOf(item->child(i)) == UserInfo::TypeGroup && item->child(i)->childCount() > 0)
                return true;
        }
    }
    return false;
}

QString joinIds(const QList<qint64>& ids)
{
    QStringList texts;
    for (qint64 id : ids)
        texts << QString::number(id);
    // Ids 3 and 7 become "3;7", and no ids give an empty text. The delete and move requests both
    // use this form.
    return texts.join(QLatin1Char(';'));
}

} // namespace

UsersWidget::UsersWidget(QWidget* parent)
    : AbstractSettingsWidget(parent)
    , m_send(&Utils::sendCommandToServer)
{
    initUsersResources();
    m_tree = new QTreeWidget(this);
    m_tree->setColumnCount(1);
    m_tree->header()->hide();
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    // Several items can be selected, so the slots have to tell the current item from the
    // selection: creating and pasting go by the first, editing, deleting, copying and cutting by
    // the second.
    m_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tree->setAccessibleName(QStringLiteral("Пользователи"));
    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(QStringLiteral("Введите текст для поиска..."));
    m_search->setAccessibleName(QStringLiteral("Поиск пользователей"));

    m_create = addAction(QStringLiteral("Создать"), QStringLiteral(":/img/add_group.png"));
    m_createCompany = addAction(QStringLiteral("Создать организацию"), QStringLiteral(":/img/add_group.png"));
    m_createGroup = addAction(QStringLiteral("Создать группу"), QStringLiteral(":/img/add_group.png"));
    m_createUser = addAction(QStringLiteral("Создать пользователя"), QStringLiteral(":/img/add_user.png"));
    m_changePassword = addAction(QStringLiteral("Сменить пароль"), QStringLiteral(":/img/change_password.png"));
    m_edit = addAction(QStringLiteral("Редактировать"), QStringLiteral(":/img/edit_user.png"));
    // This action has no icon and no toolbar button. It is offered by the context menu while it is
    // enabled.
    m_editUsers = addAction(QStringLiteral("Редактировать пользователей"), QString());
    m_delete = addAction(QStringLiteral("Удалить"), QStringLiteral(":/img/remove_user.png"));
    m_copy = addAction(QStringLiteral("Создать копию"), QStringLiteral(":/img/edit-copy.png"));
    m_cut = addAction(QStringLiteral("Вырезать"), QStringLiteral(":/img/edit-cut.png"));
    m_paste = addAction(QStringLiteral("Вставить"), QStringLiteral(":/img/edit-paste.png"));
    // Paste stays off until slotCut turns it on. slotUserItemClicked leaves it alone, so moving to
    // the target does not switch it off.
    m_paste->setEnabled(false);
    auto* createMenu = new QMenu(this);
    createMenu->addAction(m_createCompany);
    createMenu->addAction(m_createGroup);
    m_create->setMenu(createMenu);

    m_toolBar = new QToolBar(this);
    m_toolBar->addAction(m_create);
    m_toolBar->addAction(m_createUser);
    m_toolBar->addSeparator();
    m_toolBar->addAction(m_edit);
    m_toolBar->addAction(m_changePassword);
    m_toolBar->addSeparator();
    m_toolBar->addAction(m_copy);
    m_toolBar->addAction(m_cut);
    m_toolBar->addAction(m_paste);
    m_toolBar->addSeparator();
    m_toolBar->addAction(m_delete);
    // "Создать" opens its menu at once: it has no slot of its own.
    if (auto* button = qobject_cast<QToolButton*>(m_toolBar->widgetForAction(m_create)))
        button->setPopupMode(QToolButton::InstantPopup);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->setSpacing(3);
    layout->addWidget(m_toolBar);
    layout->addWidget(m_tree);
    layout->addWidget(m_search);

    connect(m_createCompany, &QAction::triggered, this, &UsersWidget::slotCreateCompany);
    connect(m_createGroup, &QAction::triggered, this, &UsersWidget::slotCreateGroup);
    connect(m_createUser, &QAction::triggered, this, &UsersWidget::slotCreateUser);
    connect(m_changePassword, &QAction::triggered, this, &UsersWidget::slotChangePassword);
    connect(m_edit, &QAction::triggered, this, &UsersWidget::slotEdit);
    connect(m_editUsers, &QAction::triggered, this, &UsersWidget::slotEditUsers);
    connect(m_delete, &QAction::triggered, this, &UsersWidget::slotDelete);
    connect(m_copy, &QAction::triggered, this, &UsersWidget::slotCopy);
    connect(m_cut, &QAction::triggered, this, &UsersWidget::slotCut);
    connect(m_paste, &QAction::triggered, this, &UsersWidget::slotPaste);
    connect(m_tree, &QTreeWidget::itemClicked, this, &UsersWidget::slotUserItemClicked);
    connect(m_tree, &QTreeWidget::customContextMenuRequested, this, &UsersWidget::slotContextMenu);
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, &UsersWidget::slotDoubleClicked);

    // The actions must exist before this call, because loading ends by updating their enabled
    // state.
    loadUsers();
    // textEdited reports typing but not setText, so filling the field from code starts no search.
    connect(m_search, &QLineEdit::textEdited, this, &UsersWidget::slotFind);
}

QString UsersWidget::title() const
{
    return QStringLiteral("Пользователи");
}

void UsersWidget::setRequestSender(RequestSender sender)
{
    // Replaces the default sender set in the constructor. An empty function is allowed: send then
    // drops the requests.
    m_send = std::move(sender);
}

QString UsersWidget::itemText(const UserInfo& user)
{
    QStringList more;
    if (!user.fio.isEmpty())
        more << user.fio;
    if (!user.profession.isEmpty())
        more << user.profession;
    if (more.isEmpty())
        return user.login;
    // Login "u1" with profession "clerk" and no name gives "u1 (clerk)"; with both parts it is "u1
    // (name, clerk)". The arg call applies to the bracket part alone, so a percent sign in the
    // login is not taken for a placeholder.
    return user.login + QStringLiteral(" (%1)").arg(more.join(QStringLiteral(", ")));
}

QAction* UsersWidget::addAction(const QString& caption, const QString& icon)
{
    auto* action = new QAction(caption, this);
    if (!icon.isEmpty())
        action->setIcon(QIcon(icon));
    return action;
}

// Creates the item and enters it in the index but hangs it nowhere. The caller has to attach it,
// or remove it from the index and delete it, as addCreated does when the parent is missing.
QTreeWidgetItem* UsersWidget::makeItem(qint64 id, int type, const QString& login, const QString& text)
{
    auto* item = new QTreeWidgetItem;
    item->setText(0, text);
    item->setData(0, IdRole, id);
    item->setData(0, TypeRole, type);
    item->setData(0, LoginRole, login);
    m_items.insert(id, item);
    return item;
}

void UsersWidget::loadUsers()
{
    // Clearing the tree deletes its items, so the index must be emptied with it or it would hold
    // dead pointers.
    m_tree->clear();
    m_items.clear();
    const QList<FullUserInfo> records = UserMgr::getUsers({}, -1);
    // All items are made before any is attached, so a child finds its parent even when the
    // parent's record comes later.
    QList<QTreeWidgetItem*> items;
    for (const FullUserInfo& record : records)
        items << makeItem(record.id, record.type, record.login, itemText(record));
    QList<QTreeWidgetItem*> topLevel;
    for (int i = 0; i < records.size(); ++i) {
        const FullUserInfo& record = records.at(i);
        QTreeWidgetItem* item = items.at(i);
        if (record.type == UserInfo::TypeCompany) {
            // A company goes to the top level whatever parent its record names.
            topLevel << item;
            continue;
        }
        QTreeWidgetItem* parentItem = nullptr;
        if (record.type == UserInfo::TypeGroup || record.type == UserInfo::TypeUser) {
            parentItem = m_items.value(record.parent_id);
            if (!parentItem)
                LOG_ERR << qPrintable(QStringLiteral("ParentItem not found! id=%1").arg(record.id));
        }
        // Rows whose parents run in a circle would hang the items in a loop.
        for (QTreeWidgetItem* above = parentItem; above; above = above->parent()) {
            // Say 5 names 8 as its parent and 8 names 5. Item 5 is hung below 8 first; for 8 the
            // walk goes from 5 up to 8 itself, so 8 gets no parent and both are dropped below. A
            // record that names itself is caught in the first step.
            if (above == item) {
                parentItem = nullptr;
                break;
            }
        }
        if (parentItem)
            parentItem->addChild(item);
    }
    m_tree->addTopLevelItems(topLevel);
    // What hangs in no company (its parent missing, or below such a record)
    // is not shown and leaves the index.
    QSet<QTreeWidgetItem*> detached;
    for (auto it = m_items.begin(); it != m_items.end();) {
        QTreeWidgetItem* top = it.value();
        while (top->parent())
            top = top->parent();
        if (m_tree->indexOfTopLevelItem(top) < 0) {
            // Only the topmost item is noted, since deleting it deletes everything below, and the
            // set holds it once however many descendants lead to it. Deletion waits until the loop
            // is over, because later entries still walk up through these items.
            detached.insert(top);
            it = m_items.erase(it);
        } else {
            ++it;
        }
    }
    qDeleteAll(detached);
    // Brings the actions in line with the rebuilt tree: without a current item those that need one
    // are switched off.
    slotUserItemClicked(m_tree->currentItem(), 0);
}

void UsersWidget::slotUserItemClicked(QTreeWidgetItem* item, int column)
{
    Q_UNUSED(column)
    if (!item) {
        // Creating a company is not in this list because it needs no item, and pasting depends on
        // the cut list instead.
        for (QAction* action : {m_createUser, m_createGroup, m_delete, m_copy, m_cut, m_changePassword, m_edit,
                                m_editUsers})
            action->setEnabled(false);
        return;
    }
    const int type = typeOf(item);
    const QList<QTreeWidgetItem*> selected = m_tree->selectedItems();
    // A user is accepted too: slotCreateUser then puts the new user into that user's group.
    m_createUser->setEnabled(type == UserInfo::TypeGroup || type == UserInfo::TypeUser);
    // On a group, slotCreateGroup makes the new group its neighbour, not its child.
    m_createGroup->setEnabled(type == UserInfo::TypeCompany || type == UserInfo::TypeGroup);
    m_delete->setEnabled(true);
    m_copy->setEnabled(type == UserInfo::TypeUser);
    m_cut->setEnabled(type == UserInfo::TypeUser);
    m_changePassword->setEnabled(type == UserInfo::TypeUser && selected.size() == 1);
    bool usersOnly = true;
    bool members = false;
    for (const QTreeWidgetItem* chosen : selected) {
        usersOnly = usersOnly && typeOf(chosen) == UserInfo::TypeUser;
        members = members || hasMembers(chosen);
    }
    // One item of any type can be edited, several only when all are users. Two users pass, a user
    // together with a group does not.
    m_edit->setEnabled(!selected.isEmpty() && (usersOnly || selected.size() == 1));
    m_editUsers->setEnabled(members);
}

void UsersWidget::slotContextMenu(const QPoint& point)
{
    QTreeWidgetItem* item = m_tree->itemAt(point);
    if (!item)
        return;
    const int type = typeOf(item);
    if (type != UserInfo::TypeUser && type != UserInfo::TypeGroup && type != UserInfo::TypeCompany)
        return;
    QMenu menu(m_tree);
    menu.addAction(m_createCompany);
    menu.addAction(m_createGroup);
    if (type != UserInfo::TypeCompany)
        menu.addAction(m_createUser);
    if (type == UserInfo::TypeUser)
        menu.addAction(m_changePassword);
    menu.addAction(m_edit);
    menu.addAction(m_delete);
    if (type == UserInfo::TypeUser) {
        menu.addAction(m_copy);
        menu.addAction(m_cut);
    }
    if (type == UserInfo::TypeUser || type == UserInfo::TypeGroup)
        menu.addAction(m_paste);
    // The enabled state was set by the last slotUserItemClicked, not by the item under the
    // pointer.
    if (m_editUsers->isEnabled())
        menu.addAction(m_editUsers);
    menu.exec(QCursor::pos());
}

void UsersWidget::slotFind()
{
    // Column 0 is searched on all levels. With that set, isSearchable accepts each item before the
    // second-level setting is looked at.
    TreeSearch::search(m_tree, m_search, 0, true, true);
}

void UsersWidget::slotDoubleClicked()
{
    QTreeWidgetItem* item = m_tree->currentItem();
    // The editor opens for users only; a double click on a group or company is left to the tree,
    // which expands or collapses it.
    if (item && typeOf(item) == UserInfo::TypeUser)
        slotEdit();
}

void UsersWidget::addCreated(const FullUserInfo& record)
{
    QTreeWidgetItem* item = makeItem(record.id, record.type, record.login, record.login);
    // A parent id of -1 stands for no parent, so such a group is shown at the top level beside the
    // companies.
    if (record.type == UserInfo::TypeCompany || record.parent_id == -1) {
        m_tree->addTopLevelItem(item);
    } else {
        QTreeWidgetItem* parentItem = m_items.value(record.parent_id);
        // makeItem has already entered the new item in the index, so a record that names itself as
        // parent would find itself here. Then, as with an unknown parent, the item is taken back
        // and no request is sent.
        if (!parentItem || parentItem == item) {
            LOG_ERR << "parentItem==0";
            m_items.remove(record.id);
            delete item;
            return;
        }
        parentItem->addChild(item);
    }
    sendAdded(record, false);
    m_tree->setCurrentItem(item);
    slotUserItemClicked(item, 0);
}

void UsersWidget::slotCreateCompany()
{
    CreateEditCompanyDlg dialog(true, 0);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const FullUserInfo record = dialog.getInfo();
    // Without an id, a type and a login the item could be neither found in the index nor shown
    // sensibly, so nothing is added or sent.
    if (!isUsable(record)) {
        LOG_ERR << "new group is invalid";
        return;
    }
    if (record.parent_id != -1) {
        LOG_ERR << "organization in the organization";
        return;
    }
    addCreated(record);
}

void UsersWidget::slotCreateGroup()
{
    // The parent is the current company, or for a current group the item above it. With no current
    // item, or a group at the top level, it stays -1.
    qint64 parentId = -1;
    if (QTreeWidgetItem* current = m_tree->currentItem()) {
        if (typeOf(current) == UserInfo::TypeUser)
            return;
        if (typeOf(current) == UserInfo::TypeCompany)
            parentId = idOf(current);
        else if (current->parent())
            parentId = idOf(current->parent());
    }
    CreateEditGroupDlg dialog(true, 0, parentId);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const FullUserInfo record = dialog.getInfo();
    if (!isUsable(record)) {
        LOG_ERR << "new group is invalid";
        return;
    }
    addCreated(record);
}

void UsersWidget::slotCreateUser()
{
    QTreeWidgetItem* group = m_tree->currentItem();
    if (!group)
        return;
    if (typeOf(group) == UserInfo::TypeUser)
        group = group->parent();
    // Tested after the step up from a user, because the item above may be missing or may not be a
    // group.
    if (!group || typeOf(group) != UserInfo::TypeGroup || idOf(group) == 0)
        return;
    CreateUserDlg dialog(this);
    if (dialog.execCreate(group->text(0)) != QDialog::Accepted)
        return;
    FullUserInfo record;
    dialog.getUserInfo(record);
    // The dialog does not know the group's id, so it has to be set before the record is stored.
    record.parent_id = idOf(group);
    // The record comes from the dialog without an id. The item, the index and the request below
    // all use record.id, so they depend on this call having set it.
    if (!UserMgr::addUser(record, false)) {
        SettingsBoxes::showFailure(this, QStringLiteral("создать пользователя \"%1\"").arg(record.login));
        return;
    }
    QTreeWidgetItem* item = makeItem(record.id, record.type, record.login, itemText(record));
    group->addChild(item);
    // The record still carries the password as typed, so it is to be hashed for the request,
    // unlike in addCreated.
    sendAdded(record, true);
    m_tree->setCurrentItem(item);
    slotUserItemClicked(item, 0);
}

void UsersWidget::slotChangePassword()
{
    QTreeWidgetItem* item = m_tree->currentItem();
    if (!item || typeOf(item) != UserInfo::TypeUser)
        return;
    ChangePasswordDlg dialog(1, idOf(item));
    dialog.exec();
}

void UsersWidget::slotEdit()
{
    const QList<QTreeWidgetItem*> selected = m_tree->selectedItems();
    if (selected.size() == 1) {
        QTreeWidgetItem* item = selected.first();
        if (typeOf(item) == UserInfo::TypeGroup)
            editGroup(item);
        else if (typeOf(item) == UserInfo::TypeCompany)
            editCompany(item);
        else if (typeOf(item) == UserInfo::TypeUser)
            editUsers({item});
        return;
    }
    // Reached with no item or with several selected. Groups and companies among them are passed
    // over.
    QList<QTreeWidgetItem*> users;
    for (QTreeWidgetItem* item : selected) {
        if (typeOf(item) == UserInfo::TypeUser)
            users << item;
    }
    if (!users.isEmpty())
        editUsers(users);
}

void UsersWidget::slotEditUsers()
{
    QList<QTreeWidgetItem*> users;
    auto addMembers = [&users](QTreeWidgetItem* group) {
        for (int i = 0; i < group->childCount(); ++i) {
            QTreeWidgetItem* child = group->child(i);
            // When a company and one of its groups are both selected, the group is visited twice;
            // this test keeps its members from being added again.
            if (typeOf(child) == UserInfo::TypeUser && !users.contains(child))
                users << child;
        }
    };
    for (QTreeWidgetItem* item : m_tree->selectedItems()) {
        if (typeOf(item) == UserInfo::TypeUser) {
            users << item;
        } else if (typeOf(item) == UserInfo::TypeGroup) {
            addMembers(item);
        } else if (typeOf(item) == UserInfo::TypeCompany) {
            for (int i = 0; i < item->childCount(); ++i) {
                if (typeOf(item->child(i)) == UserInfo::TypeGroup)
                    addMembers(item->child(i));
            }
        }
    }
    editUsers(users);
}

void UsersWidget::editUsers(const QList<QTreeWidgetItem*>& items)
{
    QList<qint64> ids;
    for (const QTreeWidgetItem* item : items)
        ids << idOf(item);
    if (ids.isEmpty())
        return;
    QList<qint64> missing;
    for (qint64 id : qAsConst(ids)) {
        if (!UserMgr::userExists(id))
            missing << id;
    }
    // One missing user stops the whole edit. The missing ones are taken out of the tree, so the
    // user can select again from what is left.
    if (!missing.isEmpty()) {
        QMessageBox::critical(this, QStringLiteral("Ошибка"),
                              items.size() == 1
                                  ? QStringLiteral("Продолжение операции невозможно: пользователь не найден")
                                  : QStringLiteral("Продолжение операции невозможно: по крайней мере один из "
                                                   "пользователей не найден"),
                              QMessageBox::Ok);
        for (qint64 id : qAsConst(missing)) {
            if (QTreeWidgetItem* item = m_items.value(id))
                removeItem(item);
        }
        return;
    }
    // The dialog gets records read now, not the data kept in the tree, so the changes are measured
    // against what the storage holds.
    const QList<FullUserInfo> records = UserMgr::getUsers(ids, -1);
    EditUserDlg dialog(this);
    if (!dialog.execEdit(records))
        return;
    QList<FullUserInfo> edited;
    dialog.getUserInfos(edited);
    // Storing comes first: if it fails, the tree, the server's cache and the journal stay as they
    // were.
    if (!UserMgr::updateUsers(edited, true)) {
        SettingsBoxes::showFailure(this, QStringLiteral("сохранить изменения пользователей"));
        return;
    }
    // The item's text is built from login, name and profession, which an edit of several users
    // does not change. So it is renewed for a single user only.
    if (ids.size() == 1 && !edited.isEmpty()) {
        QTreeWidgetItem* item = items.first();
        item->setData(0, LoginRole, edited.first().login);
        item->setText(0, itemText(edited.first()));
    }
    sendUpdated(edited);
    journalEdits(edited, [&dialog](qint64 id) { return dialog.getChangesText(id); });
}

void UsersWidget::journalEdits(const QList<FullUserInfo>& edited, const std::function<QString(qint64)>& changes)
{
    for (const FullUserInfo& user : edited) {
        const QString text = changes(user.id);
        // A user without changes leaves no journal entry, even when others edited in the same run
        // do.
        if (text.isEmpty())
            continue;
        AccessHistoryRecord record;
        record.user_id = 0;
        record.action = -1;
        record.client_type = 0;
        // The parameter names the administrator who made the edit, while full_name holds the login
        // of the user edited.
        record.params = QStringList{UserMgr::currentAdmin().login};
        record.full_name = user.login;
        record.tag = QString();
        record.add_info = text;
        AccessMonitoringMgr::logServerEvent(AccessEventType::EditUser, record);
    }
}

void UsersWidget::editGroup(QTreeWidgetItem* item)
{
    // Read before the item is overwritten below, since it is the only thing here that shows
    // whether the group was renamed.
    const QString oldLogin = loginOf(item);
    CreateEditGroupDlg dialog(false, idOf(item), -1);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const FullUserInfo group = dialog.getInfo();
    item->setData(0, LoginRole, group.login);
    item->setText(0, group.login);
    QList<FullUserInfo> changed{group};
    // The members' divisions followed the name.
    if (group.login != oldLogin)
        changed += UserMgr::getChildren(group.id, UserInfo::TypeUser);
    sendUpdated(changed);
}

void UsersWidget::editCompany(QTreeWidgetItem* item)
{
    CreateEditCompanyDlg dialog(false, idOf(item));
    if (dialog.exec() != QDialog::Accepted)
        return;
    const FullUserInfo company = dialog.getInfo();
    item->setData(0, LoginRole, company.login);
    item->setText(0, company.login);
    sendUpdated({company});
}

void UsersWidget::slotDelete()
{
    const QList<QTreeWidgetItem*> selected = m_tree->selectedItems();
    if (selected.isEmpty())
        return;
    if (QMessageBox::question(this, QStringLiteral("Подтверждение удаления"),
                              QStringLiteral("Вы действительно хотите удалить выбранные записи?"),
                              QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes)
        return;
    QList<QTreeWidgetItem*> work = selected;
    QList<QTreeWidgetItem*> handled;
    QList<qint64> ids;
    // Works through the selection and appends children to the end: group 3 with users 4 and 5
    // gives ids 3, 4, 5. The lists handled and ids grow together, so an index means the same item
    // in both.
    while (!work.isEmpty()) {
        QTreeWidgetItem* item = work.takeFirst();
        handled << item;
        ids << idOf(item);
        if (typeOf(item) == UserInfo::TypeGroup || typeOf(item) == UserInfo::TypeCompany) {
            for (int i = 0; i < item->childCount(); ++i)
                work << item->child(i);
        }
    }
    // All or nothing: a tree that shows what the storage still holds.
    if (!UserMgr::deleteUsers(ids)) {
        SettingsBoxes::showFailure(this, QStringLiteral("удалить выбранные записи"));
        return;
    }
    // Items that left with their parent are known by their ids only: their
    // pointers are gone.
    for (int i = 0; i < handled.size(); ++i) {
        // Removing group 3 also takes 4 and 5 out of the index, so their later lookups give null.
        // The stored pointer is only compared, never followed.
        if (QTreeWidgetItem* item = m_items.value(ids.at(i)); item == handled.at(i))
            removeItem(item);
    }
    QDomDocument request;
    QDomElement root = request.createElement(QStringLiteral("command::delete_users_from_cache"));
    root.setAttribute(QStringLiteral("user_id"), joinIds(ids));
    request.appendChild(root);
    send(request);
    // The current item may have been among those deleted, so the actions are set again for
    // whatever is current now.
    slotUserItemClicked(m_tree->currentItem(), 0);
}

void UsersWidget::removeItem(QTreeWidgetItem* item)
{
    // Goes backwards because each removal shifts the children behind it; going forwards would skip
    // some.
    for (int i = item->childCount() - 1; i >= 0; --i)
        removeItem(item->child(i));
    if (QTreeWidgetItem* parentItem = item->parent())
        parentItem->removeChild(item);
    else
        m_tree->takeTopLevelItem(m_tree->indexOfTopLevelItem(item));
    // The id is read from the item, so this must come before the delete. The children have already
    // left the index through their own calls.
    m_items.remove(idOf(item));
    delete item;
}

void UsersWidget::send(const QDomDocument& request)
{
    if (m_send)
        m_send(request.toString(1));
}

void UsersWidget::sendAdded(const FullUserInfo& record, bool hashPassword)
{
    QDomDocument request;
    QDomElement root = request.createElement(QStringLiteral("command::add_user_to_cache"));
    record.toXml(root, hashPassword);
    request.appendChild(root);
    send(request);
}

void UsersWidget::sendUpdated(const QList<FullUserInfo>& records)
{
    QDomDocument request;
    QDomElement root = request.createElement(QStringLiteral("command::update_users_in_cache"));
    for (const FullUserInfo& record : records) {
        QDomElement child = request.createElement(QStringLiteral("user_info"));
        record.toXml(child, false);
        root.appendChild(child);
    }
    request.appendChild(root);
    send(request);
}

void UsersWidget::slotCopy()
{
    // Collects the logins of all users in the tree, not just those in the same group, so a copy
    // avoids each of them.
    QSet<QString> logins;
    for (const QTreeWidgetItem* item : qAsConst(m_items)) {
        if (typeOf(item) == UserInfo::TypeUser)
            logins.insert(loginOf(item));
    }
    QDomDocument request;
    QDomElement root = request.createElement(QStringLiteral("command::copy_users_in_cache"));
    request.appendChild(root);
    QList<QPair<QTreeWidgetItem*, QTreeWidgetItem*>> clones;
    // All copies share one transaction through the connection passed in. Meanwhile the new items
    // and the request are only prepared; neither the tree nor the server sees them until the
    // result is known.
    const bool stored = UserMgr::inTransaction([&](QSqlDatabase* db) {
        for (QTreeWidgetItem* item : m_tree->selectedItems()) {
            QTreeWidgetItem* group = item->parent();
            if (typeOf(item) != UserInfo::TypeUser || !group)
                continue;
            const QString login = loginOf(item);
            QString newLogin;
            // Counts up until the login is free: if "kate(1)" is already in the set, a copy of
            // "kate" is named "kate(2)".
            for (int n = 1; newLogin.isEmpty() || logins.contains(newLogin); ++n)
                newLogin = login + QStringLiteral("(%1)").arg(n);
            QString bases;
            int mask = 0;
            // The bases and mask are filled in by this call and passed on in the request, so the
            // server is told what the copy holds.
            const qint64 newId = UserMgr::copyUser(idOf(item), idOf(group), newLogin, &bases, QString(), &mask, db);
            // The storage undoes a failed copy with the whole transaction, so
            // one refused copy cancels the run.
            if (newId == -1)
                return false;
            // The clone carries over the source's text, data and children. The children are
            // dropped, and id and login are replaced below, as the copy would otherwise pass for
            // its source.
            QTreeWidgetItem* clone = item->clone();
            qDeleteAll(clone->takeChildren());
            // The item's text begins with the login, so replacing that many characters turns "kate
            // (clerk)" into "kate(1) (clerk)" and leaves the rest.
            clone->setText(0, item->text(0).replace(0, login.size(), newLogin));
            clone->setData(0, IdRole, newId);
            clone->setData(0, LoginRole, newLogin);
            clones.append(qMakePair(group, clone));
            QDomElement child = request.createElement(QStringLiteral("user_info"));
            child.setAttribute(QStringLiteral("src_id"), QString::number(idOf(item)));
            child.setAttribute(QStringLiteral("dest_id"), QString::number(newId));
            child.setAttribute(QStringLiteral("dest_parent_id"), QString::number(idOf(group)));
            child.setAttribute(QStringLiteral("login"), newLogin);
            child.setAttribute(QStringLiteral("bases"), bases);
            child.setAttribute(QStringLiteral("mask"), mask);
            child.setAttribute(QStringLiteral("root"), QString());
            root.appendChild(child);
        }
        return true;
    });
    if (!stored) {
        // The clones were never attached to the tree, so nothing else would delete them. The
        // prepared request is dropped with them.
        for (const auto& clone : qAsConst(clones))
            delete clone.second;
        SettingsBoxes::showFailure(this, QStringLiteral("создать копии пользователей"));
        return;
    }
    // From here on the tree owns the clones. They enter the index under their new ids, so that
    // later lookups find them.
    for (const auto& clone : qAsConst(clones)) {
        clone.first->addChild(clone.second);
        m_items.insert(idOf(clone.second), clone.second);
    }
    send(request);
}

void UsersWidget::slotCut()
{
    for (const QTreeWidgetItem* item : m_tree->selectedItems()) {
        // Ids are kept instead of pointers, since an item may be deleted before the paste. The
        // users stay where they are in the tree, and another cut adds to the list.
        if (typeOf(item) == UserInfo::TypeUser)
            m_cutIds << idOf(item);
    }
    // Switched on even if no user was selected; slotPaste returns at once for an empty list.
    m_paste->setEnabled(true);
}

void UsersWidget::slotPaste()
{
    QTreeWidgetItem* target = m_tree->currentItem();
    if (m_cutIds.isEmpty() || !target)
        return;
    // With a user as the current item, the paste goes into the group that user belongs to.
    if (typeOf(target) == UserInfo::TypeUser)
        target = target->parent();
    if (!target)
        return;
    const qint64 targetId = idOf(target);
    // The cut list stays for another try when the storage refused the move.
    if (!UserMgr::moveUsers(m_cutIds, targetId)) {
        SettingsBoxes::showFailure(this, QStringLiteral("переместить пользователей"));
        return;
    }
    for (qint64 id : qAsConst(m_cutIds)) {
        QTreeWidgetItem* item = m_items.value(id);
        // A user deleted since the cut is no longer in the index and is passed over.
        if (!item || !item->parent())
            continue;
        // The item has to leave its old parent first, because addChild ignores an item that still
        // has one.
        item->parent()->removeChild(item);
        target->addChild(item);
    }
    QDomDocument request;
    QDomElement root = request.createElement(QStringLiteral("command::move_users_in_cache"));
    root.setAttribute(QStringLiteral("user_ids"), joinIds(m_cutIds));
    root.setAttribute(QStringLiteral("dest_id"), QString::number(targetId));
    request.appendChild(root);
    send(request);
    // Cleared after a successful move only, so the same users cannot be pasted a second time.
    m_paste->setEnabled(false);
    m_cutIds.clear();
}
