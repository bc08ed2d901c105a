// The users page against the running service: what the page creates, edits,
// copies, moves and deletes shows at once in a client's users list, and each
// edited user leaves one journal row whose text reads back.
#include "../../service/servicetesthelpers.h"
#include "Settings/Users/userswidget.h"
#include "accessMonitoring/Events/eventholder.h"
#include "accessMonitoring/accesseventtype.h"
#include "accessMonitoring/accesshistoryrecord.h"
#include "accessMonitoring/accessmonitoringmgr.h"
#include "accessMonitoring/journalfilter.h"
#include "commandclient.h"
#include "databaseApi/api/storageDb/table/admininfo.h"
#include "replyshape.h"
#include "serverports.h"
#include "serverprocess.h"
#include "serversettings.h"
#include "sessionlogin.h"
#include "storagedbfile.h"
#include "userManagement/usermgr.h"
#include "usertreefixture.h"

#include <QAction>
#include <QCheckBox>
#include <QMessageBox>
#include <QDomDocument>
#include <QLineEdit>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

using namespace UserTreeFixture;

namespace {

// Beside the session users (company 100, group 101 "Сметный отдел"):
// Petrov (110, roles 1 and 2) and Sidorov (111) with division "Отдел 1",
// and Petrov(1) (112) in group 101; company 200 with group 201 "Отдел 2"
// and its user Orlov (210, division "Отдел 2").
bool writeUsers(const StorageSchemaTestDb& db)
{
    using namespace StorageUserRows;
    // 1280: the documents module with the bit the user dialog derives from it.
    const QVariantMap user{{"password", md5(SessionUsers::password())}, {"mask", 1280}, {"division", "Отдел 1"}};
    QVariantMap orlov = user;
    orlov.insert("division", "Отдел 2");
    return SessionUsers::write(db) && addEntry(db, 110, 101, User, "Petrov", user) && addUserRole(db, 110, 1)
           && addUserRole(db, 110, 2) && addEntry(db, 111, 101, User, "Sidorov", user)
           && addEntry(db, 112, 101, User, "Petrov(1)", user) && addEntry(db, 200, -1, Company, "Второй трест")
           && addEntry(db, 201, 200, Group, "Отдел 2") && addEntry(db, 210, 201, User, "Orlov", orlov);
}

// Fills and saves the first dialog once; a message box it raises, or the
// same dialog still open afterwards, is dismissed, so a refused save fails
// the test instead of hanging it.
DialogWatcher::Answer once(std::function<void(QWidget*)> fill)
{
    auto done = std::make_shared<bool>(false);
    return [fill, done](QWidget* window) {
        if (qobject_cast<QMessageBox*>(window) || *done) {
            DialogWatcher::dismiss(window);
            return;
        }
        *done = true;
        fill(window);
    };
}

QAction* actionOf(QWidget* page, const QString& text)
{
    for (QAction* candidate : page->findChildren<QAction*>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

} // namespace

class tst_UsersPageServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void createdUserShowsAtOnce();
    void editedUsersReachCacheAndJournal();
    void copyAndMoveReachTheCache();
    void groupRenameReachesMembers();
    void deletedCompanyLeavesTheList();

private:
    void select(const QList<qint64>& ids);
    // The users list a client gets now.
    QString usersList();
    // The user element of that login in the list, null when none.
    QDomElement listedUser(const QString& login);

    StorageDbFile m_file;
    std::unique_ptr<ServerProcess> m_server;
    ServerPorts m_ports;
    CommandClient m_client;
    QString m_session;
    std::unique_ptr<UsersWidget> m_page;
};

void tst_UsersPageServer::initTestCase()
{
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    QVERIFY(writeUsers(m_file.db()));
    m_ports = useFreePorts();
    QVERIFY(ServerProcess::install());
    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start(m_ports.cmd), m_server->errors());
    ServerSettings::loadCachedSettings();
    // The page tells only a service that the service manager sees running;
    // the foreground server stands in for it, on the port it listens on.
    ServiceTest::pretendServiceRuns();
    m_session = SessionUsers::logInOn(m_client, m_ports.cmd, SessionUsers::loginRequest(), ServerProcess::kWaitMs);
    QVERIFY(!m_session.isEmpty());
    // The journal rows of this process are written at once, as in the
    // settings window.
    AccessMonitoringMgr::setQueuedWrites(false);
    UserMgr::currentAdmin().login = QStringLiteral("chief");
    m_page = std::make_unique<UsersWidget>();
    m_page->resize(500, 500);
}

