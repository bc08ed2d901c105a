/*
 * Paints tree rows cell by cell inside a grid and renews row heights when columns or texts change.
 * setWatcherDelegate has to come before setMultiRowMode, since it installs the delegate and
 * creates the timer that the mode connects. In that mode a column resize restarts the timer, whose
 * timeout runs resizeRows, while an item change goes straight to resizeItem; both empty the
 * delegate's height cache before the view asks for sizes again. m_announcing marks the dataChanged
 * signals sent from here, so that resizeItem ignores the item changes they cause.
 */
#include "KevraWidgets/GridTree/gridtreewidget.h"

#include "KevraWidgets/GridTree/gridtreetooltipprovider.h"
#include "KevraWidgets/GridTree/mritemdelegate.h"

#include <QDebug>
#include <QHeaderView>
#include <QHelpEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QTimer>
#include <QToolTip>

GridTreeWidget::GridTreeWidget(QWidget* parent)
    : QTreeWidget(parent)
{
}

GridTreeWidget::~GridTreeWidget()
{
    // The tree owns its provider; the timer is a child object that Qt deletes.
    delete m_toolTips;
}

// Null installs a plain MRItemDelegate parented to this tree. The view takes no ownership of a
// delegate passed in, so it must outlive its use here. The timer is made once and survives later
// calls.
void GridTreeWidget::setWatcherDelegate(MRItemDelegate* delegate)
{
    if (!delegate)
        delegate = new MRItemDelegate(this);
    _watcherDelegate = delegate;
    setItemDelegate(delegate);
    if (!m_timer) {
        m_timer = new QTimer(this);
        m_timer->setSingleShot(true);
        m_timer->setInterval(m_interval);
    }
}

void GridTreeWidget::setMultiRowMode(bool on)
{
    if (!_watcherDelegate) {
        qCritical() << "_watcherDelegate == nullptr";
        return;
    }
    // Connects only on the change from off to on: a second call with true would otherwise run the
    // slots twice per signal.
    if (!m_multiRow && on) {
        m_connections << connect(header(), &QHeaderView::sectionResized, this, &GridTreeWidget::startMRTimer)
                      << connect(m_timer, &QTimer::timeout, this, &GridTreeWidget::resizeRows)
                      << connect(this, &QTreeWidget::itemChanged, this,
                                 [this](QTreeWidgetItem* item, int) { resizeItem(item); });
        m_multiRow = true;
    } else if (m_multiRow && !on) {
        m_timer->stop();
        for (const QMetaObject::Connection& connection : qAsConst(m_connections))
            disconnect(connection);
        m_connections.clear();
        m_multiRow = false;
    }
    setUniformRowHeights(false);
    setTextElideMode(on ? Qt::ElideNone : Qt::ElideMiddle);
    setWordWrap(on);
    _watcherDelegate->resetSizeHintValues();
    _watcherDelegate->setEnabled(on);
    QAbstractItemModel* itemModel = model();
    // The cache is empty and the enabled flag set by now, so the sizes the view asks for in answer
    // belong to the new mode. The range spans the top-level rows; an empty model has no valid
    // corner indexes.
    const QScopedValueRollback<bool> guard(m_announcing, true);
    if (itemModel->rowCount() > 0 && itemModel->columnCount() > 0)
        emit itemModel->dataChanged(itemModel->index(0, 0),
                                    itemModel->index(itemModel->rowCount() - 1, itemModel->columnCount() - 1));
}

void GridTreeWidget::setGridVisible(bool visible)
{
    m_grid = visible;
    // A hidden tree needs no refresh: drawRow reads the flag at the next paint.
    if (isVisible()) {
        hide();
        show();
    }
}

bool GridTreeWidget::isGridVisible() const
{
    return m_grid;
}

void GridTreeWidget::setSingleLineRows()
{
    setUniformRowHeights(true);
    setTextElideMode(Qt::ElideMiddle);
    setWordWrap(false);
}

