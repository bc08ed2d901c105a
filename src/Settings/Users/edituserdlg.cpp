/*
 * Shows the stored values of one or several users in the shared form and merges what was changed
 * back into copies of their records. execEdit keeps the users in m_users, which serves twice: the
 * show methods derive the marks and common values from it, and getUserInfos compares the edited
 * copies with it. A value that differs between the users is shown by a marker, and the same marker
 * is recognised on the way back as leaving each user's own value. getUserInfos has to run before
 * getChangesText, because it fills m_changes.
 */
#include "Settings/Users/edituserdlg.h"

#include "Utils/Sql/paramslist.h"
#include "serversettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTreeWidget>

namespace {

// With several users a field that still equals this text is skipped when read back. With one user
// editedOne takes the field's text literally.
const QString kDiffers = QStringLiteral("~");

// Turns a count into a mark: of 3 users, 0 gives Unchecked, 2 gives PartiallyChecked and 3 gives
// Checked. Testing the count first makes 0 of 0 Unchecked.
Qt::CheckState markFor(int count, int total)
{
    if (count <= 0)
        return Qt::Unchecked;
    return count >= total ? Qt::Checked : Qt::PartiallyChecked;
}

// A mark that some of the users have; the administrator may leave it so.
template <typename Item>
void setMark(Item* item, Qt::CheckState state)
{
    // Only an item that starts partly checked gets the third state, so the user can return to it
    // after clicking. The other items are not given it.
    if (state == Qt::PartiallyChecked)
        item->setFlags(item->flags() | Qt::ItemIsUserTristate);
}

void markBaseItem(QTreeWidgetItem* item, Qt::CheckState state)
{
    setMark(item, state);
    item->setCheckState(0, state);
}

void markRoleItem(QListWidgetItem* item, Qt::CheckState state)
{
    setMark(item, state);
    item->setCheckState(state);
}

// The checked and the unchecked ids of the items; partly checked ones are
// in neither list.
template <typename Id>
struct Marks
{
    QList<Id> checked;
    QList<Id> unchecked;

    void add(Qt::CheckState state, Id id)
    {
        if (state == Qt::Checked)
            checked << id;
        else if (state == Qt::Unchecked)
            unchecked << id;
    }
    // The user's ids with the checked ones added (at the end) and the
    // unchecked ones removed; the others stay where they stand.
    QList<Id> appliedTo(QList<Id> ids) const
    {
        // For example, ids 5 and 7 with 9 checked and 5 unchecked become 7 and 9. An id that is
        // partly checked or has no item is in neither list and so is left alone.
        for (Id id : checked) {
            if (!ids.contains(id))
                ids << id;
        }
        for (Id id : unchecked)
            ids.removeAll(id);
        return ids;
    }
};

} // namespace

EditUserDlg::EditUserDlg(QWidget* parent)
    : CreateEditUserDlg(parent)
{
}

bool EditUserDlg::execEdit(const QList<FullUserInfo>& users)
{
    // This copy is the state before editing, which getUserInfos later uses as the base of each
    // record and for the change list.
    m_users = users;
    const int n = m_users.size();
    if (n == 1) {
        addGeneralTab();
        // The password fields are hidden because editedOne does not read them: the record keeps
        // the password it came with.
        for (QWidget* widget : {static_cast<QWidget*>(m_passwordLabel), static_cast<QWidget*>(m_password),
                                static_cast<QWidget*>(m_confirmLabel), static_cast<QWidget*>(m_confirm)})
            widget->hide();
        setWindowTitle(tr("Редактирование пользователя %1").arg(m_users.first().login));
    } else {
        // Without this tab there may be no domain list, which is why showSeveralUsers and
        // editedOfSeveral test m_domain before they rely on it.
        if (ServerSettings::getUseDomainAuth())
            addDomainTab();
        setWindowTitle(tr("Редактирование %1 пользователей").arg(n));
    }
    addBasesTab();
    addRightsTab();

    // The tabs must be built by now, since the show methods write straight into their widgets. An
    // empty list shows nothing, because both branches need a first user.
    if (n == 1)
        showOneUser(m_users.first());
    else if (n > 1)
        showSeveralUsers();
    orderFocus();
    return exec() == QDialog::Accepted;
}

