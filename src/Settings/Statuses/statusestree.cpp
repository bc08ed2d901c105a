/*
 * Shows one status schema as a tree of editable rows and writes each edit to the storage as it is
 * made. fillFromSchema turns the records into items and keeps a copy of each in m_stored. An edit
 * in a cell editor, a check box or the abilities dialog ends in itemChanged; slotItemChanged then
 * rebuilds the record from the row, compares it with the copy, and either saves it or puts the row
 * back. Code that changes several roles of a shown row blocks the tree's signals meanwhile, so a
 * half-changed row is not saved.
 */
#include "Settings/Statuses/statusestree.h"

#include "KevraWidgets/GridTree/gridtreetooltipprovider.h"
#include "Settings/Base/settingsboxes.h"
#include "Settings/Statuses/dialogability.h"
#include "documentStatus/statusmgr.h"
#include "logging.h"

#include <QComboBox>
#include <QEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>

namespace {

// Upper limit of both day editors. A spin box clamps what it is given, so a larger stored count
// opens as 999999.
const int kMaxDays = 999999;
const int kIndentation = 10;
// A status name reads on a few lines at this width.
const int kNameWidth = 120;
// "За какое кол-во дней необходимо выполнить" takes four at its width.
const int kCaptionLines = 4;
const int kHeaderPadding = 8;

QString daysText(int days)
{
    return QString::number(days);
}

// The receiver texts in the order of their values; a combo box's position
// is the value.
QStringList receiverTexts()
{
    // Value 0 has an empty text, so a status without a receiver shows a blank cell. A text put in
    // between would shift the meaning of the values already stored; new ones belong at the end.
    return {QString(), QObject::tr("Ответственный"), QObject::tr("Проверяющий")};
}

QStringList changerTexts()
{
    // Position is value here too, but 0 has a word of its own, so a blank changer cell means a
    // value outside the list.
    return {QObject::tr("Любой"), QObject::tr("Ответственный"), QObject::tr("Проверяющий")};
}

QString textAt(const QStringList& texts, int value)
{
    // QStringList::at must not get an index out of range. With three texts, -1 and 3 both give an
    // empty cell.
    return value >= 0 && value < texts.size() ? texts.at(value) : QString();
}

// Compares only what a row lets the user edit. The id, ord, type and schema are left out, and for
// a group everything but the name, because a group's other cells hold no values.
bool sameEditable(const StatusInfo& a, const StatusInfo& b, bool group)
{
    if (a.name != b.name)
        return false;
    return group
           || (a.period == b.period && a.receiver == b.receiver && a.remind_day_count == b.remind_day_count
               && a.is_active == b.is_active && a.abilities == b.abilities && a.changer == b.changer);
}

// A name or value cut short by its column shows whole under the mouse.
class CellTextToolTips : public GridTreeToolTipProvider
{
public:
    QString toolTip(QTreeWidgetItem* item, int column) override
    {
        return item && column >= 0 ? item->text(column) : QString();
    }
};

} // namespace

