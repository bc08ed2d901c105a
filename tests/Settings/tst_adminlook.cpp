// The administration GUI as its user sees it on a 1024x768 office screen:
// the settings window and every dialog open inside the screen, wide enough
// for their titles, their buttons read Russian, and each is painted at that
// size. With ZIM_SCREENSHOT_DIR set the pictures are kept there to be looked
// at.
#include "KevraWidgets/ToolLook/russiantexts.h"
#include "KevraWidgets/ToolLook/screenfit.h"
#include "KevraWidgets/ToolLook/toolstyle.h"
#include "Settings/Statuses/dialogability.h"
#include "Settings/UserRoles/adduserroledlg.h"
#include "Settings/UserRoles/selectcreatetypedlg.h"
#include "Settings/Users/createeditcompanydlg.h"
#include "Settings/Users/createeditgroupdlg.h"
#include "Settings/Users/createuserdlg.h"
#include "Settings/Users/edituserdlg.h"
#include "Settings/createeditattributedlg.h"
#include "Settings/settingsdlg.h"
#include "Utils/Sql/sqlmgr.h"
#include "accessMonitoring/gui/logfilter.h"
#include "accessMonitoring/gui/objectsselection.h"
#include "accessMonitoring/gui/usersselection.h"
#include "accessMonitoring/journalfilter.h"
#include "documentStatus/gui/statusrelationtable.h"
#include "holidays/fixedweekdaysmodel.h"
#include "holidays/gui/holidaysselectorwidget.h"
#include "holidays/holidayexceptionmodel.h"
#include "holidays/holidayexceptionset.h"
#include "serversettings.h"
#include "storagedbfile.h"
#include "storageuserrows.h"
#include "userManagement/Admins/admindlg.h"
#include "userManagement/Admins/authenticationdlg.h"
#include "userManagement/Admins/changepassworddlg.h"
#include "userManagement/Admins/createadmindlg.h"
#include "windowlook.h"
#include "zimpath.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTabWidget>
#include <QTableView>
#include <QTreeWidget>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

using Maker = std::function<QWidget*()>;

} // namespace

Q_DECLARE_METATYPE(Maker)

class tst_AdminLook : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void settingsWindowPages();
    void dialogs_data();
    void dialogs();

private:
    void look(QWidget* window, const QString& name);

    StorageDbFile m_file;
};

void tst_AdminLook::initTestCase()
{
    QVERIFY(installRussianTexts());
    installToolStyle();
    QVERIFY(m_file.build());
}

void tst_AdminLook::init()
{
    QVERIFY(m_file.renew());
    QVERIFY(StorageUserRows::replaceWithAcmeTeam(m_file.db()));
    ServerSettings::loadCachedSettings();
}

void tst_AdminLook::cleanup()
{
    m_file.remove();
}

// Checked where it opens on the test's screen, then painted at the size it
// would take on an office screen.
void tst_AdminLook::look(QWidget* window, const QString& name)
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    WindowLook::verifyFits(window);
    WindowLook::verifyWindowTitleWhole(window);
    WindowLook::verifyRussianButtons(window);
    WindowLook::verifyWholeTitles(window);
    WindowLook::verifyWholeLabels(window);
    const QString folder = qEnvironmentVariable("ZIM_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    window->setGeometry(ScreenFit::fitted(QRect(window->pos(), window->sizeHint().expandedTo(window->size())),
                                          WindowLook::officeScreen()));
    QVERIFY(window->grab().save(QStringLiteral("%1/%2.png").arg(folder, name)));
    // Every tab, as a person clicks through them.
    for (QTabWidget* tabs : window->findChildren<QTabWidget*>()) {
        for (int tab = 1; tab < tabs->count(); ++tab) {
            tabs->setCurrentIndex(tab);
            QVERIFY(window->grab().save(QStringLiteral("%1/%2_tab%3.png").arg(folder, name).arg(tab)));
        }
    }
}

