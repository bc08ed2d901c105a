// The settings window: its captions, which boxes a caption shows, page
// switching by clicks only, and the database error box.
#include "Settings/Base/abstractsettingswidget.h"
#include "Settings/Sync/userssyncwidget.h"
#include "Settings/UserRoles/userroleswidget.h"
#include "Settings/Users/userswidget.h"
#include "Settings/backupsettingswidget.h"
#include "Settings/settingsdlg.h"
#include "Utils/Sql/sqlutils.h"
#include "databaseApi/api/storageDb/storagedbupdater.h"
#include "dialogwatcher.h"
#include "serversettings.h"
#include "storageschematestdb.h"
#include "testprogramdir.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QTableWidget>
#include <QSqlDatabase>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

// Each test works on a fresh window over a fresh program folder, both made in init(). Pages are
// reached as a user reaches them, by clicking captions in the tree, and the helpers below find the
// widgets anew at each call.
class tst_SettingsDlg : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void captionsAndExpansion();
    void captionShowsItsPage_data();
    void captionShowsItsPage();
    void keyboardDoesNotSwitchPages();
    void noCurrentItemShowsTheEmptyPage();
    void failedQueryOpensErrorBox();
    void usersPageReloadsAfterSyncAndRestore_data();
    void usersPageReloadsAfterSyncAndRestore();
    void rolesAndDomainsReloadAfterRestore();
    void rendersEveryPage();

private:
    QTreeWidgetItem* item(const QString& caption) const;
    void click(QTreeWidgetItem* item);
    QGroupBox* pageBox() const;
    QGroupBox* descriptionBox() const;

    // Declared before the window, so it is destroyed after it: the folder outlasts the window that
    // works in it.
    std::unique_ptr<TestProgramDir> m_dir;
    std::unique_ptr<SettingsDlg> m_window;
};

void tst_SettingsDlg::init()
{
    // The old folder has to go before the new one is made. Assigning alone would construct the new
    // object first and run the old one's destructor after it.
    m_dir.reset();
    m_dir = std::make_unique<TestProgramDir>();
    // Settings are read again for the new folder before the window is built, so its pages do not
    // start from the previous test's values.
    ServerSettings::loadCachedSettings();
    m_window = std::make_unique<SettingsDlg>();
    m_window->show();
    // The visibility checks and mouse clicks in the tests need a window that is really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void tst_SettingsDlg::cleanup()
{
    // Closes the window but keeps the folder, which the next init() replaces.
    m_window.reset();
}

QTreeWidgetItem* tst_SettingsDlg::item(const QString& caption) const
{
    // Looks through all levels for the whole caption, so "Настройка" does not match a longer text.
    // The users page has a tree of its own, so this relies on findChild meeting the caption tree
    // first.
    const QList<QTreeWidgetItem*> found =
        m_window->findChild<QTreeWidget*>()->findItems(caption, Qt::MatchExactly | Qt::MatchRecursive);
    // Null when no item has the caption.
    return found.value(0);
}

// Clicks the middle of the caption with a real mouse event, because pages switch on clicks and not
// on a change of the current item.
void tst_SettingsDlg::click(QTreeWidgetItem* item)
{
    QTreeWidget* tree = m_window->findChild<QTreeWidget*>();
    // On the test's small screen the wrapped captions need more room than
    // the tree has: a person scrolls to the caption first.
    tree->scrollToItem(item);
    const QRect rect = tree->visualItemRect(item);
    // The event goes to the viewport, as visualItemRect() gives its rectangle in viewport
    // coordinates.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
}

QGroupBox* tst_SettingsDlg::pageBox() const
{
    // Found through the page stack it encloses, because its title changes with the page and cannot
    // serve as a key.
    return qobject_cast<QGroupBox*>(m_window->findChild<QStackedWidget*>()->parentWidget());
}

QGroupBox* tst_SettingsDlg::descriptionBox() const
{
    // This box keeps one title whatever page is shown, so the title is enough to find it.
    for (QGroupBox* box : m_window->findChildren<QGroupBox*>()) {
        if (box->title() == "Описание")
            return box;
    }
    return nullptr;
}

void tst_SettingsDlg::captionsAndExpansion()
{
    QTreeWidget* tree = m_window->findChild<QTreeWidget*>();
    QStringList captions;
    // The iterator visits a parent before its children, so the flat list keeps the tree's order
    // and two leading spaces mark a child. "Служебные" is followed by "  Подключение", for
    // example.
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        const QString indent = (*it)->parent() ? "  " : "";
        captions << indent + (*it)->text(0);
        // The tooltip repeats the caption in full.
        QCOMPARE((*it)->toolTip(0), (*it)->text(0));
        if ((*it)->childCount())
            QVERIFY((*it)->isExpanded());
    }
    const QStringList expected{"Пользователи",
                               "  Роли",
                               "  Синхронизация",
                               "Служебные",
                               "  Подключение",
                               "  Почта",
                               "  Резервное копирование",
                               "  Правила переноса смет",
                               "  Правила добавления документов",
                               "  Ограничение типов загружаемых документов",
                               "  Блокировка отправки на повторную проверку",
                               "  Выгрузка данных КП",
                               "Импорт данных",
                               "Проверка",
                               "  Настройка",
                               "  Статусы",
                               "Мониторинг доступа",
                               "  График загруженности",
                               "  Журнал событий",
                               "Атрибуты документа",
                               "  Вид сметы",
                               "  Пользовательские атрибуты",
                               "  Атрибуты для папки"};
    QCOMPARE(captions, expected);
    QVERIFY(tree->header()->isHidden());
    QCOMPARE(m_window->windowTitle(), QString("Управление сервером"));
    // The window itself has chosen the first item; no click has been made yet.
    QVERIFY(!m_window->windowIcon().isNull());
    // It opens on its first page.
    QCOMPARE(tree->currentItem(), item("Пользователи"));
    QCOMPARE(pageBox()->title(), QString("Пользователи"));
}

