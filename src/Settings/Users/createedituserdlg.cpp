/*
 * Supplies the tabs, field checks and mask logic of a user dialog whose saving is left to a
 * subclass through slotSave(). The constructor makes only the empty tab widget and the buttons;
 * the add...Tab() methods then create the fields, and initDomain() and orderFocus() work on what
 * those have made, so they must come later. On saving, checkFields() judges the input and
 * applyModules() turns the module boxes into mask bits. Field pointers stay null until their tab
 * is added, so a method may run only when the tabs it reads exist.
 */
#include "Settings/Users/createedituserdlg.h"

#include "KevraWidgets/ToolLook/screenfit.h"
#include "Settings/Base/storageconnection.h"
#include "Settings/Users/treesearch.h"
#include "Utils/Sql/sqlmgr.h"
#include "databaseApi/api/storageDb/istoragedb.h"
#include "databaseApi/api/storageDb/iusersandadmins.h"
#include "databaseApi/database.h"
#include "databaseApi/api/ismetadb.h"
#include "logging.h"
#include "records/fulluserinfo.h"
#include "serversettings.h"
#include "userManagement/Sync/ldapsync.h"
#include "userManagement/usermgr.h"
#include "zimpath.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSqlRecord>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Item data role under which a base's id is kept, apart from the visible text, so that sorting or
// equal captions cannot mix bases up.
const int kIdRole = Qt::UserRole;
const int kDescHeight = 60;

// Puts a caption and its field below the rows the grid already has. The row index is read before
// anything is added: in the disabling grid, where the check box takes row 0, the date lands in row
// 1 and the reason in row 2. The buddy link also lets assistive tools name the field by its
// caption.
QLabel* addRow(QGridLayout* grid, const QString& caption, QWidget* field)
{
    const int row = grid->rowCount();
    auto* label = new QLabel(caption, field->parentWidget());
    label->setBuddy(field);
    grid->addWidget(label, row, 0);
    grid->addWidget(field, row, 1);
    return label;
}

} // namespace

// Each bit is both the key of its box in m_modules and a bit of the user's mask, so no two entries
// may share one: the second insert would replace the first box there. Adding an entry is enough to
// get a box that applyModules() writes.
const QList<CreateEditUserDlg::Module>& CreateEditUserDlg::modules()
{
    // Two modules share the caption "Календарное планирование"; their bits
    // tell them apart.
    static const QList<Module> list = {
        {"Смета", 0x20},
        {"НЦС-НЦКР", 0x8},
        {"Календарное планирование", 0x10},
        {"Перебазировка", 0x2},
        {"Подсчет объемов", 0x4},
        {"Календарное планирование", kSchedulingBit},
        {"СЭД", UserInfo::DocumentsModule},
        {"Модуль BIM", 0x20000},
    };
    return list;
}

const QString& CreateEditUserDlg::dateFormat()
{
    static const QString format = QStringLiteral("dd.MM.yyyy");
    return format;
}

