// The administrators dialog offscreen: the table it reads, the built-in
// administrator on an empty table, the checks of a new administrator in
// their order, new ids, the deletion of the selected rows after the
// question, and a deletion that fails.
#include "userManagement/Admins/admindlg.h"

#include "admindialogdriver.h"
#include "dialogwatcher.h"
#include "storagedbfile.h"
#include "storageuserrows.h"
#include "userManagement/Admins/changepassworddlg.h"

#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

namespace {

// Each row becomes "id:login" in the order shown, the id taken from the first column's
// Qt::UserRole data, so the row of id 5 gives "5:Мария". One comparison then covers ids, logins
// and their order.
QStringList tableRows(AdminDlg& dialog)
{
    QStringList rows;
    auto* table = dialog.findChild<QTableWidget*>();
    for (int row = 0; row < table->rowCount(); ++row)
        rows << QStringLiteral("%1:%2").arg(table->item(row, 0)->data(Qt::UserRole).toLongLong()).arg(
            table->item(row, 0)->text());
    return rows;
}

// The caption must match exactly. The tests pass the result straight to QTest::mouseClick, so a
// caption changed in the dialog has to be changed in them too.
QPushButton* button(AdminDlg& dialog, const QString& text)
{
    for (QPushButton* candidate : dialog.findChildren<QPushButton*>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

// Compared word for word with the text of the message box, after the title and "|" that create()
// puts before it.
const QString kCharacters =
    QStringLiteral("Логин может содержать буквы кириллицы, латиницы, цифры, а также символы _ и -");

} // namespace

// Each test gets the same three administrators from init(), makes its own dialog, and compares the
// dialog's table with what is expected, mostly beside the database itself. A DialogWatcher must
// exist before the click that opens a window, because the results are compared as soon as that
// click returns.
class tst_AdminDlg : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void emptyTableGetsTheBuiltInAdministrator();
    void create_data();
    void create();
    void deleteSelected_data();
    void deleteSelected();
    void failedDeletionKeepsTheRow();
    void changePasswordOfTheCurrentRow();

private:
    // Sorted by id (1, 3, 5), while the dialog shows the same rows as 1, 5, 3, so the two lists
    // cannot be compared without sorting.
    QStringList storedAdmins() const { return m_file.db().rows("SELECT id || ':' || login FROM admins ORDER BY id"); }

    // Built once in initTestCase(), renewed before every test and data row, and removed after it.
    StorageDbFile m_file;
};

void tst_AdminDlg::initTestCase()
{
    QVERIFY(m_file.build());
}

void tst_AdminDlg::init()
{
    // Qt Test calls init() before each data row as well, so the administrator that one row of
    // create() stores is gone before the next.
    QVERIFY(m_file.renew());
    QVERIFY(m_file.db().exec("DELETE FROM admins"));
    // Ids with a gap: a new one is the largest plus 1.
    for (const auto& admin : QList<QPair<int, QString>>{{1, "Ivan"}, {5, "Мария"}, {3, "Petr"}})
        QVERIFY(m_file.db().insertRow("admins", {{"id", admin.first}, {"login", admin.second},
                                                 {"password", StorageUserRows::md5("p")}}));
}

void tst_AdminDlg::cleanup()
{
    m_file.remove();
}

void tst_AdminDlg::emptyTableGetsTheBuiltInAdministrator()
{
    // Takes away the rows of init(). It must come before the dialog is made, as the dialog's table
    // is read right after construction.
    QVERIFY(m_file.db().exec("DELETE FROM admins"));
    AdminDlg dialog(nullptr);
    QCOMPARE(tableRows(dialog), QStringList{"1:mirobal"});
    // The built-in administrator is written to the database, not just shown.
    QCOMPARE(storedAdmins(), QStringList{"1:mirobal"});
}

void tst_AdminDlg::create_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("repeat");
    // Empty: stored.
    QTest::addColumn<QString>("refusal");

