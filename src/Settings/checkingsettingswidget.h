#pragma once

#include "Settings/Base/abstractsettingswidget.h"

class QCheckBox;

// Which objects can go through a check: folders, documents or both.
class CheckingSettingsWidget : public AbstractSettingsWidget
{
    Q_OBJECT

public:
    explicit CheckingSettingsWidget(QWidget* parent = nullptr);

    QString description() const override;
    QString title() const override;

public slots:
    void slotSaveCheckSettings();

private:
    QCheckBox* m_folders = nullptr;
    QCheckBox* m_documents = nullptr;
};
