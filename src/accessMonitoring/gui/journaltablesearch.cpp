// The search of the journal page's table.
#include "accessMonitoring/accessmonitoringmgr.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QPalette>
#include <QSet>
#include <QTableWidget>

namespace {

// Sets the text role for all three groups, so the colour holds with or without focus; other roles
// are kept.
void setTextColour(QLineEdit* field, const QColor& colour)
{
    QPalette palette = field->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Text, colour);
    field->setPalette(palette);
}

// The item must not be null. Moving the current item can select by itself, so the selection is
// cleared afterwards and the one cell selected last.
void makeCurrent(QTableWidget* table, QTableWidgetItem* item)
{
    table->setCurrentItem(item);
    table->clearSelection();
    item->setSelected(true);
}

} // namespace

void AccessMonitoringMgr::findInTable(QTableWidget* table, QLineEdit* field)
{
    if (!table || !field)
        return;
    table->reset();
    table->horizontalHeader()->reset();
    table->verticalHeader()->reset();
    const QString text = field->text();

    QList<QTableWidgetItem*> found;
    // Ends each column's loop, because findNext wraps round. With hits in rows 2 and 5 it returns
    // 2, 5, then 2 again, which is already collected.
    QSet<QTableWidgetItem*> collected;
    for (int column = 0; column < table->columnCount(); ++column) {
        QTableWidgetItem* item = findNext(table, text, false, column);
        while (item && !collected.contains(item)) {
            collected.insert(item);
            found << item;
            // findNext continues below the table's current item, so without this step the search
            // would not move on.
            table->setCurrentItem(item);
            item = findNext(table, text, true, column);
        }
    }

    // Tested before found.isEmpty(): an empty field finds nothing either, but must not turn red.
    if (text.isEmpty()) {
        setTextColour(field, Qt::black);
        if (table->rowCount() > 0 && table->item(0, 0))
            makeCurrent(table, table->item(0, 0));
    } else if (found.isEmpty()) {
        setTextColour(field, Qt::red);
    } else {
        setTextColour(field, Qt::black);
        // Hits are gathered column by column, so this is the top hit of the leftmost column having
        // one, not necessarily the topmost row.
        makeCurrent(table, found.first());
    }

    // One hit in any column keeps the whole row; the set absorbs rows hit in several columns.
    QSet<int> shownRows;
    for (QTableWidgetItem* item : found)
        shownRows.insert(item->row());
    for (int row = 0; row < table->rowCount(); ++row)
        table->setRowHidden(row, !text.isEmpty() && !shownRows.contains(row));
}

QTableWidgetItem* AccessMonitoringMgr::findNext(QTableWidget* table, const QString& text, bool fromCurrent,
                                                int column)
{
    if (table->rowCount() == 0)
        return nullptr;
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Without words every cell would pass the test in findRowFrom.
    if (words.isEmpty())
        return nullptr;
    int start = 0;
    // With no current item the search starts at row 0.
    if (fromCurrent && table->currentItem())
        start = table->currentItem()->row() + 1;
    QTableWidgetItem* item = findRowFrom(table, start, words, column);
    // Wraps to the top; the pass includes the current row, so a sole hit is found again.
    if (!item && fromCurrent)
        item = findRowFrom(table, 0, words, column);
    return item;
}

// A missing cell holds no text and matches nothing.
QTableWidgetItem* AccessMonitoringMgr::findRowFrom(QTableWidget* table, int startRow, const QStringList& words,
                                                   int column)
{
    // A start past the last row skips the loop and gives null, which lets findNext wrap.
    for (int row = qMax(0, startRow); row < table->rowCount(); ++row) {
        QTableWidgetItem* item = table->item(row, column);
        if (!item)
            continue;
        const QString text = item->text();
        bool all = true;
        for (const QString& word : words) {
            // Words may stand in any order and inside longer words, but all within this one cell.
            if (!text.contains(word, Qt::CaseInsensitive)) {
                all = false;
                break;
            }
        }
        if (all)
            return item;
    }
    return nullptr;
}