// The caption in the tree and the title of the page may differ: "Роли" opens "Роли пользователей".
// An empty title stands for a caption that only groups others and must hide both boxes.
void tst_SettingsDlg::captionShowsItsPage_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("title"); // empty: a group caption
    QTest::addColumn<bool>("description");
    QTest::newRow("users") << "Пользователи" << "Пользователи" << false;
    QTest::newRow("roles") << "Роли" << "Роли пользователей" << false;
    QTest::newRow("connection") << "Подключение" << "Настройки подключения" << true;
    QTest::newRow("mail") << "Почта" << "Настройки отправки писем" << false;
    QTest::newRow("backup") << "Резервное копирование" << "Настройка резервного копирования" << false;
    QTest::newRow("estimates") << "Правила переноса смет" << "Правила переноса смет" << true;
    QTest::newRow("file types") << "Ограничение типов загружаемых документов"
                                << "Ограничение типов загружаемых файлов" << true;
    QTest::newRow("blocking") << "Блокировка отправки на повторную проверку" << "Блокировка отправки" << true;
    QTest::newRow("export") << "Выгрузка данных КП" << "Настройка выгрузки данных КП" << true;
    QTest::newRow("import") << "Импорт данных" << "Импорт данных в СЭД" << true;
    QTest::newRow("checking") << "Настройка" << "Настройки проверки" << true;
    QTest::newRow("load graph") << "График загруженности" << "График загруженности сервера" << false;
    QTest::newRow("journal") << "Журнал событий" << "Журнал событий" << false;
    QTest::newRow("estimate kinds") << "Вид сметы" << "Вид сметы" << true;
    QTest::newRow("document attributes") << "Пользовательские атрибуты" << "Атрибуты документов" << true;
    QTest::newRow("folder acts") << "Атрибуты для папки" << "Атрибуты для папки" << true;
    QTest::newRow("group: service") << "Служебные" << "" << false;
    QTest::newRow("group: checking") << "Проверка" << "" << false;
    QTest::newRow("group: access monitoring") << "Мониторинг доступа" << "" << false;
    QTest::newRow("group: attributes") << "Атрибуты документа" << "" << false;
}