void GridTreeWidget::setMRTimerInterval(int ms)
{
    // Zero and negative values fall back to 500, so -5 gives 500 and 200 stays 200. The value is
    // kept for a timer created later.
    m_interval = ms <= 0 ? 500 : ms;
    if (m_timer)
        m_timer->setInterval(m_interval);
}

void GridTreeWidget::setToolTipProvider(GridTreeToolTipProvider* provider)
{
    QToolTip::hideText();
    // Takes ownership. Setting the current provider again must not delete it; null returns
    // tooltips to QTreeWidget.
    if (provider != m_toolTips)
        delete m_toolTips;
    m_toolTips = provider;
}

void GridTreeWidget::startMRTimer()
{
    if (!m_timer)
        return;
    // Restarting pushes the timeout back: with 500 ms, resizes at 0, 100 and 200 ms lead to one
    // layout at about 700 ms.
    m_timer->stop();
    m_timer->start();
}

void GridTreeWidget::resizeRows()
{
    if (!_watcherDelegate)
        return;
    // Must precede the layout, which would otherwise be given the cached heights.
    _watcherDelegate->resetSizeHintValues();
    doItemsLayout();
}

void GridTreeWidget::resizeItem(QTreeWidgetItem* item)
{
    if (!_watcherDelegate || !item || m_announcing)
        return;
    // Drops the heights of the other rows too; they are measured again when next asked for.
    _watcherDelegate->resetSizeHintValues();
    const QModelIndex first = indexFromItem(item, 0);
    const QModelIndex last = indexFromItem(item, qMax(0, columnCount() - 1));
    // The tree reports the announcement as an item change of its own, which
    // would bring us back here.
    const QScopedValueRollback<bool> guard(m_announcing, true);
    emit model()->dataChanged(first, last);
}

bool GridTreeWidget::viewportEvent(QEvent* event)
{
    if (m_toolTips && event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        // Over empty space the index is invalid and the item null, so the provider gets column -1.
        const QModelIndex index = indexAt(help->pos());
        QTreeWidgetItem* item = itemAt(help->pos());
        QToolTip::hideText();
        const QString text = m_toolTips->toolTip(item, index.isValid() ? index.column() : -1);
        // The tip disappears once the mouse leaves the item's rectangle. Empty text shows nothing,
        // and the event still counts as handled.
        if (!text.isEmpty())
            QToolTip::showText(help->globalPos(), text, this, item ? visualItemRect(item) : QRect());
        return true;
    }
    return QTreeWidget::viewportEvent(event);
}

// Width of the strip that drawRow fills to the left of a cell. Zero means no strip; subclasses
// override this.
int GridTreeWidget::fillMarkerWidth(const QRect&, int, const QModelIndex&) const
{
    return 0;
}

void GridTreeWidget::drawCellGrid(QPainter* painter, const QModelIndex& index, const QModelIndex& parent, int x, int y,
                                  int width, int height) const
{
    const QPen saved = painter->pen();
    // This is the view's own span flag, not SpanRole. Column 0 draws one frame widened by the
    // other columns, which draw none.
    if (index.isValid() && isFirstColumnSpanned(index.row(), parent)) {
        if (index.column() != 0) {
            painter->setPen(saved);
            return;
        }
        for (int column = 1; column < header()->count(); ++column)
            width += columnWidth(column);
    }
    // A one-pixel outline reaches one pixel past the rectangle: x 10 and width 100 put the right
    // line at 110, where the next cell starts, so neighbours share a line.
    painter->setPen(QPen(Qt::gray));
    painter->drawRect(QRect(QPoint(x, y), QPoint(x + width - 1, y + height - 1)));
    painter->setPen(saved);
}