// The order of the width steps matters. The loop over the captions sets both arrays to the same
// width, then the cell values may raise m_widths alone. So m_leastWidths never exceeds m_widths,
// and the spare that fitValueColumns takes from their difference is never negative.
StatusesTree::StatusesTree(QWidget* parent)
    : GridTreeWidget(parent)
{
    setColumnCount(ColumnCount);
    setHeaderLabels({QString(), tr("Статус"), tr("За какое кол-во дней\nнеобходимо выполнить"), tr("Кому"),
                     tr("За какое кол-во дней\nприходят напоминания"), tr("Права"), tr("Доступность")});
    // The captions wrap between their words, so a column is as narrow as its
    // longest caption word or value allows.
    header()->setDefaultAlignment(Qt::AlignCenter | Qt::Alignment(Qt::TextWordWrap));
    // The height is fixed for the wrapped captions in advance: with a line spacing of 16 pixels it
    // is 4 * 16 + 8 = 72.
    header()->setMinimumHeight(kCaptionLines * header()->fontMetrics().lineSpacing() + kHeaderPadding);
    setIndentation(kIndentation);
    // Qt's styles pad an item's text by the focus frame margin plus one pixel on either side.
    // Without this allowance a column as wide as its bare text would still cut it.
    const int cellMargin = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1);
    const int captionMargin = 2 * style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, this);
    // Laid out as painted: fractions of a pixel round up.
    const auto widest = [](const QStringList& texts, const QFontMetrics& metrics) {
        int width = 0;
        for (const QString& text : texts)
            width = qMax(width, metrics.boundingRect(QRect(), Qt::AlignLeft, text).width());
        return width;
    };
    for (int column = NameColumn; column < ColumnCount; ++column) {
        // Splits at the line breaks inside the captions as well as at spaces: "За какое кол-во
        // дней\nнеобходимо выполнить" gives six words, and the widest of them is the least width
        // of the column.
        const QStringList words =
            headerItem()->text(column).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        m_leastWidths[column] = widest(words, header()->fontMetrics()) + captionMargin;
        m_widths[column] = m_leastWidths[column];
    }
    // The check box of a status sits right of the branch lines of its group.
    m_widths[ActiveColumn] = m_leastWidths[ActiveColumn] =
        2 * kIndentation + style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this) + cellMargin;
    m_widths[ReceiverColumn] = qMax(m_widths[ReceiverColumn], widest(receiverTexts(), fontMetrics()) + cellMargin);
    m_widths[ChangerColumn] = qMax(m_widths[ChangerColumn], widest(changerTexts(), fontMetrics()) + cellMargin);
    // Measured with all eight bits of the abilities byte set, and line by line, since the cell
    // shows the text over several lines.
    m_widths[AbilitiesColumn] = qMax(m_widths[AbilitiesColumn],
                                     widest(StatusMgr::abilitiesText(0xff).split(QLatin1Char('\n')), fontMetrics())
                                         + cellMargin);
    for (int column = 0; column < ColumnCount; ++column)
        setColumnWidth(column, m_widths[column]);
    // The names carry the content and take what the other columns leave.
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(NameColumn, QHeaderView::Stretch);
    setAccessibleName(tr("Статусы"));
    setGridVisible(true);
    setWatcherDelegate(new StatusDelegate(this));
    setMultiRowMode(true);
    setToolTipProvider(new CellTextToolTips);
    connect(this, &QTreeWidget::itemChanged, this, &StatusesTree::slotItemChanged);
    connect(this, &QTreeWidget::itemDoubleClicked, this, &StatusesTree::slotDoubleClicked);
}

StatusesTree::~StatusesTree() = default;

// The receiver and changer columns are fitted before the base class handles the resize, so the
// layout it does next already finds their new widths.
bool StatusesTree::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::Resize)
        fitValueColumns(viewport()->width());
    return GridTreeWidget::viewportEvent(event);
}

// Where the room is too narrow for the names to keep their few lines, the
// receiver and changer columns give up width down to their captions: their
// values are one of three words, told apart by their first letters and
// whole in the tooltip, while a cut name would be lost.
void StatusesTree::fitValueColumns(int room)
{
    int others = 0;
    for (int column : {ActiveColumn, PeriodColumn, RemindColumn, AbilitiesColumn})
        others += columnWidth(column);
    // The shortage in pixels. The name column stretches, so its present width says nothing and its
    // wanted kNameWidth is counted instead. Zero or less means that both columns keep their full
    // width.
    const int missing = others + kNameWidth + m_widths[ReceiverColumn] + m_widths[ChangerColumn] - room;
    // Starts from the full widths, not from the present ones, so columns narrowed earlier grow
    // back when the window is widened.
    int receiver = m_widths[ReceiverColumn];
    int changer = m_widths[ChangerColumn];
    if (missing > 0) {
        // Half each; what one cannot give the other gives.
        const int receiverSpare = receiver - m_leastWidths[ReceiverColumn];
        const int changerSpare = changer - m_leastWidths[ChangerColumn];
        // With 40 missing, a receiver spare of 10 and a changer spare of 40, half would be 20, the
        // receiver can give only 10, so the changer gives 30 and the receiver the remaining 10. An
        // odd pixel falls to the receiver. If the shortage exceeds both spares, both columns end
        // at their least width and the names get less than kNameWidth.
        const int changerGives = qMin(changerSpare, missing - qMin(receiverSpare, (missing + 1) / 2));
        receiver -= qMin(receiverSpare, missing - changerGives);
        changer -= changerGives;
    }
    setColumnWidth(ReceiverColumn, receiver);
    setColumnWidth(ChangerColumn, changer);
}

