#pragma once

#include "Settings/Base/abstractsettingswidget.h"

class QLineEdit;

// The folder that calendar-plan data are exported to; clients offer the
// export only while it is set.
class ExportDataCpWidget : public AbstractSettingsWidget
{
    Q_OBJECT

public:
    explicit ExportDataCpWidget(QWidget* parent = nullptr);

    QString description() const override;
    QString title() const override;

public slots:
    void slotExport();
    void slotPathChanged(const QString& path);

private:
    QLineEdit* m_path = nullptr;
};
