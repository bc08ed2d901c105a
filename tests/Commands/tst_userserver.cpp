// The users requests over the real server's command port: the remote
// user-management commands with their rights and codes, the
// administration tools' requests without a session, and the users reports.
#include "commandclient.h"
#include "fileclient.h"
#include "notrun.h"
#include "replyshape.h"
#include "serverports.h"
#include "serverprocess.h"
#include "serversettings.h"
#include "sessionusers.h"
#include "storagedbfile.h"
#include "storagedocrows.h"
#include "storageuserrows.h"
#include "testfiles.h"

#include <QNetworkInterface>
#include <QtTest>

#include <memory>

namespace {

const QString kPassword = QStringLiteral("Пароль-1");

// Company 100 with groups 200 (the callers') and 300.
const qint64 kCompany = 100;
const qint64 kOwnGroup = 200;
const qint64 kOtherGroup = 300;
// One caller per right, all in group 200.
const qint64 kAdmin = 110;       // 0
const qint64 kAllManager = 111;  // 2
const qint64 kGroupManager = 112; // 1
const qint64 kGroupViewer = 113; // 48
const qint64 kAllViewer = 114;   // 49
const qint64 kPlain = 115;       // none
// Users of group 300.
const qint64 kTarget = 120;
const qint64 kDeleted = 121;
const qint64 kHolder = 122; // holds the administrator role 6 and role 7
// Company 400 holds an administrator of its own and group 401, whose
// members hold only rights of the all-users manager.
const qint64 kSecondCompany = 400;
const qint64 kLesserGroup = 401;
// Company 500 holds a user of its own and group 501 with a user.
const qint64 kThirdCompany = 500;
// Groups of company 100 marked deleted: 302 by a removal that marked its
// row alone, its live user 140 kept; 303 with no live user.
const qint64 kMarkedGroup = 302;
const qint64 kSurvivor = 140;
const qint64 kEmptiedGroup = 303;
// Users of company 100 logged in while they are removed: 311 by himself,
// 321 with his group 320, 331 with his group 330 on the users page. Each
// may read document 700, whose version is longer than a chunk.
const qint64 kSharedDoc = 700;
const QString kSharedVersion = QStringLiteral("storage/700_1.ver");

const QMap<qint64, QString> kCallers{{kAdmin, "Admin"},           {kAllManager, "AllManager"},
                                     {kGroupManager, "GroupManager"}, {kGroupViewer, "GroupViewer"},
                                     {kAllViewer, "AllViewer"},       {kPlain, "Plain"}};

QString maskWith(std::initializer_list<int> rights)
{
    QString mask(64, '0');
    for (int right : rights)
        mask[right] = '1';
    return mask;
}

bool writeUsers(const StorageSchemaTestDb& db)
{
    using namespace StorageUserRows;
    const QVariantMap user{{"password", md5(kPassword)}, {"mask", 256}};
    QStringList statements{"DELETE FROM users", "DELETE FROM user_roles", "DELETE FROM roles"};
    const QList<QPair<int, QString>> roles{{1, maskWith({0})},  {2, maskWith({2})},  {3, maskWith({1})},
                                           {4, maskWith({48})}, {5, maskWith({49})}, {6, maskWith({0, 13})},
                                           {7, maskWith({13})}};
    for (const auto& role : roles)
        statements << QStringLiteral("INSERT INTO roles (id, name, mask) VALUES (%1, 'role%1', '%2')")
                          .arg(role.first)
                          .arg(role.second);
    bool ok = db.execAll(statements) && addEntry(db, kCompany, -1, Company, "Trust")
              && addEntry(db, kOwnGroup, kCompany, Group, "Alpha") && addEntry(db, kOtherGroup, kCompany, Group, "Beta");
    int role = 1;
    for (auto it = kCallers.cbegin(); it != kCallers.cend(); ++it) {
        QVariantMap values = user;
        values.insert("division", "Отдел");
        values.insert("fio", it.value());
        ok = ok && addEntry(db, it.key(), kOwnGroup, User, it.value(), values);
        if (it.key() != kPlain)
            ok = ok && addUserRole(db, it.key(), role++);
    }
    QVariantMap target = user;
    target.insert("root", "/target");
    target.insert("domain_id", 3);
    target.insert("base_ids", "3;5");
    return ok && addEntry(db, kTarget, kOtherGroup, User, "Target", target)
           && addEntry(db, kDeleted, kOtherGroup, User, "Deleted", {{"is_deleted", 1}})
           && addEntry(db, kHolder, kOtherGroup, User, "Holder", user) && addUserRole(db, kHolder, 6)
           && addUserRole(db, kHolder, 7) && addEntry(db, kSecondCompany, -1, Company, "Holding")
           && addEntry(db, 410, kSecondCompany, User, "Director", user) && addUserRole(db, 410, 1)
           && addEntry(db, kLesserGroup, kSecondCompany, Group, "Gamma")
           && addEntry(db, 411, kLesserGroup, User, "Peer", user) && addUserRole(db, 411, 2)
           && addEntry(db, 412, kLesserGroup, User, "Member", user)
           && addEntry(db, kThirdCompany, -1, Company, "Branch") && addEntry(db, 510, kThirdCompany, User, "Chief", user)
           && addEntry(db, 501, kThirdCompany, Group, "Delta") && addEntry(db, 511, 501, User, "Clerk", user)
           && addEntry(db, kMarkedGroup, kCompany, Group, "Marked", {{"is_deleted", 1}})
           && addEntry(db, kSurvivor, kMarkedGroup, User, "Survivor", user)
           && addEntry(db, 141, kMarkedGroup, User, "Fallen", {{"mask", 256}, {"is_deleted", 1}})
           && addEntry(db, kEmptiedGroup, kCompany, Group, "Emptied", {{"is_deleted", 1}})
           && addEntry(db, 142, kEmptiedGroup, User, "Departed", {{"mask", 256}, {"is_deleted", 1}})
           && addEntry(db, 310, kCompany, Group, "Crew") && addEntry(db, 311, 310, User, "Leaver", user)
           && addEntry(db, 320, kCompany, Group, "Team") && addEntry(db, 321, 320, User, "Crewman", user)
           && addEntry(db, 330, kCompany, Group, "Shift") && addEntry(db, 331, 330, User, "Hand", user);
}

bool writeSharedDocument(const StorageSchemaTestDb& db)
{
    bool ok = StorageDocRows::addDocument(db, kSharedDoc, -1, StorageDocRows::Document, "d700", {{"parent_perm", 0}})
              && db.exec(QStringLiteral("INSERT INTO doc_versions (doc_id, version) VALUES (%1, 1)").arg(kSharedDoc));
    for (qint64 reader : {311, 321, 331})
        ok = ok && StorageDocRows::addPermission(db, kSharedDoc, reader, 1);
    return ok && QDir().mkpath("storage") && writeFile(kSharedVersion, QByteArray(int(FileClient::kChunk) + 9, 'v'));
}

QString firstLine(const QString& reply)
{
    return ReplyShape::lines(reply).value(0);
}

QString usersListVersion(const QString& reply)
{
    QDomDocument document;
    document.setContent(reply);
    return document.documentElement().attribute(QStringLiteral("version"));
}

const QString kUsersList = QStringLiteral("<command::get_users_and_groups session_id=\"%1\" version=\"%2\"/>");

// The companies, groups and users a users list holds, in its order.
QStringList listedEntries(const QString& reply)
{
    QDomDocument document;
    document.setContent(reply);
    QStringList entries;
    for (QDomElement company = document.documentElement().firstChildElement("company_info"); !company.isNull();
         company = company.nextSiblingElement("company_info")) {
        entries << "company " + company.attribute("id");
        for (QDomElement group = company.firstChildElement("group_info"); !group.isNull();
             group = group.nextSiblingElement("group_info")) {
            entries << "group " + group.attribute("id");
            for (QDomElement user = group.firstChildElement("user_info"); !user.isNull();
                 user = user.nextSiblingElement("user_info"))
                entries << "user " + user.attribute("user_id");
        }
    }
    return entries;
}

// A non-loopback address of this machine, or a null one.
QHostAddress outsideAddress()
{
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            return address;
    }
    return QHostAddress();
}

} // namespace

