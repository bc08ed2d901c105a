#pragma once

#include "Settings/Base/abstractsettingswidget.h"

class QPlainTextEdit;
class QRadioButton;

// Which file types clients may upload: any, only the listed ones, or all
// but the listed ones. Written on "Сохранить".
class EnabledFiletypesSettingsWidget : public AbstractSettingsWidget
{
    Q_OBJECT

public:
    explicit EnabledFiletypesSettingsWidget(QWidget* parent = nullptr);

    QString description() const override;
    QString title() const override;

public slots:
    void slotModeChanged();
    void slotSaveEnabledFiletypesListSettings();

private:
    int chosenMode() const;
    void showStored();

    QRadioButton* m_any = nullptr;
    QRadioButton* m_white = nullptr;
    QRadioButton* m_black = nullptr;
    QPlainTextEdit* m_types = nullptr;
};
