#pragma once

#include "Settings/Base/abstractsettingswidget.h"

class QCheckBox;

// How estimates are carried into the storage: without VAT endings, without
// the customer's resources, without the acts section.
class AddLocalSmetSettings : public AbstractSettingsWidget
{
    Q_OBJECT

public:
    explicit AddLocalSmetSettings(QWidget* parent = nullptr);

    QString description() const override;
    QString title() const override;

public slots:
    void slotSaveParamsSettings();
    void slotSaveWithoutRZ();
    void slotSaveWithoutActs();

private:
    // Writes the box's flag; on a refused write the box shows the stored one.
    void save(QCheckBox* box, bool (*setter)(bool), bool (*getter)());

    QCheckBox* m_withoutNds = nullptr;
    QCheckBox* m_withoutRZ = nullptr;
    QCheckBox* m_withoutActs = nullptr;
};