void tst_SettingsDlg::captionShowsItsPage()
{
    QFETCH(QString, caption);
    QFETCH(QString, title);
    QFETCH(bool, description);
    // From a group caption, so both boxes have to come back.
    click(item("Проверка"));
    // Both boxes are hidden now, so finding one visible after the next click means that click
    // brought it back. In the "group: checking" row the same caption is clicked twice and the
    // boxes stay hidden.
    QVERIFY(pageBox()->isHidden());
    QVERIFY(descriptionBox()->isHidden());

    click(item(caption));
    // For "Подключение" both boxes appear, for "Почта" the page box alone, for "Служебные"
    // neither.
    QCOMPARE(pageBox()->isVisible(), !title.isEmpty());
    QCOMPARE(descriptionBox()->isVisible(), description);
    // A group caption has no page title or description to compare.
    if (title.isEmpty())
        return;
    QCOMPARE(pageBox()->title(), title);
    // The box title and the page's own title must agree, which ties currentPage() to what is on
    // screen.
    QCOMPARE(m_window->currentPage()->title(), title);
    if (description)
        QCOMPARE(descriptionBox()->findChild<QLabel*>()->text(), m_window->currentPage()->description());
}

void tst_SettingsDlg::keyboardDoesNotSwitchPages()
{
    QTreeWidget* tree = m_window->findChild<QTreeWidget*>();
    click(item("Почта"));
    AbstractSettingsWidget* mail = m_window->currentPage();
    tree->setFocus();
    // The Down key moves the current item from "Почта" to the caption below it, while the mail
    // page has to stay in view.
    QTest::keyClick(tree, Qt::Key_Down);
    QCOMPARE(tree->currentItem(), item("Резервное копирование"));
    QCOMPARE(m_window->currentPage(), mail);
    QCOMPARE(pageBox()->title(), QString("Настройки отправки писем"));
}

void tst_SettingsDlg::noCurrentItemShowsTheEmptyPage()
{
    QTreeWidget* tree = m_window->findChild<QTreeWidget*>();
    tree->setCurrentItem(nullptr);
    // Called directly, since clearing the current item is not a click and clicks are what switch
    // pages.
    m_window->slotSettingsItemChanged();
    QVERIFY(pageBox()->isVisible());
    QCOMPARE(pageBox()->title(), QString());
    QVERIFY(descriptionBox()->isHidden());
    // The class name is compared exactly, so a page derived from the base class would not pass:
    // the empty page is the plain base class itself.
    QCOMPARE(m_window->currentPage()->metaObject()->className(), "AbstractSettingsWidget");
}

void tst_SettingsDlg::failedQueryOpensErrorBox()
{
    // The error box is dismissed by the watcher; nobody else would close it.
    DialogWatcher watcher(&DialogWatcher::dismiss);
    QString caption;
    connect(SqlUtils::instance(false), &SqlUtils::message, this,
            [&caption](const QString& title, const QString&) { caption = title; });
    {
        // The handle lives in an inner block because removeDatabase() needs every QSqlDatabase
        // copy of the connection gone, or Qt warns that it is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "broken");
        db.setDatabaseName(":memory:");
        QVERIFY(db.open());
        int value = 0;
        // The table does not exist, so the query fails, and that failure is what raises the
        // message.
        QVERIFY(!SqlUtils::instance(false)->selectInt(&db, "SELECT missing FROM nowhere", &value));
    }
    QSqlDatabase::removeDatabase("broken");
    // Polled rather than checked at once, so a box that opens from the event loop is also caught.
    QTRY_COMPARE(watcher.shown().size(), 1);
    QVERIFY(watcher.shown().first().startsWith("QMessageBox: "));
    QCOMPARE(caption, QString("Ошибка запроса к БД"));
    QVERIFY(m_window->isVisible());
}

void tst_SettingsDlg::usersPageReloadsAfterSyncAndRestore_data()
{
    // The page is given by class name and the signal by method name, so one test body can raise
    // either through the meta-object.
    QTest::addColumn<QString>("page");
    QTest::addColumn<QByteArray>("signal");
    QTest::newRow("synchronisation") << "UsersSyncWidget" << QByteArray("signalUpdateUsers");
    QTest::newRow("restore") << "BackupSettingsWidget" << QByteArray("signalRestored");
}