void EditUserDlg::showOneUser(const FullUserInfo& user)
{
    m_login->setText(user.login);
    m_fio->setText(user.fio);
    m_profession->setText(user.profession);
    m_division->setText(user.division);
    m_desc->setPlainText(user.desc);
    m_email->setText(user.email);
    m_dateDisabled->setText(user.date_disabled);
    m_disabledMessage->setText(user.disabled_message);
    slotDisabledChanged();
    showBaseMarks();
    showModuleMarks();
    showRoleMarks();
    showDisabling();
    m_dateCreate->setText(user.date_create);
    initDomain();
    m_root->setText(user.root);
    // findData gives -1 for a domain that is not in the list; the selection then stays as
    // initDomain left it.
    const int index = m_domain->findData(user.domain_id);
    if (index >= 0)
        m_domain->setCurrentIndex(index);
}

void EditUserDlg::showSeveralUsers()
{
    showBaseMarks();
    showModuleMarks();
    showDisabling();
    showRoot();
    showRoleMarks();
    if (m_domain) {
        initDomain();
        showCommonDomain();
    }
}

void EditUserDlg::showBaseMarks()
{
    m_baseCounts.clear();
    for (const FullUserInfo& user : qAsConst(m_users)) {
        // Counts per base how many users have it, which presumes that a user's list names a base
        // once.
        for (qint64 id : user.bases)
            ++m_baseCounts[id];
    }
    for (QTreeWidgetItem* item : baseItems())
        markBaseItem(item, markFor(m_baseCounts.value(item->data(0, Qt::UserRole).toLongLong()), m_users.size()));
}

void EditUserDlg::showModuleMarks()
{
    m_moduleCounts.clear();
    for (const FullUserInfo& user : qAsConst(m_users)) {
        for (auto it = m_modules.cbegin(); it != m_modules.cend(); ++it) {
            if (user.mask & it.key())
                ++m_moduleCounts[it.key()];
        }
    }
    // A QCheckBox switches to three states by itself when it is set partly checked, so the modules
    // need no setMark as the tree and list items do.
    for (auto it = m_modules.cbegin(); it != m_modules.cend(); ++it)
        it.value()->setCheckState(markFor(m_moduleCounts.value(it.key()), m_users.size()));
}

void EditUserDlg::showRoleMarks()
{
    QMap<int, int> counts;
    for (const FullUserInfo& user : qAsConst(m_users)) {
        for (int id : user.roles)
            ++counts[id];
    }
    for (int i = 0; i < m_roles->count(); ++i) {
        QListWidgetItem* item = m_roles->item(i);
        markRoleItem(item, markFor(counts.value(item->data(Qt::UserRole).toInt()), m_users.size()));
    }
}

void EditUserDlg::showDisabling()
{
    int disabled = 0;
    bool sameDate = true;
    bool sameMessage = true;
    const FullUserInfo& first = m_users.first();
    for (const FullUserInfo& user : qAsConst(m_users)) {
        disabled += user.is_disabled ? 1 : 0;
        sameDate = sameDate && user.date_disabled == first.date_disabled;
        sameMessage = sameMessage && user.disabled_message == first.disabled_message;
    }
    m_disabled->setCheckState(markFor(disabled, m_users.size()));
    // After the mark, whose change may have filled in today's date: the
    // field shows what the users hold.
    m_dateDisabled->setText(sameDate ? first.date_disabled : kDiffers);
    m_disabledMessage->setText(sameMessage ? first.disabled_message : kDiffers);
    // A partial mark also locks the message, so a new text can be typed only when the mark is
    // fully checked.
    m_disabledMessage->setEnabled(m_disabled->checkState() == Qt::Checked);
}

void EditUserDlg::showRoot()
{
    const QString& root = m_users.first().root;
    for (const FullUserInfo& user : qAsConst(m_users)) {
        if (user.root != root) {
            m_root->setText(kDiffers);
            return;
        }
    }
    m_root->setText(root);
}

void EditUserDlg::showCommonDomain()
{
    const qint64 domainId = m_users.first().domain_id;
    for (const FullUserInfo& user : qAsConst(m_users)) {
        if (user.domain_id != domainId) {
            // The extra item is added last and selected. Left alone, it makes the selected id
            // kDifferingDomainsId, which editedOfSeveral takes as no change of domain.
            m_domain->addItem(kDiffers, kDifferingDomainsId);
            m_domain->setCurrentIndex(m_domain->count() - 1);
            return;
        }
    }
    const int index = m_domain->findData(domainId);
    if (index >= 0)
        m_domain->setCurrentIndex(index);
}

