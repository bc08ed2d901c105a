#pragma once

#include "KevraWidgets/GridTree/gridtreewidget.h"
#include "KevraWidgets/GridTree/mritemdelegate.h"
#include "documentStatus/statusinfo.h"

#include <QHash>

#include <array>

// The editable tree of one status schema: groups at the top with their
// statuses below, statuses without a group at the top too. Every change is
// written to the storage database at once; a write the store refuses puts
// the row back as it was stored.
class StatusesTree : public GridTreeWidget
{
    Q_OBJECT

public:
    enum Column {
        ActiveColumn = 0,
        NameColumn,
        PeriodColumn,
        ReceiverColumn,
        RemindColumn,
        AbilitiesColumn,
        ChangerColumn,
        ColumnCount
    };
    // Column 0 keeps the row's id, ord and type; columns 3, 5 and 6 keep
    // their stored value under IdRole.
    static const int IdRole = Qt::UserRole;
    static const int OrdRole = Qt::UserRole + 1;
    static const int TypeRole = Qt::UserRole + 2;

    explicit StatusesTree(QWidget* parent = nullptr);
    ~StatusesTree() override;

    // Adds the schema's rows; the caller clears the tree first and calls
    // resizeRows afterwards.
    void fillFromSchema(qint64 schemaId);
    qint64 schemaId() const { return m_schemaId; }
    QTreeWidgetItem* makeItem(const StatusInfo& status) const;

    static QString receiverText(int receiver);
    static QString changerText(int changer);
    static bool isGroup(const QTreeWidgetItem* item);
    static bool isEditableStatus(const QTreeWidgetItem* item);

    using QTreeWidget::itemFromIndex;

protected:
    bool viewportEvent(QEvent* event) override;

public slots:
    void slotItemChanged(QTreeWidgetItem* item, int column);
    void slotDoubleClicked(QTreeWidgetItem* item, int column);
    void slotCreateStatus();
    void slotCreateGroup();
    void slotDelete();

private:
    StatusInfo rowInfo(const QTreeWidgetItem* item) const;
    void showStored(QTreeWidgetItem* item, const StatusInfo& status);
    void addCreated(const StatusInfo& status, QTreeWidgetItem* group);
    void forget(QTreeWidgetItem* item);
    void fitValueColumns(int room);

    qint64 m_schemaId = 0;
    // What each shown row holds in the store, by id: where a write fails
    // the row goes back to it.
    QHash<qint64, StatusInfo> m_stored;
    // Each column's width with its caption words and values whole, and the
    // least that keeps its caption words whole.
    std::array<int, ColumnCount> m_widths{};
    std::array<int, ColumnCount> m_leastWidths{};
};

// The tree's measuring delegate, with the cell editors of active statuses
// (and of group names).
class StatusDelegate : public MRItemDelegate
{
    Q_OBJECT

public:
    explicit StatusDelegate(StatusesTree* tree);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

private:
    StatusesTree* m_tree;
};