// The users page reloads without being chosen: the item put into its tree
// here is gone after the other page's signal, as the storage has no users.
void tst_SettingsDlg::usersPageReloadsAfterSyncAndRestore()
{
    QFETCH(QString, page);
    QFETCH(QByteArray, signal);
    UsersWidget* users = m_window->findChild<UsersWidget*>();
    QVERIFY(users);
    users->tree()->addTopLevelItem(new QTreeWidgetItem(QStringList{"stale"}));
    // Another page is brought to the front, so the reload cannot come from the users page being
    // chosen.
    click(item("Подключение"));
    QObject* sender = nullptr;
    for (QObject* child : m_window->findChildren<AbstractSettingsWidget*>()) {
        if (child->metaObject()->className() == page)
            sender = child;
    }
    QVERIFY(sender);
    // A signal can be invoked by name like a slot. Sender and receiver share a thread, so the
    // reload is done when the call returns.
    QVERIFY(QMetaObject::invokeMethod(sender, signal.constData()));
    QCOMPARE(users->tree()->topLevelItemCount(), 0);
}

// The roles and domains pages show what a restore brought without being
// chosen: the restored storage is written behind the window's back, as the
// restore does, and the backup page says it has restored.
void tst_SettingsDlg::rolesAndDomainsReloadAfterRestore()
{
    // The window from init() is closed first. The new one is built after the database is filled,
    // so its pages load these rows at the start.
    m_window.reset();
    QVERIFY(QDir().mkpath("bases"));
    StorageSchemaTestDb storage("bases/storage_db");
    QVERIFY(StorageDbUpdater::instance()->createDatabase(storage.db()) == 1);
    // Roles are cleared before the insert, so the count of one below does not depend on what the
    // new schema brings along.
    QVERIFY(storage.execAll({"DELETE FROM roles", "INSERT INTO roles (id, name, mask) VALUES (1, 'Читатель', '1')",
                             "INSERT INTO domains (id, name, dn, login, password) VALUES (7, 'dc1', 'corp.local', "
                             "'svc', '')"}));
    m_window = std::make_unique<SettingsDlg>();
    auto* roles = m_window->findChild<UserRolesWidget*>()->findChild<QListWidget*>();
    auto* domains = m_window->findChild<UsersSyncWidget*>()->findChild<QTableWidget*>();
    // The first state is checked so that the later change can be credited to the signal.
    QCOMPARE(roles->count(), 1);
    QCOMPARE(domains->rowCount(), 1);

    // The domain is removed and one role becomes two, so both a shrinking and a growing list are
    // covered.
    QVERIFY(storage.execAll({"DELETE FROM roles", "INSERT INTO roles (id, name, mask) VALUES (2, 'Сметчик', '1')",
                             "INSERT INTO roles (id, name, mask) VALUES (3, 'Архивариус', '1')",
                             "DELETE FROM domains"}));
    QVERIFY(QMetaObject::invokeMethod(m_window->findChild<BackupSettingsWidget*>(), "signalRestored"));
    QStringList names;
    for (int row = 0; row < roles->count(); ++row)
        names << roles->item(row)->text();
    // The order is that of the ids 2 and 3; by the alphabet "Архивариус" would come first.
    QCOMPARE(names, (QStringList{"Сметчик", "Архивариус"}));
    QCOMPARE(domains->rowCount(), 0);
}

// Each page as a person sees it; with ZIM_SCREENSHOT_DIR set the pictures are
// kept there.
void tst_SettingsDlg::rendersEveryPage()
{
    const QString folder = qEnvironmentVariable("ZIM_SCREENSHOT_DIR");
    QTreeWidget* tree = m_window->findChild<QTreeWidget*>();
    int n = 0;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        // Group captions are clicked as well, so their pictures show the window with both boxes
        // hidden.
        click(*it);
        const QImage picture = m_window->grab().toImage();
        QVERIFY(!picture.isNull());
        // The counter moves on only when pictures are kept: settings_00.png, settings_01.png and
        // so on in tree order, padded to two digits so that they sort.
        if (!folder.isEmpty())
            QVERIFY(picture.save(QStringLiteral("%1/settings_%2.png").arg(folder).arg(n++, 2, 10, QChar('0'))));
    }
}

QTEST_MAIN(tst_SettingsDlg)
#include "tst_settingsdlg.moc"