CreateEditUserDlg::CreateEditUserDlg(QWidget* parent)
    : QDialog(parent)
{
    // Drops the "?" button that Windows would otherwise put in the title bar.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    layout->addWidget(m_tabs);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    m_buttons->button(QDialogButtonBox::Cancel)->setText(tr("Отмена"));
    layout->addWidget(m_buttons);
    ScreenFit::keepOnScreen(this);
    // OK is tied to slotSave() instead of accept(), so the dialog closes only when the subclass
    // decides so. The slot is virtual, hence the subclass's version runs.
    connect(m_buttons, &QDialogButtonBox::accepted, this, &CreateEditUserDlg::slotSave);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

CreateEditUserDlg::~CreateEditUserDlg() = default;

QString CreateEditUserDlg::today()
{
    return QDate::currentDate().toString(dateFormat());
}

void CreateEditUserDlg::addGeneralTab()
{
    m_generalTab = new QWidget(m_tabs);
    m_generalGrid = new QGridLayout(m_generalTab);

    m_login = new QLineEdit(m_generalTab);
    addRow(m_generalGrid, tr("Пользователь"), m_login);

    auto* domainRow = new QWidget(m_generalTab);
    auto* domainLayout = new QHBoxLayout(domainRow);
    domainLayout->setContentsMargins(0, 0, 0, 0);
    m_domain = new QComboBox(domainRow);
    m_update = new QPushButton(tr("Обновить"), domainRow);
    domainLayout->addWidget(m_domain, 1);
    domainLayout->addWidget(m_update);
    m_domainLabel = addRow(m_generalGrid, tr("Домен"), domainRow);
    // addRow() made the container the buddy, but the container is only there to hold the list and
    // the button together; the list is what the caption names.
    m_domainLabel->setBuddy(m_domain);

    m_fio = new QLineEdit(m_generalTab);
    addRow(m_generalGrid, tr("ФИО"), m_fio);
    m_profession = new QLineEdit(m_generalTab);
    addRow(m_generalGrid, tr("Должность"), m_profession);
    m_division = new QLineEdit(m_generalTab);
    addRow(m_generalGrid, tr("Подразделение"), m_division);
    m_desc = new QPlainTextEdit(m_generalTab);
    m_desc->setFixedHeight(kDescHeight);
    // Tab would otherwise be typed into the text, and keyboard users could not move on to the
    // password.
    m_desc->setTabChangesFocus(true);
    addRow(m_generalGrid, tr("Описание"), m_desc);
    m_password = new QLineEdit(m_generalTab);
    m_password->setEchoMode(QLineEdit::Password);
    m_passwordLabel = addRow(m_generalGrid, tr("Пароль"), m_password);
    m_confirm = new QLineEdit(m_generalTab);
    m_confirm->setEchoMode(QLineEdit::Password);
    m_confirmLabel = addRow(m_generalGrid, tr("Подтвержение пароля"), m_confirm);
    m_email = new QLineEdit(m_generalTab);
    addRow(m_generalGrid, tr("E-mail"), m_email);
    m_dateCreate = new QLineEdit(m_generalTab);
    m_dateCreate->setEnabled(false);
    addRow(m_generalGrid, tr("Дата создания"), m_dateCreate);
    // The stretch goes to a fresh row past the last one, which takes up the spare height and keeps
    // the fields at the top. The call enlarges the grid, so a row added after it would stand below
    // the gap.
    m_generalGrid->setRowStretch(m_generalGrid->rowCount(), 1);

    m_tabs->addTab(m_generalTab, tr("Общее"));
}

// Creates only the domain list, under the same members addGeneralTab() uses, so the two are
// alternatives. m_update and the login and password fields stay null here; initDomain() allows for
// the missing button, but checkFields() needs the full tab.
void CreateEditUserDlg::addDomainTab()
{
    m_generalTab = new QWidget(m_tabs);
    m_generalGrid = new QGridLayout(m_generalTab);
    m_domain = new QComboBox(m_generalTab);
    m_domainLabel = addRow(m_generalGrid, tr("Домен"), m_domain);
    m_generalGrid->setColumnStretch(1, 1);
    m_generalGrid->setRowStretch(m_generalGrid->rowCount(), 1);
    m_tabs->addTab(m_generalTab, tr("Общее"));
}

void CreateEditUserDlg::addBasesTab()
{
    auto* tab = new QWidget(m_tabs);
    auto* layout = new QVBoxLayout(tab);
    m_bases = new QTreeWidget(tab);
    m_bases->setHeaderHidden(true);
    m_bases->setColumnCount(1);
    m_bases->setAccessibleName(tr("Базы"));
    layout->addWidget(m_bases);
    m_find = new QLineEdit(tab);
    m_find->setPlaceholderText(tr("Найти"));
    m_find->setAccessibleName(tr("Найти"));
    layout->addWidget(m_find);
    // textEdited fires for typing only, so setting the text from code starts no search.
    connect(m_find, &QLineEdit::textEdited, this, &CreateEditUserDlg::slotFind);
    fillBases();
    m_tabs->addTab(tab, tr("Базы"));
}

void CreateEditUserDlg::addRightsTab()
{
    auto* tab = new QWidget(m_tabs);
    auto* layout = new QVBoxLayout(tab);

    auto* modulesBox = new QGroupBox(tr("Модули"), tab);
    // Two columns, read down the first and then the second, so that the tab
    // with the whole roles list fits a 768-pixel screen.
    auto* modulesLayout = new QGridLayout(modulesBox);
    const QList<Module> allModules = modules();
    // Rounded up so that an odd count puts the extra box in the first column. With 8 modules
    // perColumn is 4, and the module at index 5 goes to row 5 % 4 = 1, column 5 / 4 = 1.
    const int perColumn = (allModules.size() + 1) / 2;
    for (int i = 0; i < allModules.size(); ++i) {
        auto* box = new QCheckBox(tr(allModules[i].caption), modulesBox);
        modulesLayout->addWidget(box, i % perColumn, i / perColumn);
        m_modules.insert(allModules[i].bit, box);
    }
    layout->addWidget(modulesBox);

    auto* rolesBox = new QGroupBox(tr("Роли"), tab);
    auto* rolesLayout = new QVBoxLayout(rolesBox);
    m_roles = new QListWidget(rolesBox);
    m_roles->setAccessibleName(tr("Роли"));
    rolesLayout->addWidget(m_roles);
    layout->addWidget(rolesBox);
    fillRoles();

    auto* rootRow = new QHBoxLayout;
    m_root = new QLineEdit(tab);
    auto* rootLabel = new QLabel(tr("Корневая директория"), tab);
    rootLabel->setBuddy(m_root);
    rootRow->addWidget(rootLabel);
    rootRow->addWidget(m_root, 1);
    layout->addLayout(rootRow);

    auto* disablingBox = new QGroupBox(tab);
    auto* disablingGrid = new QGridLayout(disablingBox);
    m_disabled = new QCheckBox(tr("Заблокированный пользователь"), disablingBox);
    disablingGrid->addWidget(m_disabled, 0, 0, 1, 2);
    m_dateDisabled = new QLineEdit(disablingBox);
    // Not for typing: slotDisabledChanged() fills in the day when the user gets blocked.
    m_dateDisabled->setEnabled(false);
    addRow(disablingGrid, tr("Дата блокировки:"), m_dateDisabled);
    m_disabledMessage = new QLineEdit(disablingBox);
    addRow(disablingGrid, tr("Причина блокировки"), m_disabledMessage);
    layout->addWidget(disablingBox);
    connect(m_disabled, &QCheckBox::stateChanged, this, &CreateEditUserDlg::slotDisabledChanged);

    layout->addStretch(1);
    m_tabs->addTab(tab, tr("Права"));
}

void CreateEditUserDlg::orderFocus()
{
    // The buttons were made before the tabs were filled, so the focus chain
    // would visit them between the tab bar and the first field.
    const auto onAPage = [this](const QWidget* widget) {
        // Looks through all pages, not just the current one; a page is not its own ancestor, so
        // only the widgets on it match.
        for (int tab = 0; tab < m_tabs->count(); ++tab) {
            if (m_tabs->widget(tab)->isAncestorOf(widget))
                return true;
        }
        return false;
    };
    QList<QWidget*> fields;
    // The focus chain is a ring, so the walk ends when it comes back to the dialog. It is read in
    // full before setTabOrder() below changes it.
    for (QWidget* widget = nextInFocusChain(); widget != this; widget = widget->nextInFocusChain()) {
        // Focus policies are bit sets: a field with StrongFocus contains TabFocus and is taken,
        // one with ClickFocus alone is not.
        if (onAPage(widget) && (widget->focusPolicy() & Qt::TabFocus))
            fields << widget;
    }
    QWidget* ok = m_buttons->button(QDialogButtonBox::Ok);
    QWidget* cancel = m_buttons->button(QDialogButtonBox::Cancel);
    if (!fields.isEmpty())
        QWidget::setTabOrder(fields.last(), ok);
    QWidget::setTabOrder(ok, cancel);
    QWidget* page = m_tabs->currentWidget();
    for (QWidget* widget : qAsConst(fields)) {
        // isVisibleTo() asks whether the field would show once its page does. isVisible() would be
        // false for every field while the dialog is not yet on screen, and none would get the
        // focus. Hidden domain fields and disabled ones are passed over.
        if (page && page->isAncestorOf(widget) && widget->isVisibleTo(page) && widget->isEnabled()) {
            widget->setFocus();
            return;
        }
    }
}

void CreateEditUserDlg::fillBases()
{
    auto* top = new QTreeWidgetItem(m_bases, {tr("Свободные базы")});
    // The top item takes its mark from its children: checked, unchecked or, when they differ,
    // partly checked. Checking it by hand marks all of them.
    top->setFlags(top->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsAutoTristate);
    for (const auto& base : ServerSettings::getBases()) {
        auto* item = new QTreeWidgetItem(top, {base.second});
        item->setData(0, kIdRole, base.first);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // Bases start out checked, so a user may open all of them unless some are unchecked.
        item->setCheckState(0, Qt::Checked);
    }
    // Without children an auto-tristate item keeps no mark of its own.
    if (top->childCount() == 0)
        top->setCheckState(0, Qt::Unchecked);
    // Sorted once after filling; each id travels with its item, so the order has no meaning for
    // the ids.
    top->sortChildren(0, Qt::AscendingOrder);
    top->setExpanded(true);
}

void CreateEditUserDlg::fillRoles()
{
    StorageConnection connection;
    // Without a storage connection the list stays empty and keeps its default size.
    if (!connection.db())
        return;
    Database::instance()->getStorageDb(connection.db())->getUsersAndAdmins()->fillRolesList(m_roles, true, -1);
    // Every role in sight: the list is as large as its rows.
    const int frame = 2 * m_roles->frameWidth();
    int rowsHeight = 0;
    for (int row = 0; row < m_roles->count(); ++row)
        rowsHeight += m_roles->sizeHintForRow(row);
    m_roles->setMinimumSize(m_roles->sizeHintForColumn(0) + frame, rowsHeight + frame);
    // The minimum width already holds the widest row, and a horizontal bar would take height from
    // the rows just measured.
    m_roles->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

// Must follow addGeneralTab() or addDomainTab(), which create the widgets it shows, hides and
// fills. With domain logins off it leaves the list empty, and selectedDomainId() then reports
// kNoDomainId.
void CreateEditUserDlg::initDomain()
{
    const bool useDomainAuth = ServerSettings::getUseDomainAuth();
    m_domainLabel->setVisible(useDomainAuth);
    m_domain->setVisible(useDomainAuth);
    if (m_update)
        m_update->setVisible(useDomainAuth);
    if (!useDomainAuth)
        return;

    // The blank entry goes in first, so a combo box filled from empty has it selected and a user
    // belongs to no domain until one is picked.
    m_domain->addItem(QString(), kNoDomainId);
    StorageConnection connection;
    if (connection.db()) {
        QList<QSqlRecord> rows;
        Database::instance()->getSmetaDb(connection.db())->selectRecords(QStringLiteral("SELECT * FROM domains"),
                                                                        &rows);
        for (const QSqlRecord& row : qAsConst(rows))
            m_domain->addItem(row.value(QStringLiteral("name")).toString(),
                              row.value(QStringLiteral("id")).toLongLong());
    }
    // The button exists only on the full tab. UniqueConnection keeps a repeated call from running
    // the lookup twice per click.
    if (m_update)
        connect(m_update, &QPushButton::clicked, this, &CreateEditUserDlg::slotUpdateUserFromDomain,
                Qt::UniqueConnection);
}

qint64 CreateEditUserDlg::selectedDomainId() const
{
    // Also covers a dialog whose domain list was never created.
    if (!m_domain || m_domain->count() == 0)
        return kNoDomainId;
    return m_domain->currentData().toLongLong();
}

bool CreateEditUserDlg::hasWorkModule() const
{
    for (auto it = m_modules.cbegin(); it != m_modules.cend(); ++it) {
        // A partly checked box does not count, so checkFields() asks its question even if such a
        // box is the only mark besides "СЭД".
        if (it.key() != UserInfo::DocumentsModule && it.value()->checkState() == Qt::Checked)
            return true;
    }
    return false;
}

// Goes exactly one level down, which matches fillBases(): the top items are mere headings and
// carry no base id.
QList<QTreeWidgetItem*> CreateEditUserDlg::baseItems() const
{
    QList<QTreeWidgetItem*> items;
    for (int i = 0; i < m_bases->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = m_bases->topLevelItem(i);
        for (int j = 0; j < top->childCount(); ++j)
            items << top->child(j);
    }
    return items;
}

void CreateEditUserDlg::slotFind()
{
    TreeSearch::search(m_bases, m_find, 0, false, false);
}

void CreateEditUserDlg::slotUpdateUserFromDomain()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const UserInfo found = LDAPSync::instance()->getDomainUser(m_login->text(), selectedDomainId());
    // Restored before any message box opens, which would otherwise appear under the wait cursor.
    // Override cursors stack, so each one set needs exactly one restore.
    QApplication::restoreOverrideCursor();
    // An empty name is how a failed lookup is recognized; the fields then keep what they held.
    if (found.fio.isEmpty()) {
        QMessageBox::warning(this, tr("Внимание"), tr("Пользователь %1 не найден").arg(m_login->text()));
        return;
    }
    m_fio->setText(found.fio);
    m_email->setText(found.email);
    m_profession->setText(found.profession);
}

// Keeps the blocking date and the reason field in step with the check box. A date that is already
// there is left alone, so a stored one is not replaced by today's. The reason can be typed only
// while the box is fully checked; a partly checked one keeps it closed.
void CreateEditUserDlg::slotDisabledChanged()
{
    const Qt::CheckState state = m_disabled->checkState();
    if (state != Qt::Unchecked && m_dateDisabled->text().isEmpty())
        m_dateDisabled->setText(today());
    m_disabledMessage->setEnabled(state == Qt::Checked);
}

// Goes from the tests that need only the fields to the lookup of existing logins, and asks the
// question about modules last, when nothing else stands in the way. It reads the fields of the
// full general tab as well as the module boxes.
bool CreateEditUserDlg::checkFields()
{
    const qint64 domainId = selectedDomainId();
    if (m_password->text() != m_confirm->text()) {
        QMessageBox::critical(this, tr("Ошибка"), tr("Пароли не совпадают"));
        return false;
    }
    const QString login = m_login->text();
    if (login.isEmpty()) {
        m_login->setFocus();
        QMessageBox::critical(this, tr("Ошибка"), tr("Введите имя пользователя"));
        return false;
    }
    // The anchors \A and \z make the whole login match, without the trailing line break that $
    // would let through. "Иванов_2" passes, "ivan ov" fails on the space; small letters match
    // through the case option.
    static const QRegularExpression allowed(QStringLiteral("\\A[A-ZА-Я0-9\\-_().]+\\z"),
                                            QRegularExpression::CaseInsensitiveOption);
    if (!allowed.match(login).hasMatch()) {
        QMessageBox::critical(this, tr("Ошибка"),
                              tr("Имя пользователя может содержать буквы кириллицы, латиницы, цифры, а также "
                                 "символы _-()"));
        return false;
    }
    // The service refuses every login of a user whose login or password
    // passes its bounds, so such a user is not made at all.
    const int maxLogin = ServerSettings::getLoginTextMaxLength();
    // A login exactly as long as the limit is still accepted.
    if (login.size() > maxLogin) {
        m_login->setFocus();
        QMessageBox::critical(this, tr("Ошибка"),
                              tr("Имя пользователя не может быть длиннее %1 символов").arg(maxLogin));
        return false;
    }
    if (UserMgr::getLogins(login, true, domainId)) {
        QMessageBox::critical(this, tr("Ошибка"), tr("Пользователь с таким именем уже существует"));
        return false;
    }
    // isHidden() is true only if the field itself was hidden. isVisible() would also be false
    // while another tab is in front, and the password would then go unchecked.
    if (!m_password->isHidden() && !checkPassword(domainId))
        return false;
    if (!hasWorkModule()) {
        // "No" is the default button, so a hasty Enter returns to the form instead of saving a
        // user without modules.
        const auto answer = QMessageBox::question(
            this, tr("Внимание"),
            tr("Для работы пользователя в программе необходимо задать ему хотя бы один модуль. Сохранить "
               "пользователя?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return false;
    }
    return true;
}

// A local account logs in with its password alone; a domain account's
// password is the directory's.
bool CreateEditUserDlg::checkPassword(qint64 domainId)
{
    const QString password = m_password->text();
    if (domainId == kNoDomainId && password.isEmpty()) {
        m_password->setFocus();
        QMessageBox::critical(this, tr("Ошибка"), tr("Введите пароль пользователя"));
        return false;
    }
    const int maxPassword = ServerSettings::getLoginPasswordMaxLength();
    // The limit holds for domain accounts too; for them an empty password passes both tests.
    if (password.size() > maxPassword) {
        m_password->setFocus();
        QMessageBox::critical(this, tr("Ошибка"), tr("Пароль не может быть длиннее %1 символов").arg(maxPassword));
        return false;
    }
    return true;
}

// Changes only bits that have a box, plus the derived ones, so the record must come in with its
// stored mask or the other bits are lost. From a mask of 0 with only 0x8 checked the result is
// 0x8, then 0x9 with the estimates bit, then 0x409 with kNoSchedulingBit.
void CreateEditUserDlg::applyModules(FullUserInfo& record) const
{
    for (auto it = m_modules.cbegin(); it != m_modules.cend(); ++it) {
        switch (it.value()->checkState()) {
        case Qt::Checked:
            record.mask |= it.key();
            break;
        case Qt::Unchecked:
            record.mask &= ~it.key();
            break;
        case Qt::PartiallyChecked:
            // Leaves the record's own bit, so records with differing modules can each keep theirs.
            break;
        }
    }
    // The estimates bit follows the estimate modules but is never taken away
    // here: clients may have set it on their own.
    if (record.mask & (0x8 | 0x10 | 0x20))
        record.mask |= kEstimatesBit;
    // Runs after the loop, which may have just changed kSchedulingBit, and leaves exactly one of
    // the two bits set. Checking that module on a mask of 0x409 gives 0xC09 and then 0x809.
    if (record.mask & kSchedulingBit)
        record.mask &= ~kNoSchedulingBit;
    else
        record.mask |= kNoSchedulingBit;
}