class tst_UserServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void rights_data();
    void rights();
    void createUser();
    void editUserMerges();
    void editUserOfDeletedUser();
    void editUserWithoutSessionOnlyLocally();
    void ownGroupAndGrantedRoles_data();
    void ownGroupAndGrantedRoles();
    void removeAndPassword();
    void removeGroupsAndCompanies_data();
    void removeGroupsAndCompanies();
    void accessReport();
    void basesReport();
    void backupTimerRearmed();
    void liveUsersOfAMarkedGroupAreListed();
    void removalEndsLiveSessions_data();
    void removalEndsLiveSessions();
    void removalsOutliveARestart();
    // Last: it deletes group 300 from the running service's cache.
    void cacheRequestsSeenByClients();

private:
    void logIn(qint64 caller);
    // Which of these users a fresh connection logs in.
    QStringList loggingIn(const QStringList& logins);
    QString ask(qint64 caller, const QString& request)
    {
        return m_clients[caller]->request(request.arg(m_sessions[caller]));
    }
    QString value(const QString& sql) { return m_file.db().value(sql).toString(); }

    StorageDbFile m_file;
    std::unique_ptr<ServerProcess> m_server;
    ServerPorts m_ports;
    QMap<qint64, std::shared_ptr<CommandClient>> m_clients;
    QMap<qint64, QString> m_sessions;
};

