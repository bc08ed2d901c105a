/*
 * Edits the mail settings and sends a test letter with them. The form is filled from
 * ServerSettings once, when it is built. Apply writes the values one after another and, when all
 * are stored, sends the service a ReinitMail command. The test letter takes its connection data
 * straight from the fields, so values can be tried before they are applied; a modal dialog waits
 * while SmtpSender works, and slotTestMailResponse turns the final status into a message.
 */
#include "Settings/smtpsettingswidget.h"

#include "Notifications/Letters/mailletters.h"
#include "Settings/Base/settingsboxes.h"
#include "Settings/unclosingprogressdlg.h"
#include "serversettings.h"
#include "service/qtservicecontroller.h"
#include "service/servicecontrolcodes.h"
#include "smtp/mail.h"
#include "smtp/smtpsender.h"
#include "texts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <memory>

namespace {

// The spin box holds its value within these bounds: a stored 5 shows as 10, and Apply then writes
// 10.
const int kMinMinutes = 10;
const int kMaxMinutes = 99;
const QString kTestTitle = QStringLiteral("Отправление тестового письма");

void selectByData(QComboBox* box, int value)
{
    // findData gives -1 for a value that no item holds; the box then shows no choice, and
    // chosenData reads 0 from the invalid data.
    box->setCurrentIndex(box->findData(value));
}

int chosenData(const QComboBox* box)
{
    return box->currentData().toInt();
}

QLabel* captionFor(const QString& text, QWidget* field, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // The buddy link lets assistive tools name the field by its caption, so the field has to be
    // created first.
    label->setBuddy(field);
    return label;
}

} // namespace

