#pragma once

#include "Settings/Base/abstractsettingswidget.h"

class QTableWidget;
class QTableWidgetItem;

// The estimate kinds (table vid_smets) as a table of name and duration. Each
// change in the table is stored at once through VidSmetMgr; the running
// service keeps the kinds it loaded until its estimate-kinds cache reloads.
// Kinds marked deleted are neither shown nor touched.
class VidSmetSettingsWidget : public AbstractSettingsWidget
{
    Q_OBJECT

public:
    explicit VidSmetSettingsWidget(QWidget* parent = nullptr);

    QString description() const override;
    QString title() const override;

public slots:
    // Shows what is stored now (after a restore, say).
    void reload();
    void slotAdd();
    void slotDelete();
    void slotItemChanged(QTableWidgetItem* item);

private:
    void fillTable();
    void clearTable();
    void saveNewRow(int row);
    void saveRow(int row);
    void showStoreFailure();

    QTableWidget* m_table = nullptr;
};