// Each page at the window's first size on an office screen: its buttons
// Russian and its tables read without sideways scrolling, every caption whole,
// and the journal's event names whole on its error rows.
void tst_AdminLook::settingsWindowPages()
{
    QVERIFY(m_file.db().exec(QStringLiteral(
        "INSERT INTO schema (id, id_company, name, use_general, is_active) VALUES "
        "(77, 1, 'Общество с ограниченной ответственностью «Северная строительная компания»', 0, 1)")));
    // Today's errors of the server, as its log writes them, and of a client
    // whose address is the longest an IPv6 peer has.
    QVERIFY(StorageUserRows::addEntry(m_file.db(), 10, 2, StorageUserRows::User, "ivanov",
                                      {{"fio", "Иванов Иван Иванович"}}));
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    QVERIFY(m_file.db().insertRow(
        "access_history", {{"user_id", 0}, {"event_type", 11}, {"action", -1}, {"date", today + "010000"},
                           {"ip", "127.0.0.1"}, {"full_name", "0"},
                           {"add_info", "\"E [01:00:00.000] (src/SQL/sqlcommandthread.cpp : 212)\"  "
                                        "insert failed: database or disk is full"}}));
    QVERIFY(m_file.db().insertRow("access_history",
                                  {{"user_id", 10}, {"event_type", 12}, {"action", -1}, {"date", today + "010100"},
                                   {"ip", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}, {"full_name", "1"},
                                   {"add_info", "cannot open C:/Temp/x.xls"}}));
    // A login of his whose password was not checked, with the count of such
    // rows left out before it.
    QVERIFY(m_file.db().insertRow(
        "access_history",
        {{"user_id", 10}, {"event_type", 0}, {"action", 8}, {"date", today + "010200"}, {"ip", "10.1.2.3"}, {"client_type", 1},
         {"add_info", "Пароль не проверен: вход с этого адреса приостановлен после неверных паролей "
                      "(3 more such rows left out)"}}));
    // The directory's reasons, each told apart at the start of its cell, a
    // directory's refusal of the account, and his wrong password with the
    // other accounts' counts.
    int minute = 3;
    for (const char* reason : {"Пароль не проверен: очередь к контроллеру домена занята проверками других входов",
                               "Пароль не проверен: нет ответа контроллера домена (недоступен или не ответил)",
                               "Вход не разрешен контроллером домена: Invalid credentials (49): 80090308: LdapErr: "
                               "DSID-0C09044E, comment: AcceptSecurityContext error, data 775, v4563"})
        QVERIFY(m_file.db().insertRow("access_history", {{"user_id", 10}, {"event_type", 0}, {"action", 8},
                                                         {"date", today + QStringLiteral("01%1").arg(minute++, 2, 10, QChar('0')) + "00"},
                                                         {"ip", "10.1.2.3"}, {"client_type", 1}, {"add_info", reason}}));
    QVERIFY(m_file.db().insertRow(
        "access_history",
        {{"user_id", 10}, {"event_type", 0}, {"action", 5}, {"date", today + "005900"}, {"ip", "10.1.2.4"},
         {"client_type", 1},
         {"add_info", "(2 more such rows from 2 addresses left out; rows of other accounts left out: petrov 40, "
                      "sidorov 12, a1 3, a2 2, a3 1 and 196 more accounts with 3000)"}}));
    SettingsDlg window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    WindowLook::verifyFits(&window);
    window.setGeometry(ScreenFit::fitted(QRect(0, 0, 1100, 700), WindowLook::officeScreen()));
    const QString folder = qEnvironmentVariable("ZIM_SCREENSHOT_DIR");
    auto* tree = window.findChild<QTreeWidget*>();
    WindowLook::settle();
    // The page tree shows every caption whole at the window's first size,
    // on one line or wrapped onto more.
    const int textMargins = 2 * (tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1);
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        const QRect room = tree->visualItemRect(*it).adjusted(0, 0, -textMargins, 0);
        const QRect needed = tree->fontMetrics().boundingRect(QRect(0, 0, room.width(), 10000),
                                                              Qt::TextWordWrap, (*it)->text(0));
        QVERIFY2(needed.width() <= room.width() && needed.height() <= room.height(),
                 qPrintable(QStringLiteral("\"%1\" needs %2x%3 px, has %4x%5")
                                .arg((*it)->text(0))
                                .arg(needed.width())
                                .arg(needed.height())
                                .arg(room.width())
                                .arg(room.height())));
    }
    int n = 0;
    for (QTreeWidgetItemIterator it(tree); *it; ++it, ++n) {
        tree->setCurrentItem(*it);
        window.slotSettingsItemChanged();
        WindowLook::settle();
        QVERIFY2(window.height() <= WindowLook::officeScreen().height(),
                 qPrintable(WindowLook::describe(&window, window.geometry())));
        WindowLook::verifyRussianButtons(&window);
        WindowLook::verifyWholeTitles(&window);
        WindowLook::verifyWholeLabels(&window);
        for (const QTreeView* table : window.findChildren<QTreeView*>()) {
            if (table->isVisible() && !table->isHeaderHidden())
                WindowLook::verifyReadable(table);
        }
        for (const QTableView* table : window.findChildren<QTableView*>()) {
            if (table->isVisible() && table->horizontalHeader()->isVisible())
                WindowLook::verifyReadable(table, table->horizontalHeader());
            if (table->isVisible() && table->accessibleName() == QStringLiteral("Журнал событий")) {
                QCOMPARE(table->model()->rowCount(), 7);
                WindowLook::verifyWholeWords(table, 2);
            }
        }
        if (!folder.isEmpty())
            QVERIFY(window.grab().save(QStringLiteral("%1/page_%2.png").arg(folder).arg(n, 2, 10, QChar('0'))));
    }
}