void tst_UserServer::initTestCase()
{
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    QVERIFY(writeUsers(m_file.db()));
    QVERIFY(writeSharedDocument(m_file.db()));
    // Later than the logins of the test: the latest login, not the latest
    // entry, counts.
    QVERIFY(m_file.db().exec("INSERT INTO access_history (user_id, date, action) VALUES "
                             "(111, '20990105100000', 0), (111, '20990107100000', 0), "
                             "(111, '20990109100000', 1), (122, '20990101000000', 5)"));
    QVERIFY(m_file.db().exec("UPDATE users SET division = 'Бухгалтерия', mask = 319 WHERE id = 111"));
    m_ports = useFreePorts();
    QVERIFY(ServerProcess::install());
    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start(m_ports.cmd), m_server->errors());
    for (qint64 caller : kCallers.keys()) {
        logIn(caller);
        if (QTest::currentTestFailed())
            return;
    }
}

void tst_UserServer::logIn(qint64 caller)
{
    auto client = std::make_shared<CommandClient>();
    QVERIFY(client->connectTo(m_ports.cmd));
    const QString login = SessionUsers::loginRequestFor(kCallers.value(caller), kPassword);
    // Logins are refused while the caches load.
    QTRY_VERIFY_WITH_TIMEOUT(!(m_sessions[caller] = ReplyShape::loginSessionId(client->request(login))).isEmpty(),
                             ServerProcess::kWaitMs);
    m_clients[caller] = client;
}

QStringList tst_UserServer::loggingIn(const QStringList& logins)
{
    QStringList in;
    for (const QString& login : logins) {
        CommandClient client;
        if (client.connectTo(m_ports.cmd)
            && !ReplyShape::loginSessionId(client.request(SessionUsers::loginRequestFor(login, kPassword))).isEmpty())
            in << login;
    }
    return in;
}

void tst_UserServer::cleanupTestCase()
{
    m_clients.clear();
    if (m_server)
        QCOMPARE(m_server->stop(), 0);
    m_server.reset();
    m_file.remove();
}

// Each request by each caller, on users outside the callers' group where a
// user is named: what the rights let through. Nothing here changes a row
// another row relies on.
void tst_UserServer::rights_data()
{
    QTest::addColumn<qint64>("caller");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("answer");
    const QString refused = "information::user_manage_error code=-1";
    const struct
    {
        const char* name;
        QString request;
        QString granted;
        QList<qint64> allowed;
    } requests[] = {
        {"list all", "<command::get_groups_with_users session_id=\"%1\"/>", "command::groups_with_users",
         {kAdmin, kAllManager, kAllViewer}},
        {"list group", "<command::get_group_users session_id=\"%1\"/>", "command::group_users name=",
         {kAdmin, kGroupManager, kGroupViewer}},
        {"create", "<command::create_user session_id=\"%1\" login=\"New-%2\" parent_id=\"300\"/>",
         "command::create_user", {kAdmin, kAllManager}},
        {"password", "<command::change_user_password session_id=\"%1\" user_id=\"120\" new_password=\"Пароль-1\"/>",
         "information::user_manage_error code=0", {kAdmin, kAllManager}},
        {"edit", "<command::edit_user session_id=\"%1\"><user_info user_id=\"120\" login=\"Target\" fio=\"Ф\" "
                 "user_roles=\"\"/></command::edit_user>",
         "command::edit_user", {kAdmin, kAllManager}},
        {"remove", "<command::remove_user session_id=\"%1\" user_id=\"999\"/>",
         "command::remove_user error_code=0 user_id=999", {kAdmin, kAllManager, kGroupManager}},
    };
    for (const auto& request : requests) {
        for (auto it = kCallers.cbegin(); it != kCallers.cend(); ++it) {
            const bool allowed = request.allowed.contains(it.key());
            QString answer = allowed ? request.granted : refused;
            if (!allowed && QString(request.name) == "remove")
                answer = "command::remove_user error_code=-1 user_id=";
            QTest::addRow("%s by %s", request.name, qPrintable(it.value()))
                << it.key() << QString(request.request).replace("%2", QString::number(it.key())) << answer;
        }
    }
}

void tst_UserServer::rights()
{
    QFETCH(qint64, caller);
    QFETCH(QString, request);
    QFETCH(QString, answer);
    const QString reply = firstLine(ask(caller, request));
    QVERIFY2(reply.startsWith(answer), qPrintable(reply));
}

