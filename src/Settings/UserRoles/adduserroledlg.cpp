/*
 * Edits a role's name and its rights, held as a string of "0" and "1" in which a right's number is
 * its position. execAdd and execEdit set this mask and then select the first group, which fills
 * the rights list from it; a tick writes one character back and works out the greying again.
 * Greyed rows and lent ticks are display and must not reach the mask, so the list's signals are
 * blocked while the code itself changes rows. The caller reads the name and the mask after an
 * accepted run.
 */
#include "Settings/UserRoles/adduserroledlg.h"

#include "KevraWidgets/ToolLook/screenfit.h"
#include "records/rightsmask.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QSplitter>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

const QChar kGranted = QLatin1Char('1');
const QChar kWithheld = QLatin1Char('0');

// Rights of the client programs' own modules, the approval and the
// cumulative statements: administrator rights (right 0) grant none of them,
// so neither they nor right 0 itself are ever greyed out.
bool neverGreyed(int index)
{
    // Checked before a row is greyed, so a rule naming one of these rights has no effect: 47 and
    // 50 stay enabled, while 48 and 49 lie between two ranges and can be greyed.
    return index == 0 || (index >= 30 && index <= 47) || (index >= 50 && index <= 57)
           || (index >= 60 && index <= 63);
}

} // namespace