void tst_AdminLook::dialogs_data()
{
    QTest::addColumn<Maker>("make");
    static JournalFilter filter;
    QTest::newRow("create_user") << Maker([] { return new CreateUserDlg; });
    // Its fields come with the user it edits.
    QTest::newRow("edit_user") << Maker([] {
        auto* dialog = new EditUserDlg;
        FullUserInfo user;
        user.id = 10;
        user.login = QStringLiteral("ivanov");
        user.fio = QStringLiteral("Иванов Иван Иванович");
        QTimer::singleShot(0, dialog, &QDialog::reject);
        dialog->execEdit({user});
        return dialog;
    });
    QTest::newRow("group") << Maker([] { return new CreateEditGroupDlg(true, -1, -1); });
    QTest::newRow("company") << Maker([] { return new CreateEditCompanyDlg(true, -1); });
    // With a group's rights shown.
    QTest::newRow("role") << Maker([] {
        auto* dialog = new AddUserRoleDlg;
        auto* groups = dialog->findChild<QTreeWidget*>();
        groups->setCurrentItem(groups->topLevelItem(1));
        return dialog;
    });
    QTest::newRow("role_kind") << Maker([] { return new SelectCreateTypeDlg; });
    QTest::newRow("attribute") << Maker([] { return new CreateEditAttributeDlg(true, DocAttributeInfo()); });
    QTest::newRow("journal_filter") << Maker([] { return new LogFilter(&filter); });
    QTest::newRow("journal_users") << Maker([] { return new UsersSelection(&filter); });
    QTest::newRow("journal_objects") << Maker([] { return new ObjectsSelection(&filter); });
    QTest::newRow("administrators") << Maker([] { return new AdminDlg; });
    QTest::newRow("administrator_login") << Maker([] { return new AuthenticationDlg; });
    QTest::newRow("new_administrator") << Maker([] { return new CreateAdminDlg; });
    QTest::newRow("password") << Maker([] { return new ChangePasswordDlg(1, 10); });
    QTest::newRow("status_abilities") << Maker([] { return new DialogAbility; });
    QTest::newRow("status_map") << Maker([] { return new StatusRelationTable(0); });
    // It opens at the mouse pointer: near the screen's corner it still shows whole.
    QTest::newRow("working_days") << Maker([] {
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            QCursor::setPos(screen->availableGeometry().bottomRight() - QPoint(5, 5));
        static SqlMgr connections;
        auto* set = new HolidayExceptionSet(connections.openDb(zimPath::getPath(zimPath::StorageDb), false));
        auto* week = new FixedWeekDaysModel(5);
        auto* dialog = new HolidaysSelectorWidget(new HolidayExceptionModel(set, week));
        set->setParent(dialog);
        week->setParent(dialog);
        return dialog;
    });
}

void tst_AdminLook::dialogs()
{
    QFETCH(Maker, make);
    std::unique_ptr<QWidget> dialog(make());
    look(dialog.get(), QTest::currentDataTag());
}

QTEST_MAIN(tst_AdminLook)
#include "tst_adminlook.moc"
