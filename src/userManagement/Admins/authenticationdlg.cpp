/*
 * Asks for an administrator's login and password and accepts only when checkLogin confirms them.
 * Ok leads to slotLogin; a refusal shows a message and leaves the dialog open for another try,
 * while success normally also records the matching account as the current administrator.
 */
#include "authenticationdlg.h"

#include "admindialoglook.h"
#include "databaseApi/api/storageDb/table/admininfo.h"
#include "userManagement/usermgr.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>

AuthenticationDlg::AuthenticationDlg(QWidget* parent)
    : QDialog(parent)
    , m_login(new QLineEdit(this))
    , m_password(new QLineEdit(this))
{
    m_password->setEchoMode(QLineEdit::Password);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("Логин"), m_login);
    form->addRow(QStringLiteral("Пароль"), m_password);
    form->addRow(buttons);
    // Ok only asks; slotLogin decides whether the dialog closes.
    connect(buttons, &QDialogButtonBox::accepted, this, &AuthenticationDlg::slotLogin);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    AdminDialogLook::apply(this, QStringLiteral("Проверка учетной записи администратора"));
}

bool AuthenticationDlg::checkLogin()
{
    // Exactly as typed: "Admin" and "admin" are two logins here.
    const QString login = m_login->text();
    const QString password = m_password->text();
    if (!UserMgr::checkLogin(login, password, false)) {
        // With administrators present, a failed check is simply a wrong login or password, and no
        // built-in account is added.
        if (!UserMgr::getAdmins().isEmpty())
            return false;
        // First start: the attempt creates the first administrator, and only
        // that administrator's own login and password get in.
        AdminInfo builtIn;
        if (!UserMgr::addBuiltInAdmin(builtIn))
            return false;
        // Only the attempt that creates the account is compared here; later ones find a filled
        // table and depend on UserMgr::checkLogin alone.
        if (login != builtIn.login || password != builtIn.password)
            return false;
    }
    // The check answers only yes or no, so the full record is looked up by login. Reading the list
    // here also covers an administrator created just above.
    const QList<AdminInfo> admins = UserMgr::getAdmins();
    for (const AdminInfo& admin : admins) {
        if (admin.login == login) {
            UserMgr::currentAdmin() = admin;
            break;
        }
    }
    return true;
}

void AuthenticationDlg::slotLogin()
{
    if (checkLogin()) {
        accept();
        return;
    }
    QMessageBox::critical(this, QStringLiteral("Ошибка"), QStringLiteral("Неверный логин или пароль"));
}
