#pragma once

#include <QMetaObject>
#include <QTreeWidget>

class GridTreeToolTipProvider;
class MRItemDelegate;
class QTimer;

// A tree that can draw a grid around every cell and, with an MRItemDelegate
// installed and multi-row mode on, grow each row to its word-wrapped text.
// Column resizes are re-measured once, shortly after the last one.
class GridTreeWidget : public QTreeWidget
{
    Q_OBJECT

public:
    // Read from a row's column-0 index: the row is one cell across all columns.
    static const int SpanRole = 777;
    // Read from a row's index: "6666" widens the row's third visible column.
    static const int MarkerRole = 32;

    explicit GridTreeWidget(QWidget* parent = nullptr);
    ~GridTreeWidget() override;

    void setWatcherDelegate(MRItemDelegate* delegate);
    MRItemDelegate* watcherDelegate() const { return _watcherDelegate; }
    void setMultiRowMode(bool on);
    bool isMultiRowMode() const { return m_multiRow; }
    void setGridVisible(bool visible);
    bool isGridVisible() const;
    void setSingleLineRows();
    void setMRTimerInterval(int ms);
    int mrTimerInterval() const { return m_interval; }
    QTimer* mrTimer() const { return m_timer; }
    void setToolTipProvider(GridTreeToolTipProvider* provider);

    using QTreeWidget::indexFromItem;

public slots:
    void startMRTimer();
    void resizeItem(QTreeWidgetItem* item);
    void resizeRows();

protected:
    bool viewportEvent(QEvent* event) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    virtual void drawCellGrid(QPainter* painter, const QModelIndex& index, const QModelIndex& parent, int x, int y,
                              int width, int height) const;
    virtual int fillMarkerWidth(const QRect& cell, int column, const QModelIndex& row) const;

private:
    GridTreeToolTipProvider* m_toolTips = nullptr;
    bool m_grid = false;
    MRItemDelegate* _watcherDelegate = nullptr;
    QTimer* m_timer = nullptr;
    bool m_multiRow = false;
    int m_interval = 500;
    bool m_announcing = false;
    QList<QMetaObject::Connection> m_connections;
};
