#pragma once

#include "Settings/Base/abstractsettingswidget.h"

class QCheckBox;

// Whether a check past its deadline is blocked for the checker, for the
// responsible user, or both.
class BlockingSettingsWidget : public AbstractSettingsWidget
{
    Q_OBJECT

public:
    explicit BlockingSettingsWidget(QWidget* parent = nullptr);

    QString description() const override;
    QString title() const override;

public slots:
    void slotSaveEnabledBlockingSettings();

private:
    void showStored();

    QCheckBox* m_checker = nullptr;
    QCheckBox* m_responsible = nullptr;
};
