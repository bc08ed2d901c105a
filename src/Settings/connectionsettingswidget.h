#pragma once

#include "Settings/Base/abstractsettingswidget.h"

class QLineEdit;

// The service's three ports and the database server's address and port.
// The running service keeps the values it started with, so a save only
// tells the administrator to restart it.
class ConnectionSettingsWidget : public AbstractSettingsWidget
{
    Q_OBJECT

public:
    explicit ConnectionSettingsWidget(QWidget* parent = nullptr);

    QString description() const override;
    QString title() const override;

public slots:
    void slotSaveConnectionSettings();

private:
    QLineEdit* addPortField(const QString& label, int value);
    // Why the ports cannot be saved (one out of 1-65535, two of the
    // service's three alike); empty when they can.
    QString portProblem() const;

    QLineEdit* m_cmdPort = nullptr;
    QLineEdit* m_dataPort = nullptr;
    QLineEdit* m_soapPort = nullptr;
    QLineEdit* m_mySqlIp = nullptr;
    QLineEdit* m_mySqlPort = nullptr;
};
