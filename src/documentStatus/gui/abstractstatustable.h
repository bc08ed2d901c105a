#pragma once

#include <QDialog>
#include <QtGlobal>

class QPushButton;
class QTableWidget;

// A dialog that shows the statuses of one schema as a square grid: the cell
// in row R and column C stands for the pair (status R, status C), the
// statuses taken without groups in ord order. Subclasses load the cells'
// state and store it.
class AbstractStatusTable : public QDialog
{
    Q_OBJECT

public:
    // What a cell off the diagonal carries.
    enum CellRole {
        IdInRole = Qt::UserRole,      // the row's status
        IdOutRole = Qt::UserRole + 1, // the column's status
        FlagsRole = Qt::UserRole + 2, // subclass data about the pair
    };

    explicit AbstractStatusTable(qint64 schemaId, QWidget* parent = nullptr);

    // Loads the cells' state.
    virtual void fillTable() = 0;

public slots:
    // Stores the cells' state.
    virtual void save() = 0;

protected:
    qint64 schemaId() const { return m_schemaId; }
    // Widens the window, up to the screen, so that the whole grid shows
    // once its cells are sized: captions of long status names would
    // otherwise push most columns out of sight.
    void fitToGrid();

    QTableWidget* m_table;
    QPushButton* m_saveButton;
    QPushButton* m_cancelButton;

private:
    void buildGrid();

    const qint64 m_schemaId;
};
