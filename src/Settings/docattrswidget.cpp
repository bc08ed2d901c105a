/*
 * Shows the document attributes as table rows and keeps the document code mask. The id in a row's
 * first cell is the key to its full record in m_attributes, so rows and map must change together.
 * Adding, editing and deleting go to DocAttributeMgr first and reach the table only on success; a
 * failure reloads it from the store. The mask names attributes by row number, so slotApplyMask()
 * also saves a second form that holds ids in their place.
 */
#include "Settings/docattrswidget.h"

#include "DocAttributeMgr/docattributemgr.h"
#include "DocMgr/docattributewrites.h"
#include "Settings/createeditattributedlg.h"
#include "Utils/Sql/sqlmgr.h"
#include "serversettings.h"
#include "zimpath.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

const int kActiveColumn = 0;
const int kNameColumn = 1;

// Start record for a new attribute, and the fallback when an id is not in m_attributes.
DocAttributeInfo activeEmptyAttribute()
{
    DocAttributeInfo attribute;
    attribute.is_active = true;
    return attribute;
}

} // namespace

DocAttrsWidget::DocAttrsWidget(QWidget* parent)
    : AbstractSettingsWidget(parent)
{
    m_table = new QTableWidget(0, 2, this);
    m_table->setHorizontalHeaderLabels({QString(), QStringLiteral("Название")});
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setAccessibleName(QStringLiteral("Атрибуты документов"));

    auto* add = new QPushButton(QStringLiteral("Добавить"), this);
    auto* remove = new QPushButton(QStringLiteral("Удалить"), this);
    auto* edit = new QPushButton(QStringLiteral("Редактировать"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addWidget(edit);
    buttons->addStretch(1);

    m_mask = new QLineEdit(ServerSettings::getDocumentCodeMask(), this);
    auto* maskLabel = new QLabel(QStringLiteral("Маска кода документа:"), this);
    maskLabel->setBuddy(m_mask);
    auto* apply = new QPushButton(QStringLiteral("Применить"), this);
    auto* maskRow = new QHBoxLayout;
    maskRow->addWidget(maskLabel);
    maskRow->addWidget(m_mask, 1);
    maskRow->addWidget(apply);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_table, 1);
    layout->addLayout(buttons);
    layout->addLayout(maskRow);

    connect(add, &QPushButton::clicked, this, &DocAttrsWidget::slotAddAttr);
    connect(remove, &QPushButton::clicked, this, &DocAttrsWidget::slotDelAttr);
    connect(edit, &QPushButton::clicked, this, &DocAttrsWidget::slotEditAttr);
    connect(apply, &QPushButton::clicked, this, &DocAttrsWidget::slotApplyMask);
    // By the time cellClicked arrives the click has already toggled the checkbox, so the slot
    // reads the new state.
    connect(m_table, &QTableWidget::cellClicked, this, &DocAttrsWidget::slotChangeAttribActive);

    reload();
}

QString DocAttrsWidget::title() const
{
    return QStringLiteral("Атрибуты документов");
}

QString DocAttrsWidget::description() const
{
    return QStringLiteral("В этой группе можно создать атрибуты для документов и указать их возможные значения.");
}

// What cannot be read leaves the table as it is.
void DocAttrsWidget::reload()
{
    SqlMgr connections;
    QSqlDatabase* db = connections.openDb(zimPath::getPath(zimPath::StorageDb), false);
    bool read = false;
    const QList<DocAttributeInfo> attributes = DocAttributeMgr::loadAttributes(db, &read);
    // read tells a failed load from an empty list: with no attributes stored the table is cleared,
    // after a failure it is not touched.
    if (!read)
        return;
    {
        const QSignalBlocker blocker(m_table);
        m_table->setRowCount(0);
    }
    m_attributes.clear();
    for (const DocAttributeInfo& attribute : attributes)
        appendRow(attribute);
    m_table->resizeColumnsToContents();
}

// Adds the table row and the map entry together; the id kept under Qt::UserRole is what rowId()
// reads back.
void DocAttrsWidget::appendRow(const DocAttributeInfo& attribute)
{
    const QSignalBlocker blocker(m_table);
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    auto* active = new QTableWidgetItem;
    active->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    active->setCheckState(attribute.is_active ? Qt::Checked : Qt::Unchecked);
    active->setData(Qt::UserRole, attribute.id);
    m_table->setItem(row, kActiveColumn, active);
    auto* name = new QTableWidgetItem(attribute.name);
    name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    m_table->setItem(row, kNameColumn, name);
    m_attributes.insert(attribute.id, attribute);
}

qint64 DocAttrsWidget::rowId(int row) const
{
    const QTableWidgetItem* item = m_table->item(row, kActiveColumn);
    return item ? item->data(Qt::UserRole).toLongLong() : 0;
}

// The store wrote nothing: the table goes back to what is stored, as far as
// it can be read.
void DocAttrsWidget::showStoreFailure()
{
    reload();
    QMessageBox::critical(this, QStringLiteral("Ошибка"), QStringLiteral("Не удалось сохранить атрибут документа."));
}

void DocAttrsWidget::slotAddAttr()
{
    DocAttributeInfo attribute = activeEmptyAttribute();
    CreateEditAttributeDlg dialog(true, attribute);
    if (dialog.exec() != QDialog::Accepted)
        return;
    attribute = dialog.getAttribute();
    if (!DocAttributeMgr::addAttribute(attribute)) {
        showStoreFailure();
        return;
    }
    appendRow(attribute);
}

void DocAttrsWidget::slotEditAttr()
{
    const int row = m_table->currentRow();
    if (row < 0)
        return;
    const qint64 id = rowId(row);
    // The dialog works on a copy, so cancelling leaves m_attributes as it was.
    CreateEditAttributeDlg dialog(false, m_attributes.value(id, activeEmptyAttribute()));
    if (dialog.exec() != QDialog::Accepted)
        return;
    DocAttributeInfo attribute = dialog.getAttribute();
    if (!DocAttributeMgr::editAttribute(attribute, true)) {
        showStoreFailure();
        return;
    }
    m_table->item(row, kNameColumn)->setText(attribute.name);
    m_attributes.insert(id, attribute);
}

void DocAttrsWidget::slotDelAttr()
{
    const int row = m_table->currentRow();
    if (row < 0)
        return;
    const qint64 id = rowId(row);
    bool remove = true;
    // Asks only when documents use the attribute; an unused one is removed without a question.
    if (DocAttributeMgr::isAttributeUsed(id)) {
        remove = QMessageBox::question(this, QStringLiteral("Удаление атрибута документа"),
                                       QStringLiteral("Данный атрибут используется в документах. Удаление "
                                                      "приведет к недоступности данного атрибута. Продолжить?"),
                                       QMessageBox::Yes | QMessageBox::No)
                 == QMessageBox::Yes;
    }
    if (remove) {
        if (DocAttributeMgr::removeAttribute(id)) {
            m_table->removeRow(row);
            m_attributes.remove(id);
        } else {
            showStoreFailure();
        }
    }
    // Rows below a deleted one move up, so the id form of the mask must be rebuilt. With ids 10,
    // 20, 30 and the first row deleted, <2> changes from 20 to 30.
    slotApplyMask();
}

void DocAttrsWidget::slotChangeAttribActive(int row, int column)
{
    if (column != kActiveColumn || row < 0)
        return;
    QTableWidgetItem* item = m_table->item(row, kActiveColumn);
    const qint64 id = rowId(row);
    DocAttributeInfo attribute = m_attributes.value(id, activeEmptyAttribute());
    attribute.is_active = item->checkState() == Qt::Checked;
    if (!DocAttributeMgr::editAttribute(attribute, false)) {
        // The box is reset here because the reload in showStoreFailure() leaves the table alone
        // when the store cannot be read. A successful reload deletes this item, so it must not be
        // used afterwards.
        const QSignalBlocker blocker(m_table);
        item->setCheckState(m_attributes.value(id).is_active ? Qt::Checked : Qt::Unchecked);
        showStoreFailure();
        return;
    }
    m_attributes.insert(id, attribute);
}

// Replaces row numbers in angle brackets, counted from 1, with the id of that row and copies the
// rest. With ids 10, 25, 31, the mask A-<2>/<9> becomes A-<25>/<9>: row 2 has id 25 and row 9 does
// not exist. The single pass does not look at inserted ids again, so an id that equals a row
// number is not replaced twice.
QString DocAttrsWidget::mapMask(const QString& mask, const QList<qint64>& rowIds)
{
    // <0> and <01> do not match and stay plain text.
    static const QRegularExpression token(QStringLiteral("<([1-9]\\d*)>"));
    QString mapped;
    int copied = 0;
    auto match = token.globalMatch(mask);
    while (match.hasNext()) {
        const QRegularExpressionMatch found = match.next();
        bool isNumber = false;
        const int row = found.captured(1).toInt(&isNumber);
        // Too large for int or beyond the table: copied stays where it is, so the token goes out
        // unchanged with the next piece of text.
        if (!isNumber || row < 1 || row > rowIds.size())
            continue;
        mapped += mask.midRef(copied, found.capturedStart() - copied);
        mapped += QStringLiteral("<%1>").arg(rowIds.at(row - 1));
        copied = found.capturedEnd();
    }
    mapped += mask.midRef(copied);
    return mapped;
}

// Saves the mask as typed, which the constructor shows again, and the id form beside it. rowIds
// follows the table order, so index 0 belongs to <1>.
void DocAttrsWidget::slotApplyMask()
{
    const QString mask = m_mask->text();
    ServerSettings::setDocumentCodeMask(mask);
    QList<qint64> rowIds;
    for (int row = 0; row < m_table->rowCount(); ++row)
        rowIds << rowId(row);
    ServerSettings::setDocumentCodeMaskMapped(mapMask(mask, rowIds));
}
