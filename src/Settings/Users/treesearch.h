#pragma once

#include <QStringList>

class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

// The search field above a user tree: finds every item whose text holds all
// the typed words, hides what neither matches nor leads to a match, turns
// the field's text red when nothing matches and selects the first match.
class TreeSearch
{
public:
    // Does nothing when the tree or the field is missing.
    static void search(QTreeWidget* tree, QLineEdit* field, int column, bool allLevels, bool skipSecondLevel);

    TreeSearch(QTreeWidget* tree, int column, bool allLevels, bool skipSecondLevel);

    // The next match after the current item (wrapping round once), or from
    // the top; none for a text without words.
    QTreeWidgetItem* findNext(const QString& text, bool fromCurrent) const;
    // The first match in the item's subtree, pre-order, after the pending
    // start item when there is one; hidden subtrees are skipped.
    QTreeWidgetItem* searchFrom(QTreeWidgetItem* item, const QStringList& words,
                                QTreeWidgetItem** pendingStart) const;
    bool isSearchable(const QTreeWidgetItem* item) const;
    bool isBelowTopLevels(const QTreeWidgetItem* item) const;

private:
    QTreeWidget* m_tree;
    int m_column;
    bool m_allLevels;
    bool m_skipSecondLevel;
};
