#pragma once

#include "Settings/Base/abstractsettingswidget.h"

class QCheckBox;

// Whether folders carry the acts section; the service reads it at start.
class FolderAttributesWidget : public AbstractSettingsWidget
{
    Q_OBJECT

public:
    explicit FolderAttributesWidget(QWidget* parent = nullptr);

    QString description() const override;
    QString title() const override;

public slots:
    void slotSaveShowActs();

private:
    QCheckBox* m_showActs = nullptr;
};
