#pragma once

#include "Settings/Base/abstractsettingswidget.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;
class QTimeEdit;

// The service's outgoing mail: server, account, authentication, security,
// the digest interval and the daily check reminders; and a test letter sent
// by this process with the values on the page, saved or not. A save asks
// the running service to restart its mail scheduler.
class SMTPSettingsWidget : public AbstractSettingsWidget
{
    Q_OBJECT

public:
    explicit SMTPSettingsWidget(QWidget* parent = nullptr);

    QString title() const override;

public slots:
    void slotEnableCheckingMailChanged();
    void slotSaveMailSettings();
    void slotTestMail();
    void slotTestMailResponse(int result, const QString& lastResponse);
    void slotBrowse();

private:
    QLineEdit* m_host = nullptr;
    QSpinBox* m_port = nullptr;
    QLineEdit* m_login = nullptr;
    QLineEdit* m_address = nullptr;
    QLineEdit* m_password = nullptr;
    QComboBox* m_authMode = nullptr;
    QComboBox* m_secureMode = nullptr;
    QSpinBox* m_minutes = nullptr;
    QCheckBox* m_checkNotif = nullptr;
    QTimeEdit* m_checkNotifTime = nullptr;
    QLineEdit* m_testAddress = nullptr;
    QLineEdit* m_attachment = nullptr;
};
