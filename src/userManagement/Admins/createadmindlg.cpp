/*
 * Collects the login and password of a new administrator and stores the account through UserMgr.
 * Ok runs slotSave, which asks refusal() for an objection: one keeps the dialog open with its text
 * shown, none leads to the store and closes the dialog. The caller reads the result from admin()
 * after exec().
 */
#include "createadmindlg.h"

#include "admindialoglook.h"
#include "userManagement/usermgr.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>

CreateAdminDlg::CreateAdminDlg(QWidget* parent)
    : QDialog(parent)
    , m_login(new QLineEdit(this))
    , m_password(new QLineEdit(this))
    , m_confirmation(new QLineEdit(this))
{
    m_password->setEchoMode(QLineEdit::Password);
    m_confirmation->setEchoMode(QLineEdit::Password);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("Логин"), m_login);
    form->addRow(QStringLiteral("Пароль"), m_password);
    form->addRow(QStringLiteral("Подтверждение пароля"), m_confirmation);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CreateAdminDlg::slotSave);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    AdminDialogLook::apply(this, QStringLiteral("Создание нового администратора"));
}

AdminInfo CreateAdminDlg::admin() const
{
    return m_admin;
}

// The first check that fails, in the order the administrator fixes them;
// empty when the new administrator may be stored.
QString CreateAdminDlg::refusal() const
{
    const QString login = m_login->text();
    if (m_password->text() != m_confirmation->text())
        return QStringLiteral("Пароли не совпадают");
    if (login.isEmpty())
        return QStringLiteral("Введите логин");
    // The anchors make the whole login match, not just a part of it: "ivan_1" passes, "ivan 1" is
    // refused for its space. Being static, the pattern is built once.
    static const QRegularExpression allowed(QStringLiteral("\\A[A-Za-zА-Яа-я0-9_-]+\\z"));
    if (!allowed.match(login).hasMatch())
        return QStringLiteral("Логин может содержать буквы кириллицы, латиницы, цифры, а также символы _ и -");
    // Comes last, so UserMgr is asked only about a login that is already well formed.
    if (UserMgr::getLogins(login, false, -1))
        return QStringLiteral("Такой логин уже существует");
    return QString();
}

void CreateAdminDlg::slotSave()
{
    const QString refused = refusal();
    if (!refused.isEmpty()) {
        QMessageBox::critical(this, QStringLiteral("Ошибка"), refused);
        return;
    }
    // Filled in a local record first, so that m_admin changes only once the store has succeeded.
    AdminInfo admin;
    admin.login = m_login->text();
    admin.password = m_password->text();
    // A failed store leaves admin() empty, which the caller tells apart.
    if (UserMgr::addAdmin(admin))
        m_admin = admin;
    // Reached after a failed store too; AdminDlg then finds the empty record, logs it and adds no
    // row.
    accept();
}