SMTPSettingsWidget::SMTPSettingsWidget(QWidget* parent)
    : AbstractSettingsWidget(parent)
{
    auto* sending = new QGroupBox(QStringLiteral("Параметры отправки"), this);
    auto* grid = new QGridLayout(sending);
    m_host = new QLineEdit(sending);
    m_port = new QSpinBox(sending);
    m_port->setRange(1, 2147483647);
    m_login = new QLineEdit(sending);
    m_address = new QLineEdit(sending);
    m_password = new QLineEdit(sending);
    m_password->setEchoMode(QLineEdit::Password);
    m_authMode = new QComboBox(sending);
    // The items carry the sender's own mode numbers as ints. Filling and saving go by this data,
    // so the order and wording of the items can change without touching stored settings.
    m_authMode->addItem(QStringLiteral("Без аутентификации"), int(SmtpSender::AuthNone));
    m_authMode->addItem(QStringLiteral("Незашифрованный пароль"), int(SmtpSender::AuthPlain));
    m_authMode->addItem(QStringLiteral("Защищенный пароль"), int(SmtpSender::AuthProtected));
    m_authMode->addItem(QStringLiteral("NTLM"), int(SmtpSender::AuthNtlm));
    m_secureMode = new QComboBox(sending);
    m_secureMode->addItem(QStringLiteral("Без защиты"), int(SmtpSender::SecureNone));
    m_secureMode->addItem(QStringLiteral("SSL"), int(SmtpSender::SecureSsl));
    m_minutes = new QSpinBox(sending);
    m_minutes->setRange(kMinMinutes, kMaxMinutes);
    m_checkNotif = new QCheckBox(QStringLiteral("Отправлять уведомления о проверке в: "), sending);
    m_checkNotifTime = new QTimeEdit(sending);
    m_checkNotifTime->setDisplayFormat(QStringLiteral("hh:mm"));
    // No label stands before the time field, so the check box's text names it for assistive tools.
    m_checkNotifTime->setAccessibleName(m_checkNotif->text());

    const QList<QPair<QString, QWidget*>> rows{
        {QStringLiteral("Сервер:"), m_host},
        {QStringLiteral("Порт:"), m_port},
        {QStringLiteral("Логин:"), m_login},
        {QStringLiteral("Адрес:"), m_address},
        {QStringLiteral("Пароль:"), m_password},
        {QStringLiteral("Метод аутентификации:"), m_authMode},
        {QStringLiteral("Тип защиты:"), m_secureMode}};
    // The seven entries take rows 0 to 6, which puts the sending interval in row 7, the check box
    // with its time in row 8 and the button in row 9. An entry added to the list moves these down
    // by itself.
    int row = 0;
    for (const auto& entry : rows) {
        grid->addWidget(captionFor(entry.first, entry.second, sending), row, 0);
        grid->addWidget(entry.second, row, 1);
        ++row;
    }
    auto* minutesRow = new QHBoxLayout;
    minutesRow->addWidget(m_minutes);
    minutesRow->addWidget(new QLabel(QStringLiteral("мин."), sending));
    minutesRow->addStretch();
    grid->addWidget(captionFor(QStringLiteral("Отправлять письма каждые:"), m_minutes, sending), row, 0);
    grid->addLayout(minutesRow, row++, 1);
    auto* checkRow = new QHBoxLayout;
    checkRow->addWidget(m_checkNotif);
    checkRow->addWidget(m_checkNotifTime);
    checkRow->addStretch();
    grid->addLayout(checkRow, row++, 0, 1, 2);
    auto* apply = new QPushButton(QStringLiteral("Применить"), sending);
    grid->addWidget(apply, row, 0, 1, 2, Qt::AlignRight);

    auto* test = new QGroupBox(QStringLiteral("Тестовое письмо"), this);
    auto* testGrid = new QGridLayout(test);
    m_testAddress = new QLineEdit(test);
    m_attachment = new QLineEdit(test);
    auto* browse = new QPushButton(QStringLiteral("Обзор..."), test);
    auto* send = new QPushButton(QStringLiteral("Отправить"), test);
    testGrid->addWidget(captionFor(QStringLiteral("Адрес:"), m_testAddress, test), 0, 0);
    testGrid->addWidget(m_testAddress, 0, 1, 1, 2);
    testGrid->addWidget(captionFor(QStringLiteral("Вложение:"), m_attachment, test), 1, 0);
    testGrid->addWidget(m_attachment, 1, 1);
    testGrid->addWidget(browse, 1, 2);
    testGrid->addWidget(send, 2, 0, 1, 3, Qt::AlignRight);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(sending);
    layout->addWidget(test);
    layout->addStretch();

    connect(apply, &QPushButton::clicked, this, &SMTPSettingsWidget::slotSaveMailSettings);
    connect(send, &QPushButton::clicked, this, &SMTPSettingsWidget::slotTestMail);
    connect(browse, &QPushButton::clicked, this, &SMTPSettingsWidget::slotBrowse);
    connect(m_checkNotif, &QCheckBox::stateChanged, this, &SMTPSettingsWidget::slotEnableCheckingMailChanged);

    m_host->setText(ServerSettings::getHost());
    m_port->setValue(ServerSettings::getPort());
    m_login->setText(ServerSettings::getLogin());
    m_address->setText(ServerSettings::getAddress());
    m_password->setText(ServerSettings::getPass());
    selectByData(m_authMode, ServerSettings::getSmtpAuthMode());
    selectByData(m_secureMode, ServerSettings::getSmtpSecureMode());
    m_minutes->setValue(ServerSettings::getMCount());
    m_checkNotif->setChecked(ServerSettings::getEnableCheckNotif());
    m_checkNotifTime->setTime(ServerSettings::getCheckNotifTime());
    m_testAddress->setText(ServerSettings::getTestMail());
    // setChecked(false) on a box that is already clear emits no stateChanged, and without this
    // call the time field would stay enabled.
    slotEnableCheckingMailChanged();
}

QString SMTPSettingsWidget::title() const
{
    return QStringLiteral("Настройки отправки писем");
}

void SMTPSettingsWidget::slotEnableCheckingMailChanged()
{
    m_checkNotifTime->setEnabled(m_checkNotif->isChecked());
}

