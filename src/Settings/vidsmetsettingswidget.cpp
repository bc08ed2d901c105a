/*
 * Fills a two-column table from the stored records and writes cell edits, new rows and removals
 * back one row at a time. A record's id and ord travel as hidden data on the row's name item, so a
 * row leads to its record without a search by name. An edit is saved by the table's itemChanged
 * signal, which changes made in code raise too, so the methods here that write items block the
 * table's signals first. When an add or an update fails, the table is filled again from the store.
 */
#include "Settings/vidsmetsettingswidget.h"

#include "Settings/Base/settingsboxes.h"
#include "estimates/vidsmetmgr.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

enum Column { NameColumn = 0, DurationColumn = 1 };

// Both roles are set on the name item alone; the duration item carries neither, so the id has to
// be read through NameColumn.
const int kIdRole = Qt::UserRole;
const int kOrdRole = Qt::UserRole + 1;

// What is not a whole number is stored as 0.
int durationOf(const QTableWidgetItem* item)
{
    // A missing item counts as 0 too, which lets saveRow run on a row whose duration cell is not
    // there yet.
    return item ? item->text().toInt() : 0;
}

} // namespace

VidSmetSettingsWidget::VidSmetSettingsWidget(QWidget* parent)
    : AbstractSettingsWidget(parent)
{
    auto* add = new QPushButton(QStringLiteral("Добавить"), this);
    add->setObjectName(QStringLiteral("add"));
    auto* remove = new QPushButton(QStringLiteral("Удалить"), this);
    remove->setObjectName(QStringLiteral("remove"));
    m_table = new QTableWidget(0, 2, this);
    m_table->setAccessibleName(QStringLiteral("Виды смет"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("Наименование"), QStringLiteral("Продолжительность")});
    m_table->horizontalHeader()->setSectionResizeMode(NameColumn, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(DurationColumn, QHeaderView::ResizeToContents);
    m_table->verticalHeader()->hide();
    // The hidden header still governs the row heights, so rows keep fitting their contents.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(m_table, 1);

    fillTable();
    connect(add, &QPushButton::clicked, this, &VidSmetSettingsWidget::slotAdd);
    connect(remove, &QPushButton::clicked, this, &VidSmetSettingsWidget::slotDelete);
    connect(m_table, &QTableWidget::itemChanged, this, &VidSmetSettingsWidget::slotItemChanged);
}

QString VidSmetSettingsWidget::description() const
{
    return QStringLiteral("Список возможных значений атрибута \"Вид сметы\" для документов СЭД. Данный атрибут "
                          "используется в отчетах по продолжительности проверки.");
}

QString VidSmetSettingsWidget::title() const
{
    return QStringLiteral("Вид сметы");
}

void VidSmetSettingsWidget::clearTable()
{
    // Dropping the rows deletes their items, so no item pointer may be used after this; the column
    // headers stay.
    m_table->setRowCount(0);
}

void VidSmetSettingsWidget::reload()
{
    fillTable();
}

// Filling stores nothing.
void VidSmetSettingsWidget::fillTable()
{
    // Without the blocker, setting the name item would reach saveRow while the duration cell is
    // still missing, and a stored duration of 14 would be overwritten with 0 until the second cell
    // arrived. The model is not blocked, so the view still redraws.
    const QSignalBlocker blocker(m_table);
    clearTable();
    for (const VidSmetInfo& kind : VidSmetMgr::getVidSmets()) {
        if (kind.is_deleted)
            continue;
        const int row = m_table->rowCount();
        m_table->insertRow(row);
        auto* name = new QTableWidgetItem(kind.name);
        name->setData(kIdRole, kind.id);
        name->setData(kOrdRole, kind.ord);
        m_table->setItem(row, NameColumn, name);
        m_table->setItem(row, DurationColumn, new QTableWidgetItem(QStringLiteral("%1").arg(kind.duration)));
    }
    if (m_table->rowCount() > 0)
        m_table->selectRow(0);
}

// The table goes back to what is stored, so it never shows a change that
// was not kept.
void VidSmetSettingsWidget::showStoreFailure()
{
    // Filled before the message opens, because its text says that the stored list is on view.
    fillTable();
    SettingsBoxes::showFailure(this, QStringLiteral("сохранить вид сметы: его больше нет в базе данных или база "
                                                    "данных недоступна. Показан сохраненный список"));
}

void VidSmetSettingsWidget::slotAdd()
{
    const int row = m_table->rowCount();
    {
        // Until saveNewRow sets the id, the new row reads as id 0, and a signal let through here
        // would ask the store to update record 0.
        const QSignalBlocker blocker(m_table);
        m_table->insertRow(row);
        m_table->setItem(row, NameColumn, new QTableWidgetItem(QStringLiteral("Новое значение")));
        m_table->setItem(row, DurationColumn, new QTableWidgetItem(QStringLiteral("%1").arg(0)));
    }
    saveNewRow(row);
}

void VidSmetSettingsWidget::saveNewRow(int row)
{
    VidSmetInfo kind;
    kind.name = m_table->item(row, NameColumn)->text();
    kind.duration = durationOf(m_table->item(row, DurationColumn));
    kind.is_deleted = false;
    VidSmetMgr::addVidSmet(kind);
    // The record goes in without an id, so one that is still 0 after the call means that nothing
    // was added.
    if (kind.id == 0) {
        showStoreFailure();
        // The refill has already dropped the new row, so the row number must not be used below.
        return;
    }
    // Setting data under any role raises itemChanged as well, which would save the row just added
    // a second time.
    const QSignalBlocker blocker(m_table);
    m_table->item(row, NameColumn)->setData(kIdRole, kind.id);
    m_table->item(row, NameColumn)->setData(kOrdRole, kind.ord);
}

void VidSmetSettingsWidget::slotDelete()
{
    const int row = m_table->currentRow();
    // No cell is current in an empty table, and currentRow is then -1.
    if (row < 0)
        return;
    // The id is read before removeRow, which deletes the item that holds it.
    VidSmetMgr::removeVidSmet(m_table->item(row, NameColumn)->data(kIdRole).toLongLong());
    m_table->removeRow(row);
}

void VidSmetSettingsWidget::slotItemChanged(QTableWidgetItem* item)
{
    if (item->column() == DurationColumn) {
        // Writes back the number that saveRow will store, so "abc" turns into "0" and "007" into
        // "7". Unblocked, this setText would enter the slot again and save the row twice.
        const QSignalBlocker blocker(m_table);
        item->setText(QStringLiteral("%1").arg(durationOf(item)));
    }
    saveRow(item->row());
}

void VidSmetSettingsWidget::saveRow(int row)
{
    const QTableWidgetItem* name = m_table->item(row, NameColumn);
    if (!name)
        return;
    VidSmetInfo kind;
    kind.id = name->data(kIdRole).toLongLong();
    kind.name = name->text();
    kind.duration = durationOf(m_table->item(row, DurationColumn));
    // Afterwards: the table is filled anew, and the item being changed must
    // outlive the signal that carries it.
    if (!VidSmetMgr::updateVidSmet(kind))
        QMetaObject::invokeMethod(this, &VidSmetSettingsWidget::showStoreFailure, Qt::QueuedConnection);
}