// The toolkit's row painting, simplified to what this kit's users show, with
// the span role, the marker widening, the fill strips and the cell grid.
void GridTreeWidget::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!m_grid) {
        QTreeWidget::drawRow(painter, option, index);
        return;
    }
    const QModelIndex first = index.sibling(index.row(), 0);
    const QModelIndex parent = index.parent();
    const bool spanned = first.data(SpanRole).toBool();
    const bool marked = index.data(MarkerRole).toString().trimmed() == QLatin1String("6666");
    const QHeaderView* head = header();
    const int treeColumn = head->logicalIndex(0);
    const bool selected = selectionModel() && selectionModel()->isSelected(index);
    // Compares row and parent but not column, so the focus state applies across the current row.
    const bool current = currentIndex().row() == index.row() && currentIndex().parent() == parent;

    QList<int> columns;
    for (int visual = 0; visual < head->count(); ++visual) {
        const int logical = head->logicalIndex(visual);
        if (!head->isSectionHidden(logical))
            columns << logical;
    }
    // Right edge of the last section in viewport coordinates, which already include horizontal
    // scrolling.
    const int rowEnd = head->sectionViewportPosition(head->logicalIndex(head->count() - 1))
                       + head->sectionSize(head->logicalIndex(head->count() - 1));

    for (int position = 0; position < columns.size(); ++position) {
        const int column = columns.at(position);
        if (spanned && column != 0)
            continue;
        const QModelIndex cell = index.sibling(index.row(), column);
        QStyleOptionViewItem opt = option;
        opt.state &= ~QStyle::State_MouseOver;
        const bool enabled = cell.flags() & Qt::ItemIsEnabled;
        if (!enabled)
            opt.state &= ~QStyle::State_Enabled;
        opt.palette.setCurrentColorGroup(enabled ? (hasFocus() ? QPalette::Active : QPalette::Inactive)
                                                 : QPalette::Disabled);
        if (selected)
            opt.state |= QStyle::State_Selected;
        else
            opt.state &= ~QStyle::State_Selected;
        if (current && hasFocus())
            opt.state |= QStyle::State_HasFocus;
        else
            opt.state &= ~QStyle::State_HasFocus;

        int left = head->sectionViewportPosition(column);
        int width = head->sectionSize(column);
        // With unscrolled columns of 100, 80 and 60, the single cell gets 240 - 0 = 240 pixels.
        if (spanned)
            width = rowEnd - left;
        bool stop = false;
        if (column != 0) {
            // Position counts visible columns in screen order, so 2 is the third one. It takes the
            // widget's width and ends the row, as later cells would paint over it.
            if (marked && position == 2) {
                width = this->width() - 1;
                stop = true;
            } else {
                const QRect cellRect(left, option.rect.top(), width, option.rect.height());
                // The strip lies over the end of the preceding cell, already painted: left 100 and
                // strip 5 cover x 95 to 99.
                const int strip = fillMarkerWidth(cellRect, column, index);
                if (strip != 0) {
                    QColor colour = Qt::white;
                    if (selected)
                        colour = opt.palette.color(enabled ? QPalette::Active : QPalette::Disabled,
                                                   hasFocus() ? QPalette::Highlight : QPalette::Window);
                    painter->fillRect(QRect(left - strip, option.rect.top(), strip, option.rect.height()), colour);
                }
            }
        }
        QRect rect(left, option.rect.top(), width, option.rect.height());
        if (column == treeColumn) {
            // Two ancestors, a decorated root and an indentation of 20 give (2 + 1) * 20 = 60
            // pixels for the branches, capped at the cell's width so they cannot spill into the
            // next column.
            const int branch = (qMax(0, [&] {
                int depth = 0;
                for (QModelIndex p = parent; p.isValid(); p = p.parent())
                    ++depth;
                return depth;
            }()) + (rootIsDecorated() ? 1 : 0)) * indentation();
            const QRect branchRect(left, rect.top(), qMin(branch, width), rect.height());
            QStyleOptionViewItem panel = opt;
            panel.rect = branchRect;
            style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &panel, painter, this);
            drawBranches(painter, branchRect, index);
            rect.setLeft(left + qMin(branch, width));
        }
        // The delegate gets only the area right of the branches, while the grid below uses the
        // full cell and comes last so that no background covers it.
        opt.rect = rect;
        style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &opt, painter, this);
        itemDelegate(cell)->paint(painter, opt, cell);
        drawCellGrid(painter, cell, parent, left, option.rect.top(), width, option.rect.height());
        if (stop)
            break;
    }
}
