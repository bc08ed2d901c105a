/*
 * Builds one form for creating or editing a group and writes the result through UserMgr. An edit
 * loads the stored record into m_info and the fields, and slotSave() later takes the path that
 * fits the mode. When an edit changes the name, the group row is stored first and the division
 * name is changed after it, with m_oldName as the name to replace.
 */
#include "Settings/Users/createeditgroupdlg.h"

#include "Settings/Base/settingsboxes.h"
#include "Settings/Users/userformlayout.h"
#include "logging.h"
#include "userManagement/usermgr.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>

CreateEditGroupDlg::CreateEditGroupDlg(bool mode, qint64 groupId, qint64 parentId, QWidget* parent)
    : QDialog(parent)
    , m_create(mode)
    , m_parentId(parentId)
{
    UserFormLayout form(this);
    m_name = form.addLineEdit(QStringLiteral("Название группы"));
    m_desc = form.addTextEdit(QStringLiteral("Описание"));
    m_root = form.addLineEdit(QStringLiteral("Корневая директория:"));
    QDialogButtonBox* buttons = form.addButtons();
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, this, &CreateEditGroupDlg::slotSave);

    if (m_create) {
        setWindowTitle(QStringLiteral("Создание новой группы"));
        return;
    }
    setWindowTitle(QStringLiteral("Редактирование группы"));
    const QList<FullUserInfo> found = UserMgr::getUsers({groupId}, UserInfo::TypeGroup);
    if (found.isEmpty()) {
        LOG_ERR << "There is not any group with id" << groupId;
        // The fields stay blank and m_info keeps the id 0 it was made with, by which saveEdited()
        // knows there is nothing to write.
        return;
    }
    m_info = found.first();
    m_name->setText(m_info.login);
    m_desc->setPlainText(m_info.desc);
    m_root->setText(m_info.root);
    m_oldName = m_info.login;
}

void CreateEditGroupDlg::slotSave()
{
    const QString name = m_name->text();
    if (name.isEmpty()) {
        QMessageBox::critical(this, QStringLiteral("Ошибка"), QStringLiteral("Введите название группы"),
                              QMessageBox::Ok);
        return;
    }
    if (m_create)
        saveNew(name);
    else
        saveEdited(name);
}

void CreateEditGroupDlg::saveNew(const QString& name)
{
    // The root folder of a new group stays empty: only an edit sets it.
    FullUserInfo group;
    group.type = UserInfo::TypeGroup;
    group.parent_id = m_parentId;
    group.login = name;
    group.desc = m_desc->toPlainText();
    if (!UserMgr::addUser(group, false)) {
        SettingsBoxes::showFailure(this, QStringLiteral("создать группу \"%1\"").arg(name));
        reject();
        return;
    }
    // Reached only once the group is stored; after a failure getInfo() still returns a blank
    // record.
    m_info = group;
    accept();
}

void CreateEditGroupDlg::saveEdited(const QString& name)
{
    // A group that was not found has no row to write: an update by id 0
    // would find none, but nothing at all is the plainer answer.
    if (m_info.id == 0) {
        reject();
        return;
    }
    // The copy carries over what the form does not show, such as the id and parent_id, and m_info
    // stays as loaded if the update fails.
    FullUserInfo edited = m_info;
    edited.login = name;
    edited.desc = m_desc->toPlainText();
    edited.root = m_root->text();
    if (!UserMgr::updateUsers({edited}, true)) {
        SettingsBoxes::showFailure(this, QStringLiteral("сохранить группу \"%1\"").arg(name));
        reject();
        return;
    }
    m_info = edited;
    if (name == m_oldName) {
        accept();
        return;
    }
    // Needs the name as it was loaded: changing "A" to "B" calls this with "A" and "B" when the
    // group row already holds "B".
    if (UserMgr::renameDivision(m_info.id, m_oldName, name)) {
        accept();
        return;
    }
    SettingsBoxes::showFailure(this, QStringLiteral("переименовать подразделение пользователей группы"));
    reject();
}