QString StatusesTree::receiverText(int receiver)
{
    return textAt(receiverTexts(), receiver);
}

QString StatusesTree::changerText(int changer)
{
    return textAt(changerTexts(), changer);
}

bool StatusesTree::isGroup(const QTreeWidgetItem* item)
{
    return item && item->data(ActiveColumn, TypeRole).toInt() == StatusInfo::TypeGroup;
}

// A status whose box is not checked is locked: its cells get no editor until it is checked again.
// A group or a null item gives false.
bool StatusesTree::isEditableStatus(const QTreeWidgetItem* item)
{
    return item && item->data(ActiveColumn, TypeRole).toInt() == StatusInfo::TypeStatus
           && item->checkState(ActiveColumn) == Qt::Checked;
}

// Reads the whole schema in one call and builds the items outside the tree. Each record enters
// m_stored before its item is shown, so a change reported while the rows are laid out finds its
// copy and is not taken for an edit.
void StatusesTree::fillFromSchema(qint64 schemaId)
{
    m_schemaId = schemaId;
    // The copies are dropped only with an empty tree. Rows still shown need theirs to undo a
    // refused write.
    if (topLevelItemCount() == 0)
        m_stored.clear();
    const QMultiMap<qint64, StatusInfo> byGroup = StatusMgr::getSchemaStatusesByGroup(schemaId);
    // The values of one key in map order: ascending ord.
    const auto entriesOf = [&byGroup](qint64 groupId) {
        QList<StatusInfo> entries;
        // Equal keys lie side by side in a QMultiMap, so the loop starts at the first entry of the
        // group and stops at the first other key. A group without members gives an empty list.
        for (auto it = byGroup.constFind(groupId); it != byGroup.cend() && it.key() == groupId; ++it)
            entries << it.value();
        return entries;
    };
    QList<QTreeWidgetItem*> top;
    // Key -1 holds the rows without a group: the groups themselves and the ungrouped statuses.
    // Only one level below them is read, so the tree is two levels deep.
    for (const StatusInfo& entry : entriesOf(-1)) {
        QTreeWidgetItem* item = makeItem(entry);
        m_stored.insert(entry.id, entry);
        for (const StatusInfo& member : entriesOf(entry.id)) {
            item->addChild(makeItem(member));
            m_stored.insert(member.id, member);
        }
        top << item;
    }
    addTopLevelItems(top);
    expandAll();
}

// The item belongs to no tree yet, so filling it raises no itemChanged. The caller owns it and
// must add it to the tree or delete it, as showStored does.
QTreeWidgetItem* StatusesTree::makeItem(const StatusInfo& status) const
{
    auto* item = new QTreeWidgetItem;
    item->setData(ActiveColumn, IdRole, status.id);
    item->setData(ActiveColumn, OrdRole, status.ord);
    item->setData(ActiveColumn, TypeRole, int(status.type));
    item->setText(NameColumn, status.name);
    // A group gets no check state and no value texts. rowInfo therefore reads zeros and an
    // unchecked box for it, which is why only its name may be saved.
    if (status.type == StatusInfo::TypeGroup) {
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled);
        return item;
    }
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    item->setCheckState(ActiveColumn, status.is_active ? Qt::Checked : Qt::Unchecked);
    item->setText(PeriodColumn, daysText(status.period));
    item->setText(ReceiverColumn, receiverText(status.receiver));
    // The number is kept beside the text because rowInfo reads the number back. A value without a
    // text, such as receiver 3, shows blank and still survives an edit of another cell.
    item->setData(ReceiverColumn, IdRole, int(status.receiver));
    item->setText(RemindColumn, daysText(status.remind_day_count));
    item->setText(AbilitiesColumn, StatusMgr::abilitiesText(status.abilities));
    item->setData(AbilitiesColumn, IdRole, int(status.abilities));
    item->setText(ChangerColumn, changerText(status.changer));
    item->setData(ChangerColumn, IdRole, int(status.changer));
    return item;
}

