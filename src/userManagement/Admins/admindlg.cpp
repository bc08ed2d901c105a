/*
 * Shows the administrator accounts in a one-column table and lets them be created, given a new
 * password or deleted. Each table item carries the login as its text and the account id under
 * Qt::UserRole, and the password and delete slots take the id from there, so row numbers never
 * serve as identities. The accounts are loaded once, in the constructor. Afterwards a created
 * account is appended and a deleted one removed in place, without loading the list again.
 */
#include "admindlg.h"

#include "admindialoglook.h"
#include "changepassworddlg.h"
#include "createadmindlg.h"
#include "logging.h"
#include "userManagement/usermgr.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

AdminDlg::AdminDlg(QWidget* parent)
    : QDialog(parent)
    , m_table(new QTableWidget(this))
{
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->hide();
    m_table->setAccessibleName(QStringLiteral("Список администраторов"));

    auto* create = new QPushButton(QStringLiteral("Создать"), this);
    auto* changePassword = new QPushButton(QStringLiteral("Сменить пароль"), this);
    auto* remove = new QPushButton(QStringLiteral("Удалить"), this);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(create);
    buttons->addWidget(changePassword);
    buttons->addWidget(remove);
    buttons->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(m_table);
    layout->addLayout(buttons);

    connect(create, &QPushButton::clicked, this, &AdminDlg::slotCreateAdmin);
    connect(changePassword, &QPushButton::clicked, this, &AdminDlg::slotChangePassword);
    connect(remove, &QPushButton::clicked, this, &AdminDlg::slotDeleteAdmins);
    AdminDialogLook::apply(this, QStringLiteral("Администрирование"));
    // Must come before the width below: the table has no column until fillAdmins sets one, and the
    // minimum width is measured from that column's header.
    fillAdmins();
    // Wide enough for the whole column header.
    m_table->setMinimumWidth(m_table->horizontalHeader()->sectionSizeHint(0) + 2 * m_table->frameWidth());
    resize(sizeHint().width(), 320);
}

// An empty list makes UserMgr add the built-in administrator, which is then shown as the only row.
// If that fails as well, the table keeps its header and no rows.
void AdminDlg::fillAdmins()
{
    QList<AdminInfo> admins = UserMgr::getAdmins();
    if (admins.isEmpty()) {
        AdminInfo builtIn;
        if (UserMgr::addBuiltInAdmin(builtIn))
            admins << builtIn;
    }
    m_table->setColumnCount(1);
    m_table->setHorizontalHeaderLabels({QStringLiteral("Список администраторов")});
    // appendRow only adds at the end, so the table starts from zero rows.
    m_table->setRowCount(0);
    for (const AdminInfo& admin : qAsConst(admins))
        appendRow(admin.id, admin.login);
}

void AdminDlg::appendRow(qint64 id, const QString& login)
{
    // The count before growing is the index of the new row: with 3 rows, the item goes to row 3
    // and the count becomes 4.
    const int row = m_table->rowCount();
    m_table->setRowCount(row + 1);
    auto* item = new QTableWidgetItem(login);
    item->setData(Qt::UserRole, id);
    m_table->setItem(row, 0, item);
}

void AdminDlg::slotCreateAdmin()
{
    CreateAdminDlg dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Accepted alone does not prove that an account was stored: the dialog also accepts after a
    // failed store and then returns an empty record, which must not become a row.
    const AdminInfo admin = dialog.admin();
    if (admin.id == 0 || admin.login.isEmpty()) {
        LOG_ERR << "new admin is invalid";
        return;
    }
    appendRow(admin.id, admin.login);
}

void AdminDlg::slotChangePassword()
{
    // The current row is -1 when no cell is current. With several rows selected, only the current
    // one gets the new password.
    const int row = m_table->currentRow();
    if (row < 0 || !m_table->item(row, 0))
        return;
    // The 0 marks the id as an administrator's, not a user's. The table needs no update
    // afterwards, since it shows logins only.
    ChangePasswordDlg dialog(0, m_table->item(row, 0)->data(Qt::UserRole).toLongLong());
    dialog.exec();
}

void AdminDlg::slotDeleteAdmins()
{
    QList<int> rows;
    for (const QTableWidgetItem* item : m_table->selectedItems()) {
        // Each row may appear once only; a repeated number would delete whichever row had moved
        // into its place.
        if (!rows.contains(item->row()))
            rows << item->row();
    }
    if (rows.isEmpty())
        return;
    const auto answer = QMessageBox::question(
        this, QStringLiteral("Подтверждение удаления"),
        QStringLiteral("Вы действительно хотите удалить %1 записей?").arg(rows.size()),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;

    // From the bottom up, so that the rows still to go keep their numbers.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    QStringList kept;
    for (int row : qAsConst(rows)) {
        const QTableWidgetItem* item = m_table->item(row, 0);
        // A row whose administrator is still stored stays in the table.
        if (!UserMgr::deleteAdmin(item->data(Qt::UserRole).toLongLong())) {
            // Rows are visited from the highest down, so prepending restores the table's order: if
            // rows 5 and 2 both fail, the message names row 2 first.
            kept.prepend(item->text());
            continue;
        }
        // This destroys the row's item, so the id and login have to be read before it.
        m_table->removeRow(row);
    }
    if (!kept.isEmpty())
        QMessageBox::critical(this, QStringLiteral("Ошибка"),
                              QStringLiteral("Не удалось удалить: %1").arg(kept.join(QStringLiteral(", "))));
}