void SMTPSettingsWidget::slotSaveMailSettings()
{
    // Each setter runs only if the one before it succeeded. After a refusal the earlier values
    // stay stored, the form keeps what was typed and the service is not told. The test address is
    // saved along with the rest, the attachment path is not.
    const bool saved = ServerSettings::setHost(m_host->text()) && ServerSettings::setPort(m_port->value())
                       && ServerSettings::setLogin(m_login->text())
                       && ServerSettings::setAddress(m_address->text())
                       && ServerSettings::setPass(m_password->text())
                       && ServerSettings::setMCount(m_minutes->value())
                       && ServerSettings::setTestMail(m_testAddress->text())
                       && ServerSettings::setEnableCheckNotif(m_checkNotif->isChecked())
                       && ServerSettings::setCheckNotifTime(m_checkNotifTime->time())
                       && ServerSettings::setSmtpAuthMode(chosenData(m_authMode))
                       && ServerSettings::setSmtpSecureMode(chosenData(m_secureMode));
    if (!saved) {
        SettingsBoxes::showSaveFailure(this);
        return;
    }
    // Sent last, so that a service rereading its mail settings on this command finds the complete
    // set.
    QtServiceController(g_serviceName).sendCommand(ServiceControlCode::ReinitMail);
}

void SMTPSettingsWidget::slotTestMail()
{
    mail letter;
    letter.clear();
    MailUtils::fillTestMail(letter);
    letter.recipients << m_testAddress->text().trimmed();
    const QFileInfo attachment(m_attachment->text().trimmed());
    // Only an existing file is attached; with an empty path or a folder the letter goes without
    // one. Path and name are added together to keep the two lists in step: "C:/docs/act.pdf" gives
    // that path and the name "act.pdf".
    if (!m_attachment->text().trimmed().isEmpty() && attachment.isFile()) {
        letter.attachments << attachment.absoluteFilePath();
        letter.attachmentNames << attachment.fileName();
    }

    // Declared before the sender and so destroyed after it: the dialog that receives
    // signalFinished outlives the object that emits it.
    UnclosingProgressDlg progress(this);
    progress.setLabelText(QStringLiteral("Пожалуйста, подождите.\nИдет отправление письма"));
    progress.setWindowTitle(kTestTitle);

    // The pointer deletes the sender when the slot ends. A QObject deleted this way leaves its
    // parent's list of children, so the page does not delete it again.
    auto sender = std::make_unique<SmtpSender>(this);
    sender->senderAddress = m_address->text();
    sender->host = m_host->text();
    sender->login = m_login->text();
    sender->password = m_password->text();
    sender->port = m_port->value();
    sender->authMode = chosenData(m_authMode);
    sender->secureMode = chosenData(m_secureMode);
    // Queued: the sender tells from its pool thread, and the dialog must be
    // running before it can be ended.
    connect(sender.get(), &SmtpSender::signalFinished, &progress, &QDialog::accept, Qt::QueuedConnection);
    sender->send(letter, false);
    // exec runs an event loop of its own, in which the queued accept arrives. The status and the
    // response are read only after it returns, when the sender has reported its end.
    progress.exec();
    slotTestMailResponse(sender->status, sender->lastResponse);
}

void SMTPSettingsWidget::slotTestMailResponse(int result, const QString& lastResponse)
{
    QString text;
    switch (result) {
    case SmtpSender::StatusSent: text = QStringLiteral("Письмо успешно отправлено."); break;
    case SmtpSender::StatusAuthModeNotSupported:
        text = QStringLiteral("Выбранный тип аутентификации не поддерживается!");
        break;
    case SmtpSender::StatusCancelled: text = QStringLiteral("Отправка почты отменена."); break;
    // The server's last response is shown for this status alone; the other texts are fixed.
    case SmtpSender::StatusError: text = QStringLiteral("Ошибка отправки письма:\n%1").arg(lastResponse); break;
    default:
        // Statuses without a case of their own come here; those from 1 to 6 end the slot with no
        // box.
        if (result >= 1 && result <= 6)
            return;
        break;
    }
    if (result == SmtpSender::StatusSent)
        QMessageBox::information(this, kTestTitle, text, QMessageBox::Ok);
    else
        QMessageBox::warning(this, kTestTitle, text, QMessageBox::Ok);
}

void SMTPSettingsWidget::slotBrowse()
{
    const QString path = QFileDialog::getOpenFileName(this);
    // A cancelled dialog gives an empty path, and the attachment chosen before stays.
    if (!path.isEmpty())
        m_attachment->setText(path);
}