void tst_UserServer::createUser()
{
    const QString digest = StorageUserRows::md5("Новый");
    const QString created = ask(kAdmin, "<command::create_user session_id=\"%1\" login=\"Created\" parent_id=\"300\" "
                                        "type=\"1\" fio=\"Новиков\" password=\"" + digest + "\"/>");
    QCOMPARE(ReplyShape::lines(created).size(), 1);
    const QString id = ReplyShape::lines(created).first().section("user_id=", 1).section(' ', 0, 0);
    QVERIFY(id.toLongLong() > kHolder);
    // A user with the digest as sent, and role 0 for no roles.
    QCOMPARE(value("SELECT type || '|' || password || '|' || is_deleted FROM users WHERE login = 'Created'"),
             "0|" + digest + "|0");
    QCOMPARE(value("SELECT group_concat(role_id) FROM user_roles WHERE user_id = " + id), QString("0"));
    // The cache knows the login at once, in any letter case.
    QCOMPARE(firstLine(ask(kAdmin, "<command::create_user session_id=\"%1\" login=\"CREATED\" parent_id=\"300\"/>")),
             QString("information::user_manage_error code=-3"));
}

void tst_UserServer::editUserMerges()
{
    const QString edited =
        ask(kAdmin, "<command::edit_user session_id=\"%1\"><user_info user_id=\"122\" login=\"HOLDER\" fio=\"Держатель\" "
                    "parent_id=\"200\" root=\"/moved\" domainId=\"9\" user_roles=\"2\"/></command::edit_user>");
    QCOMPARE(ReplyShape::lines(edited).value(0), QString("command::edit_user"));
    // New spelling, own parent, root and domain; the administrator role 6
    // kept, role 7 dropped, role 2 added.
    QCOMPARE(value("SELECT login || '|' || fio || '|' || parent_id || '|' || ifnull(root, '') || '|' || domain_id "
                   "FROM users WHERE id = 122"),
             QString("HOLDER|Держатель|300||-1"));
    QCOMPARE(value("SELECT group_concat(role_id) FROM (SELECT role_id FROM user_roles WHERE user_id = 122 "
                   "ORDER BY role_id)"),
             QString("2,6"));
    // Another user's login is taken.
    QCOMPARE(firstLine(ask(kAdmin, "<command::edit_user session_id=\"%1\"><user_info user_id=\"122\" login=\"target\"/>"
                                   "</command::edit_user>")),
             QString("information::user_manage_error code=-3"));
}

void tst_UserServer::editUserOfDeletedUser()
{
    QCOMPARE(firstLine(ask(kAdmin, "<command::edit_user session_id=\"%1\"><user_info user_id=\"121\" login=\"Deleted\"/>"
                                   "<user_info user_id=\"120\" login=\"Target\" fio=\"Не записано\"/>"
                                   "</command::edit_user>")),
             QString("information::user_not_found ids=121"));
    QVERIFY(value("SELECT fio FROM users WHERE id = 120") != "Не записано");
}

void tst_UserServer::editUserWithoutSessionOnlyLocally()
{
    const QString request = "<command::edit_user session_id=\"-1\"><user_info user_id=\"120\" login=\"Target\" "
                            "fio=\"%1\"/></command::edit_user>";
    CommandClient local;
    QVERIFY(local.connectTo(m_ports.cmd));
    QCOMPARE(firstLine(local.request(request.arg("Локально"))), QString("command::edit_user"));
    QCOMPARE(value("SELECT fio FROM users WHERE id = 120"), QString("Локально"));

    const QHostAddress outside = outsideAddress();
    if (outside.isNull())
        NOTRUN_SKIP("this machine has no address but loopback");
    CommandClient remote;
    QVERIFY(remote.connectTo(m_ports.cmd, outside));
    QCOMPARE(firstLine(remote.request(request.arg("Извне"))), QString("command::session_not_found replaced=0"));
    QCOMPARE(value("SELECT fio FROM users WHERE id = 120"), QString("Локально"));
}

