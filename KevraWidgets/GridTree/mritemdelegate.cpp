/*
 * Answers size hints with a row height that is measured once and then looked up. sizeHint maps any
 * cell to its row's column 0 for the cache key, and on a miss measures the visible columns, or the
 * joined width of a spanned row. Nothing here notices a changed text, font or column width, so the
 * owner must call resetSizeHintValues after such a change.
 */
#include "KevraWidgets/GridTree/mritemdelegate.h"

#include "KevraWidgets/GridTree/gridtreewidget.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QTreeView>

namespace {

// A top-level index gives 0, its child 1.
int ancestors(const QModelIndex& index)
{
    int count = 0;
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent())
        ++count;
    return count;
}

} // namespace

MRItemDelegate::MRItemDelegate(QTreeView* view)
    : QItemDelegate(view)
    , m_view(view)
{
}

// For this column the step replaces the view's own indentation, even in column 0. The default of
// -1 matches no column.
void MRItemDelegate::setIndentColumn(int column, int step)
{
    m_indentColumn = column;
    m_indentStep = step;
}

int MRItemDelegate::columnWidth(const QModelIndex& index) const
{
    return m_view->columnWidth(index.column());
}

int MRItemDelegate::textMargin() const
{
    return m_view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_view) + 1;
}

void MRItemDelegate::resetSizeHintValues()
{
    m_heights.clear();
}

// Bottom - top of the word-wrapped text laid out in the given width.
int MRItemDelegate::measure(const QModelIndex& index, int width, int indentation) const
{
    QFont font = m_view->font();
    const QVariant fontValue = index.data(Qt::FontRole);
    if (fontValue.isValid())
        font = fontValue.value<QFont>();
    // The margin counts on both sides: width 100, margin 3 and indentation 20 leave 74 pixels for
    // wrapping. The zero height does not limit the result, since the bounds may grow past it.
    const QRect rect(0, 0, width - 2 * textMargin() - indentation, 0);
    const QRect bounds = QFontMetrics(font).boundingRect(rect, Qt::TextWordWrap, index.data().toString());
    return bounds.bottom() - bounds.top();
}

QSize MRItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QSize base = QItemDelegate::sizeHint(option, index);
    if (!m_enabled)
        return base;
    const QModelIndex first = index.column() == 0 ? index : index.sibling(index.row(), 0);
    // For a QTreeWidget this is the item's address, which the cells of a row share.
    const quintptr key = first.internalId();
    const bool spanned = first.data(GridTreeWidget::SpanRole).toBool();
    // Zero stands for a row not measured yet. On a hit only the width still depends on the asked
    // column.
    const int cached = m_heights.value(key, 0);
    if (cached > 0)
        return QSize(base.width(), cached);

    const QAbstractItemModel* model = index.model();
    const QHeaderView* header = m_view->header();
    int textHeight = 0;
    if (!spanned) {
        bool measured = false;
        int kept = 0;
        const int columns = model->columnCount();
        for (int column = 0; column < columns; ++column) {
            if (m_view->isColumnHidden(column))
                continue;
            int indentation = 0;
            const QModelIndex cell = column == index.column() ? index : index.sibling(index.row(), column);
            if (column == 0)
                indentation = (ancestors(cell) + 1) * m_view->indentation();
            if (column == m_indentColumn)
                indentation = ancestors(cell) * m_indentStep;
            const int height = measure(cell, columnWidth(cell), indentation);
            // The flag lets the first cell count even when measure() returns -1, as it does for a
            // null rectangle.
            if (!measured || height > kept) {
                kept = height;
                measured = true;
            }
        }
        // Makes up for the inclusive bottom edge: a text 32 pixels high is measured as 31.
        textHeight = measured ? kept + 1 : 0;
    } else if (index.column() == 0) {
        int width = 0;
        for (int section = 0; section < header->count(); ++section) {
            if (!header->isSectionHidden(section))
                width += header->sectionSize(section);
        }
        textHeight = qMax(0, measure(index, width, (ancestors(index) + 1) * m_view->indentation()) + 1);
    }
    // With a vertical margin of 1, a text height of 32 gives a row of 32 + 1 + 1 = 34.
    const int height = textHeight + m_view->style()->pixelMetric(QStyle::PM_FocusFrameVMargin, nullptr, m_view) + 1;
    m_heights.insert(key, height);
    return QSize(base.width(), height);
}