void EditUserDlg::slotSave()
{
    if (m_users.size() == 1) {
        const FullUserInfo& user = m_users.first();
        const bool sameLogin = m_login->text().compare(user.login, Qt::CaseInsensitive) == 0;
        // One user's fields are checked when the domain changed or the login changed by more than
        // letter case. Going from "Admin" to "admin" in the same domain is accepted at once.
        if ((!sameLogin || selectedDomainId() != user.domain_id) && !checkFields())
            return;
    }
    accept();
}

void EditUserDlg::getUserInfos(QList<FullUserInfo>& users)
{
    Marks<qint64> bases;
    // The marks are read once, before the loop, because the same choice applies to each user.
    for (const QTreeWidgetItem* item : baseItems())
        bases.add(item->checkState(0), item->data(0, Qt::UserRole).toLongLong());
    Marks<int> roles;
    for (int i = 0; i < m_roles->count(); ++i)
        roles.add(m_roles->item(i)->checkState(), m_roles->item(i)->data(Qt::UserRole).toInt());

    for (const FullUserInfo& before : qAsConst(m_users)) {
        FullUserInfo after = m_users.size() == 1 ? editedOne(before) : editedOfSeveral(before);
        if (m_users.size() == 1) {
            // A base the tree does not show (gone from the bases list, or the
            // list unreadable) is not the administrator's choice: it stays.
            after.bases = bases.checked;
            // For example, a user has bases 4 and 9, the tree lists 4 and 6, and only 6 is
            // checked. The checked list gives 6, 4 was deselected, and 9 is added back because the
            // tree does not list it.
            for (qint64 id : before.bases) {
                if (!bases.checked.contains(id) && !bases.unchecked.contains(id) && !after.bases.contains(id))
                    after.bases << id;
            }
            after.roles = roles.checked;
        } else {
            after.bases = bases.appliedTo(after.bases);
            after.roles = roles.appliedTo(after.roles);
        }
        users << after;
        // Keyed by user id, so calling this again replaces the earlier change list instead of
        // extending it.
        m_changes.insert(after.id, FullUserInfo::diff(before, after));
    }
}

FullUserInfo EditUserDlg::editedOne(const FullUserInfo& user) const
{
    FullUserInfo record = user;
    record.login = m_login->text();
    // Outer blanks go and inner runs shrink to one, so "a  b " becomes "a b". Login, e-mail and
    // description are taken exactly as typed.
    record.fio = m_fio->text().simplified();
    record.profession = m_profession->text().simplified();
    record.division = m_division->text().simplified();
    record.desc = m_desc->toPlainText();
    record.email = m_email->text();
    record.root = m_root->text();
    record.domain_id = selectedDomainId();

    const bool disabled = m_disabled->checkState() == Qt::Checked;
    // The date is stamped on the step from enabled to disabled. A user who was disabled before
    // keeps the stored date, whatever the date field shows.
    if (disabled && !user.is_disabled)
        record.date_disabled = today();
    record.is_disabled = disabled;
    record.disabled_message = m_disabledMessage->text();
    if (!record.is_disabled) {
        record.date_disabled.clear();
        record.disabled_message.clear();
    }
    applyModules(record);
    return record;
}

FullUserInfo EditUserDlg::editedOfSeveral(const FullUserInfo& user) const
{
    FullUserInfo record = user;
    if (m_root->text() != kDiffers)
        record.root = m_root->text();
    const qint64 domainId = selectedDomainId();
    // The id is used only when the domain list exists and a real domain was chosen in it.
    if (m_domain && domainId != kDifferingDomainsId)
        record.domain_id = domainId;

    const Qt::CheckState disabled = m_disabled->checkState();
    if (disabled == Qt::Checked && !user.is_disabled)
        record.date_disabled = today();
    // A partial mark leaves each user's own state, while a full or an empty one is applied to all
    // of them.
    if (disabled != Qt::PartiallyChecked)
        record.is_disabled = disabled == Qt::Checked;
    applyModules(record);
    if (m_disabledMessage->text() != kDiffers)
        record.disabled_message = m_disabledMessage->text();
    // This comes after the message was copied in, so that a common message does not stay with
    // users who remain or become enabled.
    if (!record.is_disabled) {
        record.date_disabled.clear();
        record.disabled_message.clear();
    }
    return record;
}

QString EditUserDlg::getChangesText(qint64 userId) const
{
    // An id that getUserInfos did not record gives an empty list, and so the same empty text as an
    // unchanged user.
    const QStringList changes = m_changes.value(userId);
    return changes.isEmpty() ? QString() : ParamsList::join(changes);
}