    // The checks in order: each row fails the named one and would fail the
    // later ones too.
    QTest::newRow("repeat differs, before an empty login") << "" << "a" << "b" << "Пароли не совпадают";
    // The repeat is compared with regard to case.
    QTest::newRow("repeat in other letters") << "Нина" << "Pass" << "pass" << "Пароли не совпадают";
    QTest::newRow("empty login") << "" << "" << "" << "Введите логин";
    // Only the trailing space tells this login from the stored "Ivan"; trimming it first would
    // give the duplicate message instead.
    QTest::newRow("blank, before the duplicate check") << "Ivan " << "" << "" << kCharacters;
    QTest::newRow("dot") << "ivan.p" << "" << "" << kCharacters;
    QTest::newRow("at sign") << "ivan@corp" << "" << "" << kCharacters;
    // In Unicode ё and Ё lie outside the ranges а-я and А-Я, so a login with either is refused
    // although both are Cyrillic letters.
    QTest::newRow("ё") << "Пётр" << "" << "" << kCharacters;
    QTest::newRow("Ё") << "Ёлкин" << "" << "" << kCharacters;
    QTest::newRow("line break") << "ivan\nx" << "" << "" << kCharacters;
    QTest::newRow("duplicate in other letters") << "ivan" << "x" << "x" << "Такой логин уже существует";
    // SQLite's own lower() and NOCASE fold ASCII letters only, so a comparison left to them would
    // take МАРИЯ and Мария for two logins.
    QTest::newRow("Cyrillic duplicate in other letters") << "МАРИЯ" << "" << "" << "Такой логин уже существует";
    QTest::newRow("letters, digit, underscore, hyphen") << "отдел_2-b" << "Пароль-1" << "Пароль-1" << "";
    // Two empty password fields agree with each other, and an empty password is accepted.
    QTest::newRow("empty password") << "Sidorov" << "" << "" << "";
}

void tst_AdminDlg::create()
{
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(QString, repeat);
    QFETCH(QString, refusal);

    AdminDlg dialog(nullptr);
    const QStringList before = tableRows(dialog);
    QStringList boxes;
    // Becomes true only if the form is still open after OK with all three entries as typed.
    bool stayed = false;
    bool answered = false;
    DialogWatcher watcher([&](QWidget* window) {
        if (auto* box = qobject_cast<QMessageBox*>(window)) {
            boxes << box->windowTitle() + QLatin1Char('|') + box->text();
            DialogWatcher::clickButton(box, QStringLiteral("OK"));
            return;
        }
        if (answered)
            return;
        // Set before anything is clicked, so that a further call for the form, even one made
        // during the click, does not fill it again.
        answered = true;
        AdminDialogDriver::type(window, QStringLiteral("Логин"), login);
        AdminDialogDriver::type(window, QStringLiteral("Пароль"), password);
        AdminDialogDriver::type(window, QStringLiteral("Подтверждение пароля"), repeat);
        AdminDialogDriver::save(window, QStringLiteral("admins_createadmin"));
        DialogWatcher::clickButton(window, QStringLiteral("OK"));
        // An accepted form has closed and leaves nothing to compare; a refused one is checked and
        // then cancelled.
        if (!window->isVisible())
            return;
        stayed = AdminDialogDriver::text(window, QStringLiteral("Логин")) == login
                 && AdminDialogDriver::text(window, QStringLiteral("Пароль")) == password
                 && AdminDialogDriver::text(window, QStringLiteral("Подтверждение пароля")) == repeat;
        DialogWatcher::clickButton(window, QStringLiteral("Cancel"));
    });
    QTest::mouseClick(button(dialog, QStringLiteral("Создать")), Qt::LeftButton);

    if (!refusal.isEmpty()) {
        // Comparing the whole list also proves that a single box came up: the first failed check
        // ends the checking.
        QCOMPARE(boxes, QStringList{"Ошибка|" + refusal});
        QVERIFY(stayed);
        QCOMPARE(tableRows(dialog), before);
        QCOMPARE(storedAdmins(), QStringList({"1:Ivan", "3:Petr", "5:Мария"}));
        return;
    }
    QCOMPARE(boxes, QStringList());
    // The largest id is 5, so the new one is 6; counting the three rows would give 4. The new row
    // stands last.
    QCOMPARE(tableRows(dialog), before + QStringList{"6:" + login});
    QCOMPARE(storedAdmins(), QStringList({"1:Ivan", "3:Petr", "5:Мария", "6:" + login}));
    QCOMPARE(m_file.db().value("SELECT password FROM admins WHERE id = 6").toString(), StorageUserRows::md5(password));
}

void tst_AdminDlg::deleteSelected_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("left");
    QTest::newRow("Yes") << "Yes" << QStringList{"5:Мария"};
    QTest::newRow("No") << "No" << QStringList({"1:Ivan", "5:Мария", "3:Petr"});
}

