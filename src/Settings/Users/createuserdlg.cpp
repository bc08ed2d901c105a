/*
 * Presets the shared user form for a user who does not exist yet and reads the widgets back into a
 * record. The constructor builds the tabs, whose widgets execCreate then fills before it runs the
 * dialog. slotSave decides whether the dialog may close, and getUserInfo is for use after
 * acceptance, while the widgets still hold the input.
 */
#include "Settings/Users/createuserdlg.h"

#include "records/fulluserinfo.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTreeWidget>

CreateUserDlg::CreateUserDlg(QWidget* parent)
    : CreateEditUserDlg(parent)
{
    addGeneralTab();
    addBasesTab();
    addRightsTab();
    m_modules.value(UserInfo::DocumentsModule)->setChecked(true);
}

int CreateUserDlg::execCreate(const QString& division)
{
    setWindowTitle(tr("Создание пользователя"));
    initDomain();
    m_division->setText(division);
    m_dateCreate->setText(today());
    slotDisabledChanged();
    orderFocus();
    return exec();
}

void CreateUserDlg::slotSave()
{
    // The module question is asked only once the fields have passed. When either check fails the
    // dialog stays open with the input intact.
    if (checkFields() && checkModules())
        accept();
}

bool CreateUserDlg::checkModules()
{
    if (hasWorkModule())
        return true;
    const auto answer = QMessageBox::question(
        this, tr("Создание нового пользователя"),
        tr("Для работы пользователя в программе необходимо задать ему хотя бы один модуль. Создать пользователя?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    return answer == QMessageBox::Yes;
}

void CreateUserDlg::getUserInfo(FullUserInfo& record) const
{
    record.login = m_login->text();
    record.fio = m_fio->text();
    record.profession = m_profession->text();
    record.division = m_division->text();
    record.desc = m_desc->toPlainText();
    record.password = m_password->text();
    record.email = m_email->text();
    record.date_create = m_dateCreate->text();

    // The mask, bases and roles are reset before they are filled, so values the passed record
    // already held do not mix with what is checked here.
    record.mask = 0;
    applyModules(record);
    record.bases.clear();
    for (const QTreeWidgetItem* item : baseItems()) {
        if (item->checkState(0) == Qt::Checked)
            record.bases << item->data(0, Qt::UserRole).toLongLong();
    }
    record.roles.clear();
    for (int i = 0; i < m_roles->count(); ++i) {
        if (m_roles->item(i)->checkState() == Qt::Checked)
            record.roles << m_roles->item(i)->data(Qt::UserRole).toInt();
    }
    record.root = m_root->text();
    record.is_disabled = m_disabled->isChecked();
    record.date_disabled = m_dateDisabled->text();
    record.disabled_message = m_disabledMessage->text();

    record.type = UserInfo::TypeUser;
    record.domain_id = selectedDomainId();
}