// The reverse of makeItem. The row does not carry the group id, so that field keeps its default;
// slotItemChanged therefore merges the edited fields into the stored copy and does not keep this
// record in its place.
StatusInfo StatusesTree::rowInfo(const QTreeWidgetItem* item) const
{
    StatusInfo status;
    status.id = item->data(ActiveColumn, IdRole).toLongLong();
    status.ord = item->data(ActiveColumn, OrdRole).toInt();
    status.type = quint8(item->data(ActiveColumn, TypeRole).toInt());
    status.id_schema = m_schemaId;
    status.name = item->text(NameColumn);
    // The cell holds the text "5" after makeItem and the number 5 after the spin box has written
    // it; both convert to 5.
    status.period = item->data(PeriodColumn, Qt::EditRole).toInt();
    status.receiver = qint8(item->data(ReceiverColumn, IdRole).toInt());
    status.remind_day_count = item->text(RemindColumn).toInt();
    status.is_active = item->checkState(ActiveColumn) == Qt::Checked;
    status.abilities = quint8(item->data(AbilitiesColumn, IdRole).toInt());
    status.changer = qint8(item->data(ChangerColumn, IdRole).toInt());
    return status;
}

// Shows the stored record again without another save.
void StatusesTree::showStored(QTreeWidgetItem* item, const StatusInfo& status)
{
    // Without the blocker each setData below would call slotItemChanged with a row half old and
    // half new, and that mix would be written.
    const QSignalBlocker quiet(this);
    QTreeWidgetItem* stored = makeItem(status);
    for (int column = 0; column < ColumnCount; ++column) {
        // The three roles that carry a cell's content: its text, its check state and its stored
        // number. Those that already agree are left alone, so a group does not gain a check state.
        for (int role : {int(Qt::DisplayRole), int(Qt::CheckStateRole), IdRole}) {
            if (item->data(column, role) != stored->data(column, role))
                item->setData(column, role, stored->data(column, role));
        }
    }
    // This item never entered a tree, so nothing else would free it.
    delete stored;
}

void StatusesTree::slotItemChanged(QTreeWidgetItem* item, int column)
{
    Q_UNUSED(column)
    if (!item)
        return;
    const StatusInfo row = rowInfo(item);
    // A row without a copy stands in as its own previous state. It is not skipped by the
    // comparison below but sent to the store, and a failure then leaves it as it is.
    const StatusInfo before = m_stored.value(row.id, row);
    // The tree also reports changes of what it only shows (the row heights
    // it measures): those are no edit to write.
    if (m_stored.contains(row.id) && sameEditable(row, before, isGroup(item)))
        return;
    // A group's other columns are none of the editor's business: only its
    // name is written.
    const bool saved = isGroup(item) ? StatusMgr::updateStatusName(row.id, row.name) : StatusMgr::updateStatus(row);
    if (saved) {
        // Built on the old copy, so the fields the row does not carry, the group id among them,
        // stay as they were. Without the update the next edit would be compared with an outdated
        // record, and a later failure would undo this saved change too.
        StatusInfo stored = before;
        stored.name = row.name;
        if (!isGroup(item)) {
            stored.period = row.period;
            stored.receiver = row.receiver;
            stored.remind_day_count = row.remind_day_count;
            stored.is_active = row.is_active;
            stored.abilities = row.abilities;
            stored.changer = row.changer;
        }
        m_stored.insert(row.id, stored);
        return;
    }
    LOG_ERR << "status" << row.id << "not saved; the row shows what is stored";
    showStored(item, before);
    // Names the row by its stored name: when renaming "A" to "B" is refused, the message speaks of
    // "A", which the row shows again.
    SettingsBoxes::showFailure(this, isGroup(item) ? tr("сохранить группу статусов \"%1\"").arg(before.name)
                                                   : tr("сохранить статус \"%1\"").arg(before.name));
}

