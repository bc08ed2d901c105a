#include "changepassworddlg.h"

#include "admindialoglook.h"
#include "logging.h"
#include "service/servicerequests.h"
#include "userManagement/usermgr.h"
#include "utils.h"

#include <QDialogButtonBox>
#include <QDomDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>

namespace {

QLineEdit* addField(QVBoxLayout* layout, const QString& caption, QWidget* parent)
{
    auto* label = new QLabel(caption, parent);
    auto* field = new QLineEdit(parent);
    label->setBuddy(field);
    layout->addWidget(label);
    layout->addWidget(field);
    return field;
}

// The service keeps no password: the request names the account and carries
// the digest, so the typed text never leaves this process.
QString passwordChangedRequest(qint64 id, const QString& digest)
{
    QDomDocument doc;
    QDomElement root = doc.createElement(QStringLiteral("command::change_user_password_in_cache"));
    root.setAttribute(QStringLiteral("user_id"), QString::number(id));
    root.setAttribute(QStringLiteral("password"), digest);
    doc.appendChild(root);
    return doc.toString(1);
}

} // namespace

ChangePasswordDlg::ChangePasswordDlg(int isUser, qint64 id, QWidget* parent)
    : QDialog(parent)
    , m_isUser(isUser)
    , m_id(id)
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(3);
    layout->setContentsMargins(3, 3, 3, 3);
    m_login = addField(layout, QStringLiteral("Пользователь"), this);
    m_login->setReadOnly(true);
    // The login is only shown: typing starts in the new password.
    m_login->setFocusPolicy(Qt::NoFocus);
    m_password = addField(layout, QStringLiteral("Новый пароль"), this);
    m_password->setEchoMode(QLineEdit::Password);
    m_confirmation = addField(layout, QStringLiteral("Подтверждение пароля"), this);
    m_confirmation->setEchoMode(QLineEdit::Password);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    layout->addWidget(m_buttons);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    AdminDialogLook::apply(this, QStringLiteral("Изменение пароля"));
    setMinimumWidth(300);
    m_password->setFocus();
    init();
}

void ChangePasswordDlg::init()
{
    const QString login = UserMgr::getLogin(m_id, m_isUser != 0);
    if (login.isEmpty()) {
        // Ok stays unconnected: there is no account to store a password for.
        LOG_ERR << "login is empty";
        return;
    }
    m_login->setText(login);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &ChangePasswordDlg::slotSave);
}

void ChangePasswordDlg::slotSave()
{
    const QString password = m_password->text();
    if (password != m_confirmation->text()) {
        QMessageBox::critical(this, QStringLiteral("Ошибка"), QStringLiteral("Пароли не совпадают"));
        return;
    }
    const bool isUser = m_isUser != 0;
    // A password that was not stored must not look changed, and the service
    // hears of nothing that did not happen.
    if (!UserMgr::setPassword(m_id, password, isUser)) {
        QMessageBox::critical(this, QStringLiteral("Ошибка"), QStringLiteral("Не удалось сохранить пароль"));
        return;
    }
    if (isUser)
        Utils::sendCommandToServer(passwordChangedRequest(m_id, Utils::passwordDigest(password)));
    accept();
}
