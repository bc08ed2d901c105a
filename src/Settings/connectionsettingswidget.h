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
    // The label of the first port field that is empty or 0; empty when
    // every port is given.
    QString missingPort() const;

    QLineEdit* m_cmdPort = nullptr;
    QLineEdit* m_dataPort = nullptr;
    QLineEdit* m_soapPort = nullptr;
    QLineEdit* m_mySqlIp = nullptr;
    QLineEdit* m_mySqlPort = nullptr;
};
