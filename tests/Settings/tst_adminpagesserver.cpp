// The roles and root-permissions pages against the running service, started
// as the service manager starts it: a role's rights changed or the role
// deleted on the page reach the next login answer through control code 4,
// and the root folder's rights saved on the page decide at once whether a
// user may make a folder at the top.
#include "Settings/RootPerms/othersettingswidget.h"
#include "Settings/RootPerms/permswidget.h"
#include "Settings/UserRoles/userroleswidget.h"
#include "commandclient.h"
#include "dialogwatcher.h"
#include "replyshape.h"
#include "serverports.h"
#include "serverprocess.h"
#include "serviceprocess.h"
#include "serversettings.h"
#include "sessionlogin.h"
#include "storagedbfile.h"

#include <QAction>
#include <QDomDocument>
#include <QGroupBox>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>


namespace {

const qint64 kPlain = 106; // "Plain": no role, rights on the root folder only

QAction* action(QWidget& page, const QString& text)
{
    for (QAction* candidate : page.findChildren<QAction*>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

// Ticks the rights in the open role dialog and saves it.
DialogWatcher::Answer tickAndSave(const QList<int>& rights)
{
    return [=](QWidget* window) {
        auto* groups = window->findChild<QTreeWidget*>();
        auto* list = window->findChild<QListWidget*>();
        for (int group = 0; group < groups->topLevelItemCount(); ++group) {
            groups->setCurrentItem(groups->topLevelItem(group));
            for (int row = 0; row < list->count(); ++row) {
                if (rights.contains(list->item(row)->data(Qt::UserRole).toInt()))
                    list->item(row)->setCheckState(Qt::Checked);
            }
        }
        DialogWatcher::clickButton(window, QStringLiteral("Сохранить"));
    };
}

QString maskWith(const QList<int>& rights)
{
    QString mask(64, QLatin1Char('0'));
    for (int index : rights)
        mask[index] = QLatin1Char('1');
    return mask;
}

PermsWidget* everybody(QWidget& page)
{
    for (QGroupBox* group : page.findChildren<QGroupBox*>()) {
        if (group->title() == QStringLiteral("Все"))
            return group->findChild<PermsWidget*>();
    }
    return nullptr;
}

} // namespace

class tst_AdminPagesServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void roleChangesReachTheNextLogin();
    void rootRightsDecideFoldersAtTheTop();

private:
    // The rights mask of a fresh login of Ivanov.
    QString loginMask()
    {
        CommandClient client;
        if (!client.connectTo(m_ports.cmd))
            return QStringLiteral("no connection");
        QDomDocument reply;
        reply.setContent(client.request(SessionUsers::loginRequest()));
        const QDomNodeList info = reply.elementsByTagName(QStringLiteral("user_info"));
        return info.isEmpty() ? QStringLiteral("no user_info") : info.at(0).toElement().attribute("permissions_mask");
    }

    StorageDbFile m_file;
    ServerPorts m_ports;
    ServiceProcess m_service;
};

void tst_AdminPagesServer::initTestCase()
{
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    QVERIFY(SessionUsers::write(m_file.db()));
    QVERIFY(StorageUserRows::addEntry(m_file.db(), kPlain, SessionUsers::kGroup, StorageUserRows::User, "Plain",
                                      {{"password", StorageUserRows::md5(SessionUsers::password())}, {"mask", 256}}));
    m_ports = useFreePorts();
    ServerSettings::loadCachedSettings();
    QVERIFY(m_service.start(m_ports.cmd));
    QVERIFY(!SessionUsers::logIn(m_ports.cmd, QStringLiteral("Ivanov")).isEmpty());
}

void tst_AdminPagesServer::cleanupTestCase()
{
    QVERIFY(m_service.stop());
    m_file.remove();
}

void tst_AdminPagesServer::roleChangesReachTheNextLogin()
{
    // Right 0 from role 1 ("first"), right 5 from role 2 ("fifth").
    QCOMPARE(loginMask(), SessionUsers::rightsMask());

    UserRolesWidget page;
    QListWidget* roles = page.findChild<QListWidget*>();
    QCOMPARE(roles->item(1)->text(), QStringLiteral("fifth"));
    DialogWatcher watcher;
    watcher.answerNext(tickAndSave({8, 63}));
    roles->setCurrentRow(1);
    action(page, "Редактировать роль")->trigger();
    QCOMPARE(watcher.unexpected(), 0);
    QCOMPARE(m_file.db().value("SELECT mask FROM roles WHERE id = 2").toString(), maskWith({5, 8, 63}));
    // The code is handled before the page goes on: no waiting, no restart.
    QCOMPARE(loginMask(), maskWith({0, 5, 8, 63}));

    watcher.answerNext([](QWidget* box) { qobject_cast<QMessageBox*>(box)->button(QMessageBox::Yes)->click(); });
    roles->setCurrentRow(0);
    action(page, "Удалить роль")->trigger();
    QCOMPARE(watcher.unexpected(), 0);
    QCOMPARE(m_file.db().value("SELECT count(*) FROM user_roles WHERE role_id = 1").toInt(), 0);
    QCOMPARE(loginMask(), maskWith({5, 8, 63}));
}

void tst_AdminPagesServer::rootRightsDecideFoldersAtTheTop()
{
    CommandClient client;
    QString login = SessionUsers::loginRequest();
    login.replace(QStringLiteral("login=\"Ivanov\""), QStringLiteral("login=\"Plain\""));
    const QString session = SessionUsers::logInOn(client, m_ports.cmd, login, ServerProcess::kWaitMs);
    QVERIFY(!session.isEmpty());
    int folders = 0;
    // The page's request travels on a connection of its own: the answer to
    // a folder asked for afterwards may still come from the old rights.
    const auto createFolder = [&] {
        return ReplyShape::of(client.request(
            QStringLiteral("<command::create_folder session_id=\"%1\" parent_id=\"-1\" name=\"Top %2\"/>")
                .arg(session)
                .arg(++folders)));
    };
    const QString denied = QStringLiteral("command::access_denied id=-1 parent_perms=1 perms=1");

    OtherSettingsWidget page;
    PermsWidget* all = everybody(page);
    QVERIFY(all);
    QCOMPARE(all->mask(), 7);
    QPushButton* apply = nullptr;
    for (QPushButton* button : page.findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("Применить"))
            apply = button;
    }
    QVERIFY(apply);

    all->setMask(1);
    apply->click();
    QCOMPARE(m_file.db().value("SELECT perm_mask FROM doc_permissions WHERE doc_id = -1 AND user_id = -1").toInt(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(createFolder(), denied, ServerProcess::kWaitMs);
    // Once refused, refused for good.
    QCOMPARE(createFolder(), denied);

    all->setMask(3);
    apply->click();
    QCOMPARE(m_file.db().value("SELECT perm_mask FROM doc_permissions WHERE doc_id = -1 AND user_id = -1").toInt(), 3);
    QString made;
    QTRY_VERIFY_WITH_TIMEOUT((made = createFolder()).startsWith(QStringLiteral("command::create_folder")),
                             ServerProcess::kWaitMs);
    const QString id = made.section(QStringLiteral(" id="), 1).section(QLatin1Char(' '), 0, 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_file.db().value("SELECT parent_id FROM documents WHERE id = " + id).toInt(), -1,
                              ServerProcess::kWaitMs);
}

QTEST_MAIN(tst_AdminPagesServer)
#include "tst_adminpagesserver.moc"