// A group manager acts on its own group only, and nobody grants rights
// beyond his own.
void tst_UserServer::ownGroupAndGrantedRoles_data()
{
    QTest::addColumn<qint64>("caller");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("answer");
    const QString refused = "information::user_manage_error code=-1";
    QTest::newRow("create in own group") << kGroupManager
                                         << "<command::create_user session_id=\"%1\" login=\"Own\" parent_id=\"200\"/>"
                                         << "command::create_user";
    QTest::newRow("create with a manager role") << kGroupManager
                                                << "<command::create_user session_id=\"%1\" login=\"Own2\" "
                                                   "parent_id=\"200\" user_roles=\"2\"/>"
                                                << refused;
    QTest::newRow("edit own group") << kGroupManager
                                    << "<command::edit_user session_id=\"%1\"><user_info user_id=\"115\" login=\"Plain\" "
                                       "fio=\"Plain\" user_roles=\"3\"/></command::edit_user>"
                                    << "command::edit_user";
    QTest::newRow("grant the administrator role") << kAllManager
                                                  << "<command::edit_user session_id=\"%1\"><user_info user_id=\"115\" "
                                                     "login=\"Plain\" user_roles=\"1\"/></command::edit_user>"
                                                  << refused;
    QTest::newRow("password in another group") << kGroupManager
                                               << "<command::change_user_password session_id=\"%1\" user_id=\"120\" "
                                                  "new_password=\"x\"/>"
                                               << refused;
    QTest::newRow("remove in another group") << kGroupManager
                                             << "<command::remove_user session_id=\"%1\" user_id=\"999;120\"/>"
                                             << "command::remove_user error_code=-1 user_id=";
    QTest::newRow("password of a deleted user") << kAdmin
                                                << "<command::change_user_password session_id=\"%1\" user_id=\"121\" "
                                                   "new_password=\"x\"/>"
                                                << "information::user_not_found ids=121";
}

void tst_UserServer::ownGroupAndGrantedRoles()
{
    QFETCH(qint64, caller);
    QFETCH(QString, request);
    QFETCH(QString, answer);
    const QString before = value("SELECT group_concat(id || is_deleted || password || fio) FROM users");
    const QString reply = firstLine(ask(caller, request));
    QVERIFY2(reply.startsWith(answer), qPrintable(reply));
    if (answer.contains("-1") || answer.contains("not_found"))
        QCOMPARE(value("SELECT group_concat(id || is_deleted || password || fio) FROM users"), before);
}

void tst_UserServer::removeAndPassword()
{
    QCOMPARE(firstLine(ask(kAdmin, "<command::change_user_password session_id=\"%1\" user_id=\"120\" "
                                   "new_password=\"Новый-2\"/>")),
             QString("information::user_manage_error code=0"));
    QCOMPARE(value("SELECT password FROM users WHERE id = 120"), StorageUserRows::md5("Новый-2"));

    QCOMPARE(firstLine(ask(kAdmin, "<command::remove_user session_id=\"%1\" user_id=\"\"/>")),
             QString("command::remove_user error_code=0 user_id="));
    QCOMPARE(firstLine(ask(kAdmin, "<command::remove_user session_id=\"%1\" user_id=\"120\"/>")),
             QString("command::remove_user error_code=0 user_id=120"));
    // Kept, marked deleted, with its roles.
    QTRY_COMPARE(value("SELECT is_deleted FROM users WHERE id = 120"), QString("1"));
    // The cache has let the login go: another user may take it.
    QVERIFY(firstLine(ask(kAdmin, "<command::create_user session_id=\"%1\" login=\"target\" parent_id=\"300\"/>"))
                .startsWith("command::create_user "));

    // A write that fails is told: the users table refuses updates.
    QVERIFY(m_file.db().exec("CREATE TRIGGER refuse BEFORE UPDATE ON users BEGIN SELECT RAISE(ABORT, 'no'); END"));
    QCOMPARE(firstLine(ask(kAdmin, "<command::remove_user session_id=\"%1\" user_id=\"122\"/>")),
             QString("command::remove_user error_code=4 user_id="));
    QCOMPARE(firstLine(ask(kAdmin, "<command::change_user_password session_id=\"%1\" user_id=\"122\" "
                                   "new_password=\"x\"/>")),
             QString("information::user_manage_error code=4"));
    QVERIFY(m_file.db().exec("DROP TRIGGER refuse"));
    QCOMPARE(value("SELECT is_deleted FROM users WHERE id = 122"), QString("0"));
}

// A group or company goes with every entry below it: the all-users manager
// removes it only when every right of the users below it is his own, and a
// refusal changes neither the rows nor the cache.
void tst_UserServer::removeGroupsAndCompanies_data()
{
    QTest::addColumn<QString>("ids");
    QTest::addColumn<bool>("removed");
    QTest::newRow("a group with an administrator") << "300" << false;
    QTest::newRow("a company of groups with administrators") << "100" << false;
    QTest::newRow("a company with an administrator of its own") << "400" << false;
    QTest::newRow("beside a group with an administrator") << "401;300" << false;
    QTest::newRow("a group of the manager's rights") << "401" << true;
}

