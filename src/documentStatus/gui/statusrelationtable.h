#pragma once

#include "documentStatus/gui/abstractstatustable.h"

class QPoint;
class QTableWidgetItem;

// The transition map "Карта переходов" of one status schema: a checked cell
// is an allowed transition from the row's status to the column's, its menu
// sets the transition's flags, and saving replaces every transition of the
// schema. Transitions the grid cannot show (to or from a group, another
// schema's status, a status to itself) are dropped by the save.
class StatusRelationTable : public AbstractStatusTable
{
    Q_OBJECT

public:
    explicit StatusRelationTable(qint64 schemaId, QWidget* parent = nullptr);

    void fillTable() override;

public slots:
    // Keeps the dialog open, with an error shown, when the store refuses.
    void save() override;
    void colorize(QTableWidgetItem* item);
    void slotContextMenu(const QPoint& pos);
};