void tst_UsersPageServer::cleanupTestCase()
{
    m_page.reset();
    if (m_server)
        QCOMPARE(m_server->stop(), 0);
    m_server.reset();
    m_file.remove();
}

void tst_UsersPageServer::select(const QList<qint64>& ids)
{
    QTreeWidget* tree = m_page->tree();
    tree->clearSelection();
    for (qint64 id : ids) {
        QTreeWidgetItem* item = itemOf(tree, id);
        QVERIFY2(item, qPrintable(QString::number(id)));
        tree->setCurrentItem(item, 0, QItemSelectionModel::Select);
    }
    m_page->slotUserItemClicked(tree->currentItem(), 0);
}

QString tst_UsersPageServer::usersList()
{
    return m_client.request(
        QStringLiteral("<command::get_users_and_groups session_id=\"%1\" version=\"\"/>").arg(m_session));
}

QDomElement tst_UsersPageServer::listedUser(const QString& login)
{
    QDomDocument document;
    document.setContent(usersList());
    const QDomNodeList users = document.elementsByTagName(QStringLiteral("user_info"));
    for (int i = 0; i < users.size(); ++i) {
        if (users.at(i).toElement().attribute(QStringLiteral("login")) == login)
            return users.at(i).toElement();
    }
    return QDomElement();
}

void tst_UsersPageServer::createdUserShowsAtOnce()
{
    QVERIFY(listedUser("Novikov").isNull());
    DialogWatcher watcher(once([](QWidget* dialog) {
        field<QLineEdit>(dialog, "Пользователь")->setText("Novikov");
        field<QLineEdit>(dialog, "ФИО")->setText("Новиков Никита");
        field<QLineEdit>(dialog, "Пароль")->setText("Пароль-9");
        field<QLineEdit>(dialog, "Подтвержение пароля")->setText("Пароль-9");
        for (QCheckBox* module : dialog->findChildren<QCheckBox*>())
            module->setChecked(module->text() == "СЭД" || module->text() == "Смета");
        pressOk(dialog);
    }));
    select({101});
    actionOf(m_page.get(), "Создать пользователя")->trigger();
    QVERIFY2(watcher.shown().size() == 1, qPrintable(watcher.shown().join(" | ")));
    QDomElement created;
    QTRY_VERIFY_WITH_TIMEOUT(!(created = listedUser("Novikov")).isNull(), ServerProcess::kWaitMs);
    QCOMPARE(created.attribute("fio"), QStringLiteral("Новиков Никита"));
    QCOMPARE(created.attribute("parent_id"), QStringLiteral("101"));
    QCOMPARE(m_page->tree()->currentItem()->text(0), QStringLiteral("Novikov (Новиков Никита)"));
    // The password reached the store as its digest: the new user logs in.
    CommandClient newcomer;
    QString request = SessionUsers::loginRequest();
    request.replace("login=\"Ivanov\"", "login=\"Novikov\"").replace(SessionUsers::password(), "Пароль-9");
    QVERIFY(!SessionUsers::logInOn(newcomer, m_ports.cmd, request, ServerProcess::kWaitMs).isEmpty());
}