void tst_UserServer::removeGroupsAndCompanies()
{
    QFETCH(QString, ids);
    QFETCH(bool, removed);
    const QString full = ask(kAllManager, kUsersList.arg("%1", QString()));
    const QString version = usersListVersion(full);
    const QString rows = "SELECT group_concat(id || ':' || is_deleted) FROM users";
    const QString before = value(rows);
    const QString reply =
        firstLine(ask(kAllManager, "<command::remove_user session_id=\"%1\" user_id=\"" + ids + "\"/>"));
    const QString listed = ask(kAllManager, kUsersList.arg("%1", version));
    if (!removed) {
        QCOMPARE(reply, QString("command::remove_user error_code=-1 user_id="));
        QCOMPARE(value(rows), before);
        QCOMPARE(ReplyShape::of(listed), "command::users version=" + version);
        return;
    }
    QCOMPARE(reply, "command::remove_user error_code=0 user_id=" + ids);
    QCOMPARE(value("SELECT is_deleted FROM users WHERE id = " + ids), QString("1"));
    // Its members are marked deleted in the cache.
    QVERIFY(full.contains("login=\"Peer\""));
    QVERIFY(usersListVersion(listed) != version);
    QVERIFY(listed.contains("login=\"Admin\""));
    QVERIFY(!listed.contains("login=\"Peer\""));
}

void tst_UserServer::accessReport()
{
    const QString request = "<command::get_access_users_data session_id=\"%1\" users=\"%2\" roles=\"%3\"/>";
    const QStringList lines =
        ReplyShape::lines(ask(kGroupViewer, request.arg("%1", "111,,110,122,999", "1,2,6")));
    QCOMPARE(lines.value(0), QString("command::access_users_data"));
    // Division then fio: Admin's "Отдел" after AllManager's "Бухгалтерия";
    // 122 has no login (action 0) in the journal.
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[1].contains("login=AllManager") && lines[1].contains("last_access=20990107100000")
                 && lines[1].contains("role=role2") && lines[1].contains("full_access=1")
                 && lines[1].contains("storage_access=0"),
             qPrintable(lines[1]));
    QVERIFY2(lines[2].contains("login=Admin") && lines[2].contains("role=role1") && lines[2].contains("storage_access=1")
                 && lines[2].contains("full_access=0"),
             qPrintable(lines[2]));
    // Ids are numbers: anything else names nobody and changes no query.
    QCOMPARE(ReplyShape::lines(ask(kGroupViewer, request.arg("%1", "0) OR (1=1", "1"))),
             QStringList{"command::access_users_data"});
    // Without a live session: nothing.
    CommandClient stranger;
    QVERIFY(stranger.connectTo(m_ports.cmd));
    QCOMPARE(firstLine(stranger.request(request.arg("1_110", "110", "1"))), QString("command::session_not_found replaced=0"));
}

void tst_UserServer::basesReport()
{
    QVERIFY(m_file.db().execAll({"UPDATE users SET is_disabled = 0",
                                 "UPDATE users SET base_ids = '5;3;8' WHERE id = 110",
                                 "UPDATE users SET base_ids = '3', is_disabled = 1 WHERE id = 111",
                                 "UPDATE users SET base_ids = '' WHERE id = 112",
                                 "UPDATE users SET base_ids = '3', fio = 'Aaaa' WHERE id = 113"}));
    const QString request = "<command::get_bases_users_data session_id=\"%1\" users=\"%2\" bases=\"%3\"/>";
    const QStringList lines = ReplyShape::lines(ask(kPlain, request.arg("%1", "110,111,112,113", "3,5")));
    QCOMPARE(lines.value(0), QString("command::bases_users_data"));
    QStringList got;
    for (const QString& line : lines.mid(1))
        got << line.section("base_name=", 1).section(' ', 0, 0) + ":" + line.section("login=", 1).section(' ', 0, 0);
    // Disabled and base-less users give nothing; fio orders within a group.
    QCOMPARE(got, (QStringList{"3:GroupViewer", "5:Admin", "3:Admin"}));
    QCOMPARE(ReplyShape::lines(ask(kPlain, request.arg("%1", "111,112", "3"))), QStringList{"command::bases_users_data"});
}

void tst_UserServer::backupTimerRearmed()
{
    CommandClient tools;
    QVERIFY(tools.connectTo(m_ports.cmd));
    QVERIFY(ServerSettings::setUseBackupTime(true));
    QVERIFY(ServerSettings::setBackupTime(QTime(3, 15)));
    QVERIFY(tools.send("<command::update_backup_timer/>"));
    QTRY_VERIFY_WITH_TIMEOUT(m_server->errors().contains("backup timer armed for"), ServerProcess::kWaitMs);
    QVERIFY(m_server->errors().contains(" 03:15"));
    const int stopped = m_server->errors().count("backup timer stopped");
    QVERIFY(ServerSettings::setUseBackupTime(false));
    QVERIFY(tools.send("<command::update_backup_timer/>"));
    QTRY_COMPARE_WITH_TIMEOUT(m_server->errors().count("backup timer stopped"), stopped + 1, ServerProcess::kWaitMs);
    // Nothing is ever answered.
    QVERIFY(tools.nextReply(200).isNull());
}