// The abilities cell has no inline editor, since createEditor returns null for its column, so a
// double click opens the dialog instead.
void StatusesTree::slotDoubleClicked(QTreeWidgetItem* item, int column)
{
    if (!item || column != AbilitiesColumn || item->data(ActiveColumn, TypeRole).toInt() != StatusInfo::TypeStatus)
        return;
    DialogAbility dialog(this);
    dialog.setAbilities(item->data(AbilitiesColumn, IdRole).toInt());
    if (dialog.exec() != QDialog::Accepted)
        return;
    const int abilities = dialog.abilities();
    {
        // Number and text must both be in place before the row is read for saving. The block ends
        // before the signal below, because a blocked tree would not send it.
        const QSignalBlocker quiet(this);
        item->setData(AbilitiesColumn, IdRole, abilities);
        item->setText(AbilitiesColumn, StatusMgr::abilitiesText(quint8(abilities)));
    }
    // Leads to slotItemChanged and one save. If the dialog was accepted without a change, the
    // comparison there finds nothing to write.
    emit itemChanged(item, AbilitiesColumn);
}

// Expects a record the store has already accepted, with its id set: the copy is filed under that
// id, and before the item joins the tree, as in fillFromSchema.
void StatusesTree::addCreated(const StatusInfo& status, QTreeWidgetItem* group)
{
    QTreeWidgetItem* item = makeItem(status);
    m_stored.insert(status.id, status);
    if (group) {
        group->addChild(item);
        group->setExpanded(true);
    } else {
        addTopLevelItem(item);
    }
    // The new row becomes the current one, so a status created right after a group lands in that
    // group.
    setCurrentItem(item);
    scrollToItem(item);
}

void StatusesTree::slotCreateStatus()
{
    // The new status joins the current group, or the group of the current status. With no current
    // row, or an ungrouped status, the pointer ends null and the status goes to the top with group
    // id -1, the key fillFromSchema reads for the top level.
    QTreeWidgetItem* group = currentItem();
    if (group && !isGroup(group))
        group = group->parent();
    StatusInfo status;
    status.name = tr("Новый статус");
    status.type = StatusInfo::TypeStatus;
    status.period = 5;
    status.group_id = group ? group->data(ActiveColumn, IdRole).toLongLong() : -1;
    status.id_schema = m_schemaId;
    if (StatusMgr::addStatus(&status))
        addCreated(status, group);
    else
        SettingsBoxes::showFailure(this, tr("создать статус"));
}

// A group goes to the top whichever row is current, as groups are not nested here.
void StatusesTree::slotCreateGroup()
{
    StatusInfo group;
    group.name = tr("Новая группа");
    group.type = StatusInfo::TypeGroup;
    group.group_id = -1;
    group.id_schema = m_schemaId;
    if (StatusMgr::addStatus(&group))
        addCreated(group, nullptr);
    else
        SettingsBoxes::showFailure(this, tr("создать группу статусов"));
}

// Drops the copies of a row and its members. It reads the ids from the items, so it has to run
// before they are deleted.
void StatusesTree::forget(QTreeWidgetItem* item)
{
    m_stored.remove(item->data(ActiveColumn, IdRole).toLongLong());
    for (int child = 0; child < item->childCount(); ++child)
        forget(item->child(child));
}

