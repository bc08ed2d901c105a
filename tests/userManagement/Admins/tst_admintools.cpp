// The tools "-settings" and "-admins" run in-process as the program runs
// them: the administrator login first, then the settings window or the
// administrators dialog; a refused or cancelled login opens neither.
#include "Settings/Base/abstractsettingswidget.h"
#include "Settings/settingsdlg.h"
#include "admindialogdriver.h"
#include "databaseApi/api/storageDb/table/admininfo.h"
#include "dialogwatcher.h"
#include "service/startup.h"
#include "storagedbfile.h"
#include "storageuserrows.h"
#include "userManagement/Admins/admindlg.h"
#include "userManagement/Admins/admintools.h"
#include "userManagement/usermgr.h"

#include <QGroupBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTreeWidgetItemIterator>
#include <QTreeWidget>
#include <QtTest>

// Runs the two tools through runTool with a DialogWatcher whose callback acts as the user on the
// windows that open. The dialogs block in exec, so the callback has to end each of them, or
// runTool does not return. What the callback sees goes into locals captured by reference, and the
// checks after runTool compare them with the expected windows, page and administrator. The tests
// share the storage file and the process-wide UserMgr::currentAdmin, which init puts back to a
// known state before each run.
class tst_AdminTools : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void toolOpensBehindTheLogin_data();
    void toolOpensBehindTheLogin();
    void everyCaptionOfTheSettingsToolShowsItsPage();

private:
    // Built once in initTestCase, then renewed before and removed after each test or data row.
    StorageDbFile m_file;
};

void tst_AdminTools::initTestCase()
{
    QVERIFY(m_file.build());
    // What the program installs before it runs a tool.
    AdminTools::install();
    // The window lives only as long as the runner's call: it is built on the stack and gone once
    // exec returns. The watcher callbacks may therefore use its pointer only while exec runs.
    setSettingsWindowRunner([] {
        SettingsDlg window(nullptr);
        return window.exec();
    });
}

void tst_AdminTools::init()
{
    QVERIFY(m_file.renew());
    // The table is emptied first so that Ivan is the only row. The administrators dialog is
    // checked by its cell (0, 0), and an accepted login by the id 2.
    QVERIFY(m_file.db().exec("DELETE FROM admins"));
    QVERIFY(m_file.db().insertRow("admins", {{"id", 2}, {"login", "Ivan"}, {"password", StorageUserRows::md5("p")}}));
    // An accepted row leaves id 2 here. Without the reset a refused or cancelled row after it
    // would still find 2 where it expects 0.
    UserMgr::currentAdmin() = AdminInfo();
}

void tst_AdminTools::cleanup()
{
    m_file.remove();
}

void tst_AdminTools::toolOpensBehindTheLogin_data()
{
    QTest::addColumn<QString>("tool");
    // Typed as "login=password"; empty: the login is cancelled.
    QTest::addColumn<QString>("typed");
    // Each window shown, in order, as the watcher describes it.
    QTest::addColumn<QStringList>("windows");

    const QString login = QStringLiteral("AuthenticationDlg: Проверка учетной записи администратора");
    const QString refused = QStringLiteral("QMessageBox: Неверный логин или пароль");
    QTest::newRow("-settings") << "-settings" << "Ivan=p"
                               << QStringList{login, "SettingsDlg: Управление сервером"};
    // Only the case of the first letter differs from the stored "Ivan", so this row fails if
    // logins are ever compared without regard to case. The "-admins" row with "Ivan=P" does the
    // same for the password.
    QTest::newRow("-settings, wrong login") << "-settings" << "ivan=p" << QStringList{login, refused};
    QTest::newRow("-settings, cancelled") << "-settings" << "" << QStringList{login};
    QTest::newRow("-admins") << "-admins" << "Ivan=p" << QStringList{login, "AdminDlg: Администрирование"};
    QTest::newRow("-admins, wrong password") << "-admins" << "Ivan=P" << QStringList{login, refused};
}