// A group marked deleted is listed while a live user is below it, with
// him, so that clients can pick him; one with none below stays out.
void tst_UserServer::liveUsersOfAMarkedGroupAreListed()
{
    QCOMPARE(loggingIn({"Survivor"}), QStringList{"Survivor"});
    const QStringList listed = listedEntries(ask(kGroupViewer, kUsersList.arg("%1", QString())));
    const int group = listed.indexOf("group " + QString::number(kMarkedGroup));
    QVERIFY2(group >= 0, qPrintable(listed.join(", ")));
    QCOMPARE(listed.value(group + 1), "user " + QString::number(kSurvivor));
    QVERIFY(!listed.contains("user 141"));
    QVERIFY(!listed.contains("group " + QString::number(kEmptiedGroup)));
}

void tst_UserServer::removalEndsLiveSessions_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("removed");
    QTest::addColumn<bool>("onUsersPage");
    QTest::newRow("a user removed") << "Leaver" << "311" << false;
    QTest::newRow("a member of a removed group") << "Crewman" << "320" << false;
    QTest::newRow("a member of a group removed on the users page") << "Hand" << "330" << true;
}

// A session opened before its user's removal ends with it: its next request
// is answered as one that has ended, its end is journalled as an idle
// session's is, its download and its upload under way stop, and nothing of
// the upload stays.
void tst_UserServer::removalEndsLiveSessions()
{
    QFETCH(QString, login);
    QFETCH(QString, removed);
    QFETCH(bool, onUsersPage);
    CommandClient commands;
    QVERIFY(commands.connectTo(m_ports.cmd));
    const QString session =
        ReplyShape::loginSessionId(commands.request(SessionUsers::loginRequestFor(login, kPassword)));
    QVERIFY(!session.isEmpty());
    const QString isAlive = QStringLiteral("<command::is_alive session_id=\"%1\"/>").arg(session);
    const QString ended = QStringLiteral("command::session_not_found replaced=0");
    QVERIFY(firstLine(commands.request(isAlive)) != ended);

    FileClient download;
    QVERIFY(download.connectTo(m_ports.data));
    QVERIFY(download.sendRaw(FileClient::downloadFrame(kSharedDoc, 0, session)));
    QCOMPARE(download.nextAnswer().code, qint16(FileClient::Header));
    QCOMPARE(download.fetch(FileClient::kChunk).size(), int(FileClient::kChunk));
    // Its second chunk is not its last.
    const QByteArray uploaded(int(FileClient::kChunk) * 3, 'u');
    FileClient upload;
    QVERIFY(upload.connectTo(m_ports.data));
    QVERIFY(upload.sendRaw(FileClient::uploadFrame(-1, 1, session, uploaded.size(), "<command::no_file_command/>")));
    QCOMPARE(upload.nextAnswer().code, qint16(FileClient::Ready));
    QVERIFY(upload.sendRaw(FileClient::scrambled(uploaded.left(int(FileClient::kChunk)))));
    QCOMPARE(upload.nextAnswer().code, qint16(FileClient::Ready));

    if (onUsersPage) {
        // The page marks the rows first, then tells the service.
        QVERIFY(m_file.db().exec("UPDATE users SET is_deleted = 1 WHERE " + removed + " IN (id, parent_id)"));
        CommandClient tools;
        QVERIFY(tools.connectTo(m_ports.cmd));
        QVERIFY(tools.send("<command::delete_users_from_cache user_id=\"" + removed + "\"/>"));
        QTRY_COMPARE_WITH_TIMEOUT(firstLine(commands.request(isAlive)), ended, ServerProcess::kWaitMs);
    } else {
        QCOMPARE(firstLine(ask(kAdmin, "<command::remove_user session_id=\"%1\" user_id=\"" + removed + "\"/>")),
                 "command::remove_user error_code=0 user_id=" + removed);
        QCOMPARE(firstLine(commands.request(isAlive)), ended);
    }
    const QString logouts = "SELECT group_concat(a.ip) FROM access_history a JOIN users u ON u.id = a.user_id "
                            "WHERE u.login = '" + login + "' AND a.event_type = 1 AND a.action = 10";
    QTRY_COMPARE_WITH_TIMEOUT(value(logouts), QString("127.0.0.1"), ServerProcess::kWaitMs);

    // The chunks asked for or sent next are neither sent nor taken.
    QVERIFY(download.sendRaw(FileClient::frame(FileClient::Ready)));
    QVERIFY(download.waitClosed());
    QCOMPARE(download.pending(), QByteArray());
    QVERIFY(upload.sendRaw(FileClient::scrambled(uploaded.mid(int(FileClient::kChunk), int(FileClient::kChunk)))));
    QVERIFY(upload.waitClosed());
    QCOMPARE(upload.pending(), QByteArray());
    QTRY_COMPARE(QDir("storage/temp").entryList(QDir::Files), QStringList());
    // A new transfer under it is refused.
    FileClient again;
    QVERIFY(again.connectTo(m_ports.data));
    QVERIFY(again.sendRaw(FileClient::downloadFrame(kSharedDoc, 0, session)));
    QCOMPARE(again.nextAnswer().code, qint16(FileClient::Denied));
    QCOMPARE(loggingIn({login}), QStringList());
}

