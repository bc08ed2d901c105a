/*
 * Shows companies, groups and users as a tree with check boxes and stores the checked users in the
 * journal filter. fillUsersTree() creates one item per entry, keeps it in m_items under its id and
 * then links the items into a tree. writeFilter() goes through m_items, not the tree, so the
 * result does not depend on which rows are expanded or on view.
 */
#include "accessMonitoring/gui/usersselection.h"

#include "Settings/Users/treesearch.h"
#include "accessMonitoring/gui/journalpalette.h"
#include "accessMonitoring/gui/pickerform.h"
#include "accessMonitoring/journalfilter.h"
#include "logging.h"
#include "records/fulluserinfo.h"
#include "userManagement/usermgr.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

namespace {

// Qt::UserRole holds the entry's id. The kind stored beside it lets writeFilter() tell users from
// companies and groups.
const int kKindRole = Qt::UserRole + 1;
const int kLoginRole = Qt::UserRole + 2;

} // namespace

UsersSelection::UsersSelection(JournalFilter* filter, QWidget* parent)
    : QDialog(parent)
    , m_filter(filter)
{
    buildForm();
    fillUsersTree();
    // textEdited is emitted for the user's typing and not for setText(), so setting the text from
    // code starts no search.
    connect(filter_lineEdit, &QLineEdit::textEdited, this, &UsersSelection::slotFilter);
    connect(savePB, &QPushButton::clicked, this, &UsersSelection::slot_on_savePB_clicked);
    connect(cancelPB, &QPushButton::clicked, this, &UsersSelection::slot_on_cancelPB_clicked);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
}

// Entries whose parent was missing stay out of the tree; the dialog owns them.
UsersSelection::~UsersSelection()
{
    for (QTreeWidgetItem* item : qAsConst(m_items)) {
        if (!item->treeWidget() && !item->parent())
            delete item;
    }
}

void UsersSelection::buildForm()
{
    QVBoxLayout* main = PickerForm::column(this, QStringLiteral("UsersSelection"), tr("Выбор пользователей"));

    userTree = new QTreeWidget(this);
    userTree->setObjectName(QStringLiteral("userTree"));
    userTree->setColumnCount(1);
    userTree->setHeaderHidden(true);
    userTree->setIndentation(11);
    userTree->setPalette(journalListPalette(userTree->palette()));
    userTree->setAccessibleName(tr("Пользователи"));
    main->addWidget(userTree);
    filter_lineEdit = new QLineEdit(this);
    filter_lineEdit->setObjectName(QStringLiteral("filter_lineEdit"));
    filter_lineEdit->setPlaceholderText(tr("Введите текст для поиска"));
    filter_lineEdit->setAccessibleName(tr("Поиск"));
    main->addWidget(filter_lineEdit);

    PickerForm::addButtons(this, main, &savePB, &cancelPB);
}

// Empty parts are left out together with their punctuation: login "op1" with a name and a
// profession gives "op1 (Operator One, clerk)", with the profession alone "op1 (clerk)", and with
// neither just "op1".
QString UsersSelection::itemText(const UserInfo& user)
{
    QStringList details;
    if (!user.fio.isEmpty())
        details << user.fio;
    if (!user.profession.isEmpty())
        details << user.profession;
    if (details.isEmpty())
        return user.login;
    return user.login + QStringLiteral(" (%1)").arg(details.join(QStringLiteral(", ")));
}

// Works in two passes because an entry may come before its parent in the list; by the second pass
// the items of both exist.
void UsersSelection::fillUsersTree()
{
    const QList<FullUserInfo> users = UserMgr::getUsers({}, -1);
    const auto stateOf = [this](qint64 id) { return m_filter->userIds.contains(id) ? Qt::Checked : Qt::Unchecked; };
    for (const FullUserInfo& user : users) {
        auto* item = new QTreeWidgetItem;
        item->setText(0, itemText(user));
        item->setData(0, Qt::UserRole, user.id);
        item->setData(0, kKindRole, int(user.type));
        item->setData(0, kLoginRole, user.login);
        Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
        // An auto-tristate item with children derives its box from them: checked, unchecked, or
        // partial when they differ. Clicking it passes the state down, so a group can be picked in
        // one go.
        if (user.type != UserInfo::TypeUser)
            flags |= Qt::ItemIsAutoTristate;
        item->setFlags(flags);
        item->setCheckState(0, stateOf(user.id));
        m_items.insert(user.id, item);
    }
    QList<QTreeWidgetItem*> topLevel;
    for (const FullUserInfo& user : users) {
        QTreeWidgetItem* item = m_items.value(user.id);
        if (user.type == UserInfo::TypeCompany) {
            topLevel << item;
        } else {
            QTreeWidgetItem* parent = m_items.value(user.parent_id);
            // An entry without a known parent, or naming itself as parent, is logged and left out
            // of the tree. It stays in m_items, so a user already in the filter keeps the check
            // mark and is written back on saving.
            if (!parent || parent == item) {
                LOG_ERR << QStringLiteral("ParentItem not found! id=%1").arg(user.id);
                continue;
            }
            parent->addChild(item);
        }
        item->setCheckState(0, stateOf(user.id));
    }
    userTree->addTopLevelItems(topLevel);
    userTree->expandAll();
}

void UsersSelection::slotFilter()
{
    TreeSearch::search(userTree, filter_lineEdit, 0, true, false);
}

void UsersSelection::slot_on_savePB_clicked()
{
    // The filter is written after accept() but before exec() returns, so the calling dialog can
    // read the new names at once.
    accept();
    writeFilter();
}

void UsersSelection::slot_on_cancelPB_clicked()
{
    reject();
}

void UsersSelection::writeFilter()
{
    m_filter->userIds.clear();
    m_filter->userNames.clear();
    // The map runs by ascending id, and id and name are appended together, so the two lists match
    // by index. Checked groups are skipped and just their users count: a group 3 with users 8 and
    // 5 checked gives 5, 8.
    for (auto it = m_items.cbegin(); it != m_items.cend(); ++it) {
        QTreeWidgetItem* item = it.value();
        if (item->data(0, kKindRole).toInt() == UserInfo::TypeUser && item->checkState(0) == Qt::Checked) {
            m_filter->userIds << it.key();
            m_filter->userNames << item->text(0);
        }
    }
}
