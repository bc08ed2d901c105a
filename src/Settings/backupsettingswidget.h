#pragma once

#include "Settings/Base/abstractsettingswidget.h"

class QCheckBox;
class QLineEdit;
class QSpinBox;
class QTimeEdit;

// The daily backup's settings, a backup made at once, and the restore of a
// chosen archive under the program directory's lock, so never while a
// server of the directory runs. A save asks the running service to re-arm
// its backup timer.
class BackupSettingsWidget : public AbstractSettingsWidget
{
    Q_OBJECT

public:
    explicit BackupSettingsWidget(QWidget* parent = nullptr);

    QString title() const override;

signals:
    void signalRestored();

public slots:
    void slotBackupPathChanged();
    void slotSaveSettings();
    void slotDoBackupNow();
    void slotRestore();

private:
    QCheckBox* m_useTime = nullptr;
    QTimeEdit* m_time = nullptr;
    QSpinBox* m_days = nullptr;
    QLineEdit* m_path = nullptr;
};