void StatusesTree::slotDelete()
{
    QTreeWidgetItem* item = currentItem();
    if (!item)
        return;
    const bool group = isGroup(item);
    const QString what = group ? tr("группу") : tr("статус");
    if (QMessageBox::question(this, tr("Внимание"), tr("Вы действительно хотите удалить %1?").arg(what),
                              QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::No)
        return;
    // The store is asked first, and the row leaves the tree only once the store has agreed.
    const qint64 id = item->data(ActiveColumn, IdRole).toLongLong();
    // A row the store kept stays in the tree.
    if (!(group ? StatusMgr::removeStatusGroup(id) : StatusMgr::removeStatus(id))) {
        SettingsBoxes::showFailure(this, tr("удалить %1 \"%2\"").arg(what, item->text(NameColumn)));
        return;
    }
    forget(item);
    // Deleting the item takes it out of the tree together with its children.
    delete item;
}

StatusDelegate::StatusDelegate(StatusesTree* tree)
    : MRItemDelegate(tree)
    , m_tree(tree)
{
}

void StatusDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem cell = option;
    // A receiver or changer is one word: cut short where its column is
    // narrow, never broken over lines.
    if (index.column() == StatusesTree::ReceiverColumn || index.column() == StatusesTree::ChangerColumn) {
        cell.textElideMode = Qt::ElideRight;
        cell.features &= ~QStyleOptionViewItem::WrapText;
    }
    MRItemDelegate::paint(painter, cell, index);
}

// The edit flag applies to a whole row, so the choice by column and state is made here: null
// leaves a cell read-only. Group names can be edited at any time, the cells of a status only while
// it is checked.
QWidget* StatusDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const
{
    Q_UNUSED(option)
    const QTreeWidgetItem* item = m_tree->itemFromIndex(index);
    if (!item)
        return nullptr;
    const bool editable = StatusesTree::isEditableStatus(item);
    switch (index.column()) {
    case StatusesTree::NameColumn:
        if (StatusesTree::isGroup(item) || editable)
            return new QLineEdit(parent);
        return nullptr;
    case StatusesTree::PeriodColumn:
    case StatusesTree::RemindColumn: {
        if (!editable)
            return nullptr;
        auto* spin = new QSpinBox(parent);
        spin->setRange(0, kMaxDays);
        spin->setSingleStep(1);
        return spin;
    }
    case StatusesTree::ReceiverColumn:
    case StatusesTree::ChangerColumn: {
        if (!editable)
            return nullptr;
        auto* combo = new QComboBox(parent);
        // Filled from the same lists that give the cell texts, so the chosen position can be
        // stored as the value.
        combo->addItems(index.column() == StatusesTree::ReceiverColumn ? receiverTexts() : changerTexts());
        return combo;
    }
    default:
        return nullptr;
    }
}

// A combo box is set by the cell's text. A changer outside the list has an empty text that matches
// no entry, so the box stays at -1 and setModelData leaves the cell untouched.
void StatusDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    const QString text = index.data(Qt::DisplayRole).toString();
    if (auto* line = qobject_cast<QLineEdit*>(editor))
        line->setText(text);
    else if (auto* spin = qobject_cast<QSpinBox*>(editor))
        spin->setValue(index.data(Qt::EditRole).toInt());
    else if (auto* combo = qobject_cast<QComboBox*>(editor))
        combo->setCurrentIndex(combo->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

void StatusDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        model->setData(index, line->text(), Qt::EditRole);
    } else if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
        // Takes in digits typed but not yet interpreted; otherwise value() could still give the
        // previous number.
        spin->interpretText();
        model->setData(index, spin->value(), Qt::EditRole);
    } else if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        if (combo->currentIndex() < 0)
            return;
        // Text and value change together and the row is saved once, with both.
        const bool changed = index.data(Qt::DisplayRole).toString() != combo->currentText()
                             || index.data(StatusesTree::IdRole).toInt() != combo->currentIndex();
        if (!changed)
            return;
        {
            // Blocks the tree widget and not its model, so the view still learns of both writes
            // and repaints, while itemChanged is held back.
            const QSignalBlocker quiet(m_tree);
            model->setData(index, combo->currentText(), Qt::EditRole);
            model->setData(index, combo->currentIndex(), StatusesTree::IdRole);
        }
        // Sent by hand, once the blocker is gone, so that slotItemChanged reads the new text and
        // number together.
        emit m_tree->itemChanged(m_tree->itemFromIndex(index), index.column());
    }
}
