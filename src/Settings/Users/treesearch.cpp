/*
 * Filters a tree by the words typed into a field. The search first undoes the previous filtering,
 * then calls findNext repeatedly, making each match the current item so that the next call resumes
 * behind it. The tree's current item is therefore the state that drives the loop. The collected
 * matches then decide the field's colour, which items are hidden and which one ends up selected.
 */
#include "Settings/Users/treesearch.h"

#include <QLineEdit>
#include <QPalette>
#include <QTreeWidget>
#include <QSet>
#include <QTreeWidgetItemIterator>

namespace {

// Only the single blank separates words; a tab is part of a word.
QStringList wordsOf(const QString& text)
{
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

void setTextColour(QLineEdit* field, const QColor& colour)
{
    QPalette palette = field->palette();
    // All three groups are set, so the colour also holds when the window is inactive or the field
    // is disabled.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Text, colour);
    field->setPalette(palette);
}

} // namespace

TreeSearch::TreeSearch(QTreeWidget* tree, int column, bool allLevels, bool skipSecondLevel)
    : m_tree(tree)
    , m_column(column)
    , m_allLevels(allLevels)
    , m_skipSecondLevel(skipSecondLevel)
{
}

bool TreeSearch::isBelowTopLevels(const QTreeWidgetItem* item) const
{
    const QTreeWidgetItem* parent = item->parent();
    // Counting top-level items as depth 0, items from depth 1 down qualify, or from depth 2 down
    // when the second level is skipped.
    if (!parent)
        return false;
    if (m_skipSecondLevel && !parent->parent())
        return false;
    return true;
}

bool TreeSearch::isSearchable(const QTreeWidgetItem* item) const
{
    return m_allLevels || isBelowTopLevels(item);
}

QTreeWidgetItem* TreeSearch::searchFrom(QTreeWidgetItem* item, const QStringList& words,
                                        QTreeWidgetItem** pendingStart) const
{
    // While a start item is pending, items are walked through without being tested. Reaching it
    // clears the caller's pointer, which the whole recursion shares, so testing begins with the
    // item after it.
    if (pendingStart && *pendingStart) {
        if (item == *pendingStart)
            *pendingStart = nullptr;
    } else if (item != m_tree->invisibleRootItem() && isSearchable(item)) {
        const QString text = item->text(m_column);
        bool all = true;
        // Words match as parts of the text, in any order and ignoring case: "an iv" finds "Ivan".
        for (const QString& word : words) {
            if (!text.contains(word, Qt::CaseInsensitive)) {
                all = false;
                break;
            }
        }
        if (all)
            return item;
    }
    for (int i = 0; i < item->childCount(); ++i) {
        QTreeWidgetItem* child = item->child(i);
        if (child->isHidden())
            continue;
        if (QTreeWidgetItem* found = searchFrom(child, words, pendingStart))
            return found;
    }
    return nullptr;
}

QTreeWidgetItem* TreeSearch::findNext(const QString& text, bool fromCurrent) const
{
    const QStringList words = wordsOf(text);
    if (words.isEmpty())
        return nullptr;
    QTreeWidgetItem* root = m_tree->invisibleRootItem();
    QTreeWidgetItem* start = fromCurrent ? m_tree->currentItem() : nullptr;
    QTreeWidgetItem* found = searchFrom(root, words, start ? &start : nullptr);
    // The second pass starts at the top and also tests the current item, so a sole match is
    // returned again. The loop in search relies on this to notice that it has come round.
    if (!found && fromCurrent)
        found = searchFrom(root, words, nullptr);
    return found == root ? nullptr : found;
}

void TreeSearch::search(QTreeWidget* tree, QLineEdit* field, int column, bool allLevels, bool skipSecondLevel)
{
    if (!tree || !field)
        return;
    // The previous search's hiding goes first, or it would hide matches.
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        (*it)->setHidden(false);
        (*it)->setExpanded(false);
    }
    tree->setCurrentItem(nullptr);
    tree->clearSelection();

    const TreeSearch searcher(tree, column, allLevels, skipSecondLevel);
    const QString text = field->text();
    QList<QTreeWidgetItem*> matches;
    QTreeWidgetItem* item = searcher.findNext(text, false);
    // With matches A and B the calls return A, B and then A again, which ends the loop.
    while (item && !matches.contains(item)) {
        matches << item;
        tree->setCurrentItem(item);
        item = searcher.findNext(text, true);
    }

    if (!text.isEmpty()) {
        setTextColour(field, matches.isEmpty() ? QColor(Qt::red) : QColor(Qt::black));
    } else {
        setTextColour(field, Qt::black);
        if (tree->topLevelItemCount() > 0) {
            tree->setCurrentItem(tree->topLevelItem(0));
            tree->topLevelItem(0)->setSelected(true);
        }
    }

    QSet<QTreeWidgetItem*> kept(matches.begin(), matches.end());
    for (QTreeWidgetItem* match : matches) {
        QTreeWidgetItem* parent = match->parent();
        // A match stays visible only if the items above it do, so its parent and grandparent are
        // kept as well.
        for (int level = 0; parent && level < 2; ++level, parent = parent->parent()) {
            kept.insert(parent);
        }
    }

    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        QTreeWidgetItem* walked = *it;
        // When groups are not searched, items with children stay visible, whether or not a match
        // lies below them.
        if (!allLevels && walked->childCount() > 0)
            continue;
        walked->setHidden(!text.isEmpty() && !kept.contains(walked));
    }

    if (!matches.isEmpty()) {
        QTreeWidgetItem* first = matches.first();
        // The loop left the last match current, so the first is set again. Scrolling to it also
        // opens its collapsed parents.
        tree->setCurrentItem(first);
        first->setSelected(true);
        tree->scrollToItem(first);
    }
}