void tst_UsersPageServer::editedUsersReachCacheAndJournal()
{
    // The division is edited one user at a time.
    for (qint64 id : {110, 111}) {
        DialogWatcher watcher(once([](QWidget* dialog) {
            auto* division = field<QLineEdit>(dialog, "Подразделение");
            QVERIFY(division);
            division->setText("Отдел 2");
            pressOk(dialog);
        }));
        select({id});
        actionOf(m_page.get(), "Редактировать")->trigger();
        QVERIFY2(watcher.shown().size() == 1, qPrintable(watcher.shown().join(" | ")));
    }
    QTRY_COMPARE_WITH_TIMEOUT(listedUser("Petrov").attribute("group"), QStringLiteral("Отдел 2"),
                              ServerProcess::kWaitMs);
    QCOMPARE(listedUser("Sidorov").attribute("group"), QStringLiteral("Отдел 2"));
    QCOMPARE(listedUser("Petrov").attribute("user_roles"), QStringLiteral("1;2"));

    JournalFilter filter;
    filter.eventTypes = {AccessEventType::EditUser};
    const QList<AccessHistoryRecord> rows = AccessMonitoringMgr::getJournalRecords(filter);
    QCOMPARE(rows.size(), 2);
    QStringList edited;
    for (const AccessHistoryRecord& row : rows) {
        edited << row.full_name;
        QCOMPARE(row.add_info, QStringLiteral("5##Отдел 1##Отдел 2"));
        QCOMPARE(row.params, QStringList{"chief"});
        EventHolder::instance()->setRecord(row);
        const QString text = EventHolder::instance()->getAddInfo();
        QVERIFY2(text.contains("Отдел 1") && text.contains("Отдел 2"), qPrintable(text));
    }
    edited.sort();
    QCOMPARE(edited, (QStringList{"Petrov", "Sidorov"}));
}

void tst_UsersPageServer::copyAndMoveReachTheCache()
{
    select({110});
    actionOf(m_page.get(), "Создать копию")->trigger();
    QDomElement copy;
    QTRY_VERIFY_WITH_TIMEOUT(!(copy = listedUser("Petrov(2)")).isNull(), ServerProcess::kWaitMs);
    QCOMPARE(copy.attribute("user_roles"), QStringLiteral("1;2"));
    QCOMPARE(copy.attribute("parent_id"), QStringLiteral("101"));

    select({111});
    actionOf(m_page.get(), "Вырезать")->trigger();
    select({201});
    actionOf(m_page.get(), "Вставить")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(listedUser("Sidorov").attribute("parent_id"), QStringLiteral("201"),
                              ServerProcess::kWaitMs);
    QCOMPARE(itemOf(m_page->tree(), 111)->parent(), itemOf(m_page->tree(), 201));
}

void tst_UsersPageServer::groupRenameReachesMembers()
{
    DialogWatcher watcher(once(nameAndOk("Название группы", "Отдел \"3\"")));
    select({201});
    actionOf(m_page.get(), "Редактировать")->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(listedUser("Orlov").attribute("group"), QStringLiteral("Отдел \"3\""),
                              ServerProcess::kWaitMs);
    // Sidorov moved in with "Отдел 2" as his division: it follows the name too.
    QCOMPARE(listedUser("Sidorov").attribute("group"), QStringLiteral("Отдел \"3\""));
}

void tst_UsersPageServer::deletedCompanyLeavesTheList()
{
    QVERIFY(usersList().contains("id=\"200\""));
    DialogWatcher watcher([](QWidget* box) { DialogWatcher::clickButton(box, "Yes"); });
    select({200});
    actionOf(m_page.get(), "Удалить")->trigger();
    QString after;
    QTRY_VERIFY_WITH_TIMEOUT(!(after = usersList()).contains("id=\"200\""), ServerProcess::kWaitMs);
    QVERIFY(!after.contains("id=\"201\""));
    QVERIFY(!after.contains("login=\"Orlov\""));
    QVERIFY(!after.contains("login=\"Sidorov\""));
    QVERIFY(after.contains("login=\"Petrov\""));
    QVERIFY(!itemOf(m_page->tree(), 200));
}

QTEST_MAIN(tst_UsersPageServer)
#include "tst_userspageserver.moc"