// The groups go in before their captions are measured and before the signals are connected. The
// rights list stays empty until execAdd or execEdit selects a group.
AddUserRoleDlg::AddUserRoleDlg(QWidget* parent)
    : QDialog(parent)
    , m_mask(RightsMask::Length, kWithheld)
{
    setWindowTitle(tr("Создание пользовательской роли"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto* layout = new QVBoxLayout(this);
    auto* nameRow = new QHBoxLayout;
    auto* nameLabel = new QLabel(tr("Название: "), this);
    m_name = new QLineEdit(this);
    nameLabel->setBuddy(m_name);
    nameRow->addWidget(nameLabel);
    nameRow->addWidget(m_name);
    layout->addLayout(nameRow);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    m_tree = new QTreeWidget(splitter);
    m_tree->setHeaderHidden(true);
    m_tree->setIndentation(8);
    m_tree->setColumnCount(1);
    m_tree->setRootIsDecorated(false);
    m_tree->setAccessibleName(tr("Группы прав"));
    m_list = new QListWidget(splitter);
    m_list->setAccessibleName(tr("Права группы"));
    m_list->setWordWrap(true);
    splitter->addWidget(m_tree);
    splitter->addWidget(m_list);
    // The group captions stay whole on a smaller screen; the rights wrap.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({230, 630});
    layout->addWidget(splitter, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_save = new QPushButton(tr("Сохранить"), this);
    auto* cancel = new QPushButton(tr("Отмена"), this);
    m_save->setDefault(true);
    buttons->addWidget(m_save);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    resize(880, 420);
    ScreenFit::keepOnScreen(this);

    buildPermissionTree();
    // Every group caption whole; the rights take the rest.
    int captionsWidth = 0;
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i)
        captionsWidth = qMax(captionsWidth, m_tree->fontMetrics().horizontalAdvance(m_tree->topLevelItem(i)->text(0)));
    const int groupsWidth = captionsWidth + m_tree->indentation() + 2 * m_tree->frameWidth()
                            + m_tree->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // The two sizes share the 880 of the width asked for above: a groups width of 300 gives 300
    // and 580, one of 180 is raised to 230 and leaves 650.
    splitter->setSizes({qMax(230, groupsWidth), 880 - qMax(230, groupsWidth)});
    fillRules();

    connect(m_save, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_tree, &QTreeWidget::currentItemChanged, this, &AddUserRoleDlg::slotCurItemChanged);
    connect(m_list, &QListWidget::itemChanged, this, &AddUserRoleDlg::slotPermsChanged);
    connect(m_name, &QLineEdit::textEdited, this, &AddUserRoleDlg::slotSetSaveButtonEnabled);
}

AddUserRoleDlg::~AddUserRoleDlg() = default;

void AddUserRoleDlg::buildPermissionTree()
{
    for (const RightsMask::RightGroup& group : RightsMask::rightGroups()) {
        auto* item = new QTreeWidgetItem(m_tree, QStringList(group.caption));
        // The tree item's pointer is the key by which slotCurItemChanged finds the group's rights.
        // The inner map sorts by right number, so the list shows them in that order.
        QMap<int, QString>& rights = m_groupRights[item];
        for (const auto& right : group.rights)
            rights.insert(right.first, right.second);
    }
}

void AddUserRoleDlg::fillRules()
{
    // Once the first right of a rule is granted, the listed ones are greyed. Those also in the
    // second table show a tick, the others none: 5 greys 3 and 4 ticked, 15 greys 6 unticked,
    // unless 7 is granted too and lends 6 its tick.
    const QList<QPair<int, QList<int>>> greyed{{2, {1}},  {4, {3}},  {5, {3, 4}},
                                               {7, {6}},  {15, {6, 7, 11, 12, 13, 14}},
                                               {21, {16, 17, 18, 19, 20}}, {23, {22}}, {49, {48}}};
    const QList<QPair<int, QList<int>>> ticked{{2, {1}}, {4, {3}}, {5, {3, 4}}, {7, {6}}, {49, {48}}};
    for (const auto& rule : greyed) {
        for (int index : rule.second)
            m_greyed.insert(rule.first, index);
    }
    for (const auto& rule : ticked) {
        for (int index : rule.second)
            m_shownTicked.insert(rule.first, index);
    }
}

bool AddUserRoleDlg::granted(int index) const
{
    // A position past the end counts as withheld, so a short mask can be read without padding.
    return index >= 0 && index < m_mask.size() && m_mask.at(index) == kGranted;
}

void AddUserRoleDlg::prepare()
{
    // Nothing is current in a new dialog, so this selection emits currentItemChanged and fills the
    // list; the mask must be set before it.
    m_tree->setCurrentItem(m_tree->topLevelItem(0));
    // textEdited is emitted for typing but not for setText, so the button's first state is set
    // here.
    slotSetSaveButtonEnabled();
}

bool AddUserRoleDlg::execAdd(const QString& startMask)
{
    m_mask = startMask;
    prepare();
    return exec() == QDialog::Accepted;
}

bool AddUserRoleDlg::execEdit(const QString& name, const QString& mask)
{
    m_name->setText(name);
    // Padding goes on the right, so stored positions keep their meaning; a longer mask is not cut.
    m_mask = mask.leftJustified(RightsMask::Length, kWithheld);
    prepare();
    return exec() == QDialog::Accepted;
}

QString AddUserRoleDlg::roleName() const
{
    return m_name->text();
}

QString AddUserRoleDlg::mask() const
{
    return m_mask;
}

void AddUserRoleDlg::slotCurItemChanged(QTreeWidgetItem* current, QTreeWidgetItem*)
{
    // An item is already in the list when it gets its tick, and its right number comes after that.
    // Unblocked, the change would reach slotPermsChanged, which would read the missing number as 0
    // and overwrite right 0.
    const QSignalBlocker blocker(m_list);
    m_list->clear();
    const QMap<int, QString> rights = m_groupRights.value(current);
    for (auto it = rights.cbegin(); it != rights.cend(); ++it) {
        auto* item = new QListWidgetItem(it.value(), m_list);
        item->setToolTip(it.value());
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        item->setCheckState(granted(it.key()) ? Qt::Checked : Qt::Unchecked);
        item->setData(Qt::UserRole, it.key());
    }
    updatePermsList();
}

void AddUserRoleDlg::slotPermsChanged(QListWidgetItem* item)
{
    const int index = item->data(Qt::UserRole).toInt();
    const QChar value = item->checkState() == Qt::Checked ? kGranted : kWithheld;
    // A mask shorter than the right's index (a stored short mask used as the
    // start of a new role) grows with "0" up to it.
    if (index >= m_mask.size())
        m_mask = m_mask.leftJustified(index + 1, kWithheld);
    // With a mask of 10 characters and right 12, the mask has just grown to 13, and position 12 is
    // set here.
    m_mask[index] = value;
    // Unblocked, the ticks set for display would come back into this slot and be stored: granting
    // 5 would also write "1" for a listed 3 or 4.
    const QSignalBlocker blocker(m_list);
    updatePermsList();
}

void AddUserRoleDlg::updatePermsList()
{
    // Administrator rights replace the rules below: the other rows are greyed without a tick, but
    // the mask keeps their values, which show again once right 0 is withdrawn.
    if (granted(0)) {
        for (int row = 0; row < m_list->count(); ++row) {
            QListWidgetItem* item = m_list->item(row);
            if (neverGreyed(item->data(Qt::UserRole).toInt()))
                continue;
            item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
            item->setCheckState(Qt::Unchecked);
        }
        return;
    }
    QSet<int> greyed;
    QSet<int> ticked;
    // The rules of all granted rights are merged, including those of rights in other groups, since
    // the mask and not the visible list is searched.
    for (int k = 1; k < m_mask.size(); ++k) {
        if (m_mask.at(k) != kGranted)
            continue;
        for (int index : m_greyed.values(k))
            greyed.insert(index);
        for (int index : m_shownTicked.values(k))
            ticked.insert(index);
    }
    for (int row = 0; row < m_list->count(); ++row) {
        QListWidgetItem* item = m_list->item(row);
        const int index = item->data(Qt::UserRole).toInt();
        // Each row is first put back to its enabled state, as an earlier pass may have greyed it
        // under a right that is now withheld.
        item->setFlags(item->flags() | Qt::ItemIsEnabled);
        // A right that is no longer greyed shows its own value again, not
        // the tick its granting right lent it.
        item->setCheckState(granted(index) ? Qt::Checked : Qt::Unchecked);
        if (greyed.contains(index) && !neverGreyed(index)) {
            item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
            item->setCheckState(ticked.contains(index) ? Qt::Checked : Qt::Unchecked);
        }
    }
}

void AddUserRoleDlg::slotSetSaveButtonEnabled()
{
    m_save->setEnabled(!m_name->text().trimmed().isEmpty());
}

// Only the title differs; the caller picks the mode by calling execEdit instead of execAdd.
EditUserRoleDlg::EditUserRoleDlg(QWidget* parent)
    : AddUserRoleDlg(parent)
{
    setWindowTitle(tr("Редактирование пользовательской роли"));
}