// The first and the last row are selected; the question counts two records.
void tst_AdminDlg::deleteSelected()
{
    QFETCH(QString, answer);
    QFETCH(QStringList, left);
    AdminDlg dialog(nullptr);
    dialog.show();
    QCOMPARE(tableRows(dialog), QStringList({"1:Ivan", "5:Мария", "3:Petr"}));
    auto* table = dialog.findChild<QTableWidget*>();
    table->selectRow(0);
    // Adds row 2 to the selection and leaves row 1 out. With this gap, removing row 0 first moves
    // the other selected row from 2 to 1, so a deletion by stale row numbers would show.
    table->setRangeSelected(QTableWidgetSelectionRange(2, 0, 2, 0), true);
    AdminDialogDriver::save(&dialog, QStringLiteral("admins_admins"));

    QStringList boxes;
    DialogWatcher watcher([&](QWidget* window) {
        boxes << window->windowTitle() + QLatin1Char('|') + static_cast<QMessageBox*>(window)->text();
        DialogWatcher::clickButton(window, answer);
    });
    QTest::mouseClick(button(dialog, QStringLiteral("Удалить")), Qt::LeftButton);
    QCOMPARE(boxes, QStringList{"Подтверждение удаления|Вы действительно хотите удалить 2 записей?"});
    QCOMPARE(tableRows(dialog), left);
    // The table's order is 1, 5, 3 and the query's 1, 3, 5; sorting both as text leaves only the
    // content to compare.
    left.sort();
    QStringList stored = storedAdmins();
    stored.sort();
    QCOMPARE(stored, left);
}

// The administrators table cannot be written: the rows stay as they are
// stored, and the dialog says so.
void tst_AdminDlg::failedDeletionKeepsTheRow()
{
    AdminDlg dialog(nullptr);
    dialog.show();
    dialog.findChild<QTableWidget*>()->selectRow(1);
    // Renamed only after the dialog has read its rows, so the loading succeeds and the deletion
    // fails.
    QVERIFY(m_file.db().exec("ALTER TABLE admins RENAME TO admins_elsewhere"));
    QStringList boxes;
    DialogWatcher watcher([&](QWidget* window) {
        auto* box = static_cast<QMessageBox*>(window);
        boxes << box->text();
        // The question has several buttons and the failure message one, so the count tells which
        // answer to give.
        DialogWatcher::clickButton(window, box->buttons().size() > 1 ? QStringLiteral("Yes") : QStringLiteral("OK"));
    });
    QTest::mouseClick(button(dialog, QStringLiteral("Удалить")), Qt::LeftButton);
    QCOMPARE(boxes, QStringList({"Вы действительно хотите удалить 1 записей?", "Не удалось удалить: Мария"}));
    QCOMPARE(tableRows(dialog), QStringList({"1:Ivan", "5:Мария", "3:Petr"}));
}

// The password of the current row's administrator, not of a user of that id.
void tst_AdminDlg::changePasswordOfTheCurrentRow()
{
    // A user with Petr's id 3 and the same password hash: a change made in the wrong table would
    // show in the last two queries.
    QVERIFY(StorageUserRows::addEntry(m_file.db(), 3, -1, StorageUserRows::User, "user3",
                                      {{"password", StorageUserRows::md5("p")}}));
    AdminDlg dialog(nullptr);
    dialog.show();
    // Row 2 holds id 3, so taking the row number for the id would also be noticed.
    dialog.findChild<QTableWidget*>()->setCurrentCell(2, 0);
    QString shown;
    DialogWatcher watcher([&](QWidget* window) {
        QVERIFY(qobject_cast<ChangePasswordDlg*>(window));
        // Read before OK is clicked, while the form is still open.
        shown = AdminDialogDriver::text(window, QStringLiteral("Пользователь"));
        AdminDialogDriver::type(window, QStringLiteral("Новый пароль"), "n");
        AdminDialogDriver::type(window, QStringLiteral("Подтверждение пароля"), "n");
        DialogWatcher::clickButton(window, QStringLiteral("OK"));
    });
    QTest::mouseClick(button(dialog, QStringLiteral("Сменить пароль")), Qt::LeftButton);
    QCOMPARE(shown, QStringLiteral("Petr"));
    QCOMPARE(m_file.db().value("SELECT password FROM admins WHERE id = 3").toString(), StorageUserRows::md5("n"));
    QCOMPARE(m_file.db().value("SELECT password FROM users WHERE id = 3").toString(), StorageUserRows::md5("p"));
    QCOMPARE(tableRows(dialog), QStringList({"1:Ivan", "5:Мария", "3:Petr"}));
}

QTEST_MAIN(tst_AdminDlg)
#include "tst_admindlg.moc"
