/*
 * Builds the dialog and its square grid, leaving the state of the cells to subclasses. The
 * constructor lays out the widgets, connects the buttons and calls buildGrid, which reads the
 * schema's statuses once and stores the two status ids in each cell off the diagonal. Subclasses
 * find a pair by those ids and not by its position, then call fitToGrid when the columns and rows
 * have their final sizes. The pure virtual fillTable cannot be called from this constructor, so
 * the subclass has to start the loading.
 */
#include "documentStatus/gui/abstractstatustable.h"

#include "documentStatus/statusmgr.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

QString cellToolTip(const StatusInfo& from, const StatusInfo& to)
{
    // Both names go into a single arg call, so a "%2" inside the first name is left as text and
    // not replaced by the second.
    return QStringLiteral("из статуса\n%1\nв статус\n%2").arg(from.name, to.name);
}

} // namespace

AbstractStatusTable::AbstractStatusTable(qint64 schemaId, QWidget* parent)
    : QDialog(parent)
    , m_table(new QTableWidget(this))
    , m_saveButton(new QPushButton(QStringLiteral("Сохранить"), this))
    , m_cancelButton(new QPushButton(QStringLiteral("Отменить"), this))
    , m_schemaId(schemaId)
{
    auto* buttons = new QHBoxLayout;
    // The stretch takes up the free width and pushes the buttons to the right edge.
    buttons->addStretch(10);
    buttons->addWidget(m_saveButton);
    buttons->addWidget(m_cancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_table, 10);
    layout->addLayout(buttons);

    // The new hints are added to the existing flags so the dialog keeps its other window
    // properties. Changing flags hides a widget that is already shown, which is harmless here in
    // the constructor.
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    resize(640, 480);
    // save is virtual, so the click reaches the subclass's version even though the connection is
    // made here.
    connect(m_saveButton, &QPushButton::clicked, this, &AbstractStatusTable::save);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    buildGrid();
}

void AbstractStatusTable::buildGrid()
{
    // Rows and columns both come from this one list, so index k means the same status on either
    // axis.
    const QList<StatusInfo> statuses = StatusMgr::getSchemaStatusesOnly(m_schemaId);
    const int count = statuses.size();
    m_table->setRowCount(count);
    m_table->setColumnCount(count);
    for (int k = 0; k < count; ++k) {
        // The number ties the axes together: the first status, say "New", gives the row caption
        // "New(1)" and the column caption "1", with the full caption as the column's tooltip to
        // keep columns narrow.
        const QString caption = QStringLiteral("%1(%2)").arg(statuses.at(k).name).arg(k + 1);
        m_table->setVerticalHeaderItem(k, new QTableWidgetItem(caption));
        auto* columnHeader = new QTableWidgetItem(QString::number(k + 1));
        columnHeader->setToolTip(caption);
        m_table->setHorizontalHeaderItem(k, columnHeader);
    }
    for (int row = 0; row < count; ++row) {
        const StatusInfo& from = statuses.at(row);
        for (int column = 0; column < count; ++column) {
            auto* cell = new QTableWidgetItem;
            if (row == column) {
                // A diagonal cell is not enabled and gets no ids, since it pairs a status with
                // itself.
                cell->setFlags(Qt::ItemIsSelectable);
            } else {
                const StatusInfo& to = statuses.at(column);
                // One inactive status on either side is enough to disable the cell, though it
                // still carries its ids.
                cell->setFlags(from.is_active && to.is_active ? Qt::ItemIsEnabled : Qt::NoItemFlags);
                cell->setData(IdInRole, from.id);
                cell->setData(IdOutRole, to.id);
                cell->setToolTip(cellToolTip(from, to));
            }
            m_table->setItem(row, column, cell);
        }
    }
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setAccessibleName(QStringLiteral("Переходы между статусами"));
}

// Call it after the cells are resized, because the header lengths it adds up are the sums of the
// column widths and row heights.
void AbstractStatusTable::fitToGrid()
{
    // Room for scroll bars too, should the screen be too small after all.
    const int frame = 2 * m_table->frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const QSize grid(m_table->verticalHeader()->sizeHint().width() + m_table->horizontalHeader()->length() + frame,
                     m_table->horizontalHeader()->sizeHint().height() + m_table->verticalHeader()->length() + frame);
    const QMargins margins = layout()->contentsMargins();
    QSize wanted(grid.width() + margins.left() + margins.right(),
                 grid.height() + layout()->spacing() + m_saveButton->sizeHint().height() + margins.top()
                     + margins.bottom());
    // Grows but does not shrink the window, then caps it at the screen: a wanted 900x400 over a
    // current 640x480 becomes 900x480, and on a screen with 800x600 available it ends as 800x480.
    wanted = wanted.expandedTo(size());
    if (const QScreen* shownOn = screen())
        wanted = wanted.boundedTo(shownOn->availableGeometry().size());
    resize(wanted);
}
