#pragma once

#include <QString>

class QTreeWidgetItem;

// Supplies the tooltip of a cell of a GridTreeWidget; the item is null when
// no item lies under the mouse.
class GridTreeToolTipProvider
{
public:
    virtual QString toolTip(QTreeWidgetItem* item, int column) = 0;
    virtual ~GridTreeToolTipProvider() = default;
};
