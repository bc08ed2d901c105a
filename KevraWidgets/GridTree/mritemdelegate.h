#pragma once

#include <QHash>
#include <QItemDelegate>

class QTreeView;

// Measures each row as high as its word-wrapped text in the tallest visible
// column and caches the height per row, so the view's per-column questions
// and later layout passes cost a lookup.
class MRItemDelegate : public QItemDelegate
{
    Q_OBJECT

public:
    explicit MRItemDelegate(QTreeView* view);

    // The column whose text is indented by step pixels per ancestor level.
    void setIndentColumn(int column, int step);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    virtual int columnWidth(const QModelIndex& index) const;
    virtual int textMargin() const;

    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    // Rows measured since the cache was last emptied (for the widget's users
    // that want to see the debounce at work).
    int cachedRows() const { return m_heights.size(); }

public slots:
    void resetSizeHintValues();

protected:
    QTreeView* view() const { return m_view; }

private:
    int measure(const QModelIndex& index, int width, int indentation) const;

    QTreeView* m_view;
    mutable QHash<quintptr, int> m_heights;
    bool m_enabled = false;
    int m_indentColumn = -1;
    int m_indentStep = 0;
};