// A removal marks in the database the rows the cache marks: of a group its
// members, of a company its groups and its own users. A restart refills the
// cache from those rows, so the same users log in and the same list is
// answered as before it.
void tst_UserServer::removalsOutliveARestart()
{
    // Group 401 went in removeGroupsAndCompanies.
    QCOMPARE(firstLine(ask(kAdmin, "<command::remove_user session_id=\"%1\" user_id=\"500\"/>")),
             QString("command::remove_user error_code=0 user_id=500"));
    QCOMPARE(value("SELECT group_concat(id) FROM (SELECT id FROM users WHERE id >= 400 AND is_deleted = 1 "
                   "ORDER BY id)"),
             QString("401,411,412,500,501,510,511"));
    const QStringList logins{"Peer", "Member", "Chief", "Clerk", "Leaver", "Crewman", "Holder"};
    const QStringList in = loggingIn(logins);
    QCOMPARE(in, QStringList{"Holder"});
    const QStringList listed = listedEntries(ask(kAdmin, kUsersList.arg("%1", QString())));
    QVERIFY(listed.contains("user 110"));
    QVERIFY(!listed.contains("group 401") && !listed.contains("company 500"));

    // Earlier tests wrote some rows behind the cache's back: only the
    // administrator is logged in again, and the entries listed are compared.
    m_clients.clear();
    QCOMPARE(m_server->stop(), 0);
    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start(m_ports.cmd), m_server->errors());
    logIn(kAdmin);
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(loggingIn(logins), in);
    QCOMPARE(listedEntries(ask(kAdmin, kUsersList.arg("%1", QString()))), listed);
}

// What the administration tools change in the cache reaches the clients'
// users list: a new version with the new contents, and a deleted group gone
// with its users.
void tst_UserServer::cacheRequestsSeenByClients()
{
    const QString before = ask(kAdmin, kUsersList.arg("%1", QString()));
    QVERIFY(before.contains("id=\"300\""));
    QVERIFY(!before.contains("login=\"Cached\""));

    CommandClient tools;
    QVERIFY(tools.connectTo(m_ports.cmd));
    QVERIFY(tools.send("<command::add_user_to_cache user_id=\"130\" parent_id=\"300\" login=\"Cached\" "
                       "fio=\"Из кэша\" type=\"0\" mask=\"256\"/>"));
    QString added;
    QTRY_VERIFY_WITH_TIMEOUT(
        (added = ask(kAdmin, kUsersList.arg("%1", usersListVersion(before)))).contains("login=\"Cached\""),
        ServerProcess::kWaitMs);
    QVERIFY(usersListVersion(added) != usersListVersion(before));
    // A client that holds the newest version gets the version only.
    QCOMPARE(ReplyShape::of(ask(kAdmin, kUsersList.arg("%1", usersListVersion(added)))),
             QStringLiteral("command::users version=%1").arg(usersListVersion(added)));

    QVERIFY(tools.send("<command::delete_users_from_cache user_id=\"300\"/>"));
    QString deleted;
    QTRY_VERIFY_WITH_TIMEOUT(
        !(deleted = ask(kAdmin, kUsersList.arg("%1", usersListVersion(added)))).contains("id=\"300\""),
        ServerProcess::kWaitMs);
    QVERIFY(!deleted.contains("login=\"Cached\""));
    QVERIFY(deleted.contains("login=\"Admin\""));
    // Nothing is ever answered.
    QVERIFY(tools.nextReply(200).isNull());
}

NOTRUN_GUILESS_MAIN(tst_UserServer)
#include "tst_userserver.moc"
