/*
 * Lets the user edit which status changes a schema allows, keeping the whole edit in the table
 * cells until it is saved. fillTable turns stored relations into check marks and flag values, the
 * context menu rewrites the flags of one cell, and save collects the checked cells into a new list
 * for StatusMgr. Colours are derived from a cell's flags and check mark by colorize, which runs on
 * each item change once the constructor has connected it.
 */
#include "documentStatus/gui/statusrelationtable.h"

#include "documentStatus/statusmgr.h"

#include <QCursor>
#include <QHash>
#include <QMenu>
#include <QMessageBox>
#include <QPair>
#include <QTableWidget>

namespace {

struct FlagAction
{
    quint32 bit;
    const char* label;
};

// The relation flags in the order of the menu.
const FlagAction kFlagActions[] = {
    {0x1, "ПП"},
    {StatusRelationInfo::Undo, "Отмена"},
    {0x4, "Сброс проверяющего"},
    {0x8, "Сброс ответственного"},
};

// Separates real pairs from the diagonal, since fillTable gives this flag only to cells off it.
bool isCheckable(const QTableWidgetItem* item)
{
    return item->flags() & Qt::ItemIsUserCheckable;
}

// The order of the tests matters: the diagonal is neither checkable nor enabled and must be caught
// first to be dark red. A pair with an inactive status is light grey even if it is checked.
QColor colourOf(const QTableWidgetItem* item)
{
    if (!isCheckable(item))
        return Qt::darkRed;
    if (!(item->flags() & Qt::ItemIsEnabled))
        return Qt::lightGray;
    return item->checkState() == Qt::Checked ? Qt::darkGreen : Qt::white;
}

} // namespace

StatusRelationTable::StatusRelationTable(qint64 schemaId, QWidget* parent)
    : AbstractStatusTable(schemaId, parent)
{
    // Filled before the signal is connected, so the first load does not trigger colorize for each
    // property set. In this constructor the call resolves to this class's own fillTable.
    fillTable();
    connect(m_table, &QTableWidget::itemChanged, this, &StatusRelationTable::colorize);
    setWindowTitle(QStringLiteral("Карта переходов"));
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_table, &QWidget::customContextMenuRequested, this, &StatusRelationTable::slotContextMenu);
}

void StatusRelationTable::fillTable()
{
    // Keyed by the ordered pair, so 3 to 5 and 5 to 3 are separate transitions. If a pair came
    // twice, the later flags would replace the earlier ones.
    QHash<QPair<qint64, qint64>, quint32> stored;
    for (const StatusRelationInfo& relation : StatusMgr::getStatusRelations(schemaId()))
        stored.insert(qMakePair(relation.id_in, relation.id_out), relation.flags);

    for (int row = 0; row < m_table->rowCount(); ++row) {
        for (int column = 0; column < m_table->columnCount(); ++column) {
            QTableWidgetItem* cell = m_table->item(row, column);
            if (row != column) {
                // Added to the flags set by buildGrid, so a pair with an inactive status stays
                // disabled: its mark cannot be clicked, but a stored one is still shown and saved
                // again.
                cell->setFlags(cell->flags() | Qt::ItemIsUserCheckable);
                const auto pair = qMakePair(cell->data(IdInRole).toLongLong(), cell->data(IdOutRole).toLongLong());
                const auto it = stored.constFind(pair);
                cell->setCheckState(it != stored.cend() ? Qt::Checked : Qt::Unchecked);
                cell->setData(FlagsRole, it != stored.cend() ? it.value() : 0u);
            }
            colorize(cell);
        }
    }
    m_table->resizeColumnsToContents();
    m_table->resizeRowsToContents();
    fitToGrid();
}

// Setting the background itself raises itemChanged and so calls this slot again; on that second
// pass the brush is already equal, which ends the recursion.
void StatusRelationTable::colorize(QTableWidgetItem* item)
{
    const QBrush brush(colourOf(item));
    // Setting the same brush again would signal a change for nothing.
    if (item->background() != brush)
        item->setBackground(brush);
}

void StatusRelationTable::slotContextMenu(const QPoint& pos)
{
    QTableWidgetItem* cell = m_table->itemAt(pos);
    if (!cell || !isCheckable(cell))
        return;
    const quint32 flags = cell->data(FlagsRole).toUInt();
    QMenu menu(this);
    for (const FlagAction& flag : kFlagActions) {
        QAction* action = menu.addAction(QString::fromUtf8(flag.label));
        action->setCheckable(true);
        action->setChecked(flags & flag.bit);
        action->setData(flag.bit);
    }
    // Blocks until the menu closes. A click toggles one entry and closes it, while dismissing the
    // menu leaves the ticks as they were set above.
    menu.exec(QCursor::pos());

    // The flags are rebuilt from the ticks: with 0x1 and 0x4 set, ticking 0x8 gives 0xD. The
    // cell's check mark is not touched, so flags chosen for an unchecked cell are not saved.
    quint32 chosen = 0;
    for (const QAction* action : menu.actions()) {
        if (action->isChecked())
            chosen |= action->data().toUInt();
    }
    cell->setData(FlagsRole, chosen);
}

void StatusRelationTable::save()
{
    QList<StatusRelationInfo> relations;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        for (int column = 0; column < m_table->columnCount(); ++column) {
            const QTableWidgetItem* cell = m_table->item(row, column);
            // Also skips the diagonal, whose cells have no check state and therefore read as
            // unchecked.
            if (cell->checkState() != Qt::Checked)
                continue;
            StatusRelationInfo relation;
            relation.id_in = cell->data(IdInRole).toLongLong();
            relation.id_out = cell->data(IdOutRole).toLongLong();
            relation.flags = cell->data(FlagsRole).toUInt();
            relation.id_schema = schemaId();
            relations << relation;
        }
    }
    // The schema id is passed beside the list because an empty list, with every cell unchecked,
    // would not say which schema it concerns.
    if (!StatusMgr::saveStatusRelations(relations, schemaId())) {
        QMessageBox::critical(this, windowTitle(),
                              QStringLiteral("Не удалось сохранить переходы схемы: база данных не изменена. "
                                             "Подробности записаны в журнал."));
        return;
    }
    accept();
}