void tst_AdminTools::toolOpensBehindTheLogin()
{
    QFETCH(QString, tool);
    QFETCH(QString, typed);
    QFETCH(QStringList, windows);

    bool loginAnswered = false;
    bool loginStayed = false;
    QString firstPage;
    // The branches go from the windows known by type to the login, which is whatever is left. A
    // new kind of window needs its own branch above the login part, or it would be taken for the
    // login.
    DialogWatcher watcher([&](QWidget* window) {
        // Has to come before the loginAnswered check: the refusal box appears when that flag is
        // already set, and would otherwise be left unanswered.
        if (auto* box = qobject_cast<QMessageBox*>(window)) {
            DialogWatcher::clickButton(box, QStringLiteral("OK"));
            return;
        }
        if (auto* settings = qobject_cast<SettingsDlg*>(window)) {
            QTreeWidgetItem* current = settings->findChild<QTreeWidget*>()->currentItem();
            // The current item may be a page below a section, so the section's caption is taken in
            // that case and the item's own caption when it is at the top level.
            firstPage = current->parent() ? current->parent()->text(0) : current->text(0);
            AdminDialogDriver::save(window, QStringLiteral("admins_settingstool"));
            // Ends the exec inside the runner installed by initTestCase, which lets runTool
            // return.
            settings->reject();
            return;
        }
        if (qobject_cast<AdminDlg*>(window)) {
            QCOMPARE(window->findChild<QTableWidget*>()->item(0, 0)->text(), QStringLiteral("Ivan"));
            DialogWatcher::dismiss(window);
            return;
        }
        // Further calls for the login window stop here, so the credentials are typed only once.
        if (loginAnswered)
            return;
        loginAnswered = true;
        if (!typed.isEmpty()) {
            // For "Ivan=p" the sign is at 4: left(4) gives "Ivan" and mid(5) gives "p".
            const int at = typed.indexOf(QLatin1Char('='));
            AdminDialogDriver::type(window, QStringLiteral("Логин"), typed.left(at));
            AdminDialogDriver::type(window, QStringLiteral("Пароль"), typed.mid(at + 1));
            DialogWatcher::clickButton(window, QStringLiteral("OK"));
            // Read straight after the click and before Cancel below, since afterwards a refused
            // login would look the same as an accepted one.
            loginStayed = window->isVisible();
        }
        // Serves two cases: nothing was typed, or the login was refused and is still open. An
        // accepted login is already hidden and is not touched.
        if (window->isVisible())
            DialogWatcher::clickButton(window, QStringLiteral("Cancel"));
    });
    // The tool answers 0 for a refused or cancelled login as well, so the result alone does not
    // tell whether its window opened; the list of windows does.
    QCOMPARE(runTool({QStringLiteral("ZimStorageServer"), tool}), 0);
    QCOMPARE(watcher.shown(), windows);
    // Derived from the expected windows: login and SettingsDlg give true, login and QMessageBox
    // give false, and the login alone has size 1 and gives false.
    const bool accepted = windows.size() == 2 && !windows.last().startsWith(QStringLiteral("QMessageBox"));
    // True just for the refused rows. A cancelled row never sets loginStayed, as nothing was
    // typed.
    QCOMPARE(loginStayed, !typed.isEmpty() && !accepted);
    QCOMPARE(UserMgr::currentAdmin().id, accepted ? qint64(2) : qint64(0));
    if (windows.last().startsWith(QStringLiteral("SettingsDlg")))
        QCOMPARE(firstPage, QStringLiteral("Пользователи"));
}

// Each caption clicked as a user does; "caption=title" for every caption
// that has a page, the title read from the window's page box.
void tst_AdminTools::everyCaptionOfTheSettingsToolShowsItsPage()
{
    QStringList shown;
    bool loggedIn = false;
    DialogWatcher watcher([&](QWidget* window) {
        if (auto* settings = qobject_cast<SettingsDlg*>(window)) {
            auto* tree = settings->findChild<QTreeWidget*>();
            // The box has no name to search by, so it is reached as the parent of the page stack.
            auto* pageBox = qobject_cast<QGroupBox*>(settings->findChild<QStackedWidget*>()->parentWidget());
            // The iterator goes depth first, a parent before its children, and this fixes the
            // order of the expected list.
            for (QTreeWidgetItemIterator it(tree); *it; ++it) {
                // The click needs a point that is really on view: visualItemRect is in viewport
                // coordinates, and an item scrolled out of sight would not be hit. For the same
                // reason the click goes to the viewport and not to the tree.
                tree->scrollToItem(*it);
                QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier,
                                  tree->visualItemRect(*it).center());
                // A caption without a page leaves the box hidden and adds nothing to the list. A
                // page with an empty title still counts and gives an entry such as "Статусы=".
                if (pageBox->isVisible()) {
                    QCOMPARE(settings->currentPage()->title(), pageBox->title());
                    shown << (*it)->text(0) + QLatin1Char('=') + pageBox->title();
                }
            }
            settings->reject();
            return;
        }
        if (loggedIn)
            return;
        loggedIn = true;
        AdminDialogDriver::type(window, QStringLiteral("Логин"), QStringLiteral("Ivan"));
        AdminDialogDriver::type(window, QStringLiteral("Пароль"), QStringLiteral("p"));
        DialogWatcher::clickButton(window, QStringLiteral("OK"));
    });
    QCOMPARE(runTool({QStringLiteral("ZimStorageServer"), QStringLiteral("-settings")}), 0);
    // In tree order, caption on the left and page title on the right; the two often differ. A new
    // page has to be entered at its place in the tree, because the lists are compared item by
    // item.
    const QStringList expected{"Пользователи=Пользователи",
                               "Роли=Роли пользователей",
                               "Синхронизация=Синхронизация",
                               "Подключение=Настройки подключения",
                               "Почта=Настройки отправки писем",
                               "Резервное копирование=Настройка резервного копирования",
                               "Правила переноса смет=Правила переноса смет",
                               "Правила добавления документов=Правила добавления документов",
                               "Ограничение типов загружаемых документов=Ограничение типов загружаемых файлов",
                               "Блокировка отправки на повторную проверку=Блокировка отправки",
                               "Выгрузка данных КП=Настройка выгрузки данных КП",
                               "Импорт данных=Импорт данных в СЭД",
                               "Настройка=Настройки проверки",
                               "Статусы=",
                               "График загруженности=График загруженности сервера",
                               "Журнал событий=Журнал событий",
                               "Вид сметы=Вид сметы",
                               "Пользовательские атрибуты=Атрибуты документов",
                               "Атрибуты для папки=Атрибуты для папки"};
    QCOMPARE(shown, expected);
}

QTEST_MAIN(tst_AdminTools)
#include "tst_admintools.moc"
