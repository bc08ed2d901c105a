// The user manager on a storage database made by our schema: the client
// login check, the domain password check against a real slapd named by the
// domains table (over StartTLS), the stored digests, new ids, the deletion
// cascade, the kinds of the users lists and the first administrator.
#include "userManagement/usermgr.h"

#include "Utils/Sql/sqlmgr.h"
#include "databaseApi/api/storageDb/table/admininfo.h"
#include "logcapture.h"
#include "records/fulluserinfo.h"
#include "records/logindata.h"
#include "serversettings.h"
#include "sessionusers.h"
#include "slapdprocess.h"
#include "storagedbfile.h"
#include "storageuserrows.h"

#include <QtTest>

namespace {

// The password goes in as plain text; whether it is stored as a digest is decided by the second
// argument of UserMgr::addUser(). The id is not set, because addUser() assigns it and writes it
// back into the record.
FullUserInfo newUser(const QString& login, const QString& password, const QList<int>& roles = {})
{
    FullUserInfo user;
    user.parent_id = SessionUsers::kGroup;
    user.type = UserInfo::TypeUser;
    user.login = login;
    user.password = password;
    user.roles = roles;
    return user;
}

} // namespace

// Lets the enum travel through QTest::addColumn() and QFETCH, which keep their values in the
// meta-type system. The macro has to stand outside any namespace and before the first use of the
// type in a test table.
Q_DECLARE_METATYPE(DomainDirectory::PasswordCheck)

class tst_UserMgr : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void authenticateUser_data();
    void authenticateUser();
    void withoutDatabase();
    void checkDomainPassword_data();
    void checkDomainPassword();
    void passwordsStoredAsDigest_data();
    void passwordsStoredAsDigest();
    void newIds_data();
    void newIds();
    void failedRoleInsertLeavesNoUser();
    void deleteCompany();
    void usersByKind_data();
    void usersByKind();
    void entriesBelow_data();
    void entriesBelow();
    void firstAdministrator_data();
    void firstAdministrator();
    void userLoginCheckLeavesDomainAccountsToTheirDirectory();

private:
    SlapdProcess m_slapd;
    StorageDbFile m_file;
};

void tst_UserMgr::initTestCase()
{
    // The password is Cyrillic, so the bind succeeds only if it reaches the directory in the
    // encoding in which it was stored there.
    m_slapd.addAccount("Sales", "Ivanov", "ivanov", "Доменный-1");
    QVERIFY(m_slapd.useTls());
    // Has to be set before the first LDAP call, because libldap reads its environment when it
    // initialises. Without the CA file the server's certificate could not be verified for
    // StartTLS.
    qputenv("LDAPTLS_CACERT", m_slapd.caFile().toUtf8());
    QVERIFY(m_slapd.start());
    QVERIFY(m_file.build());
}

void tst_UserMgr::init()
{
    QVERIFY(m_file.renew());
    // Writes the users together with the domain that names our slapd, so the directory has to be
    // running with its host known before any test starts.
    QVERIFY(SessionUsers::write(m_file.db(), m_slapd.host(), SlapdProcess::adminDn(), SlapdProcess::adminPassword()));
    // Gives one user a root and bases of his own, which authenticateUser() expects to find in the
    // login data of kRooted.
    QVERIFY(m_file.db().exec("UPDATE users SET root = '/own', base_ids = '3;5' WHERE id = 104"));
}

void tst_UserMgr::cleanup()
{
    m_file.remove();
}

void tst_UserMgr::authenticateUser_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    // -1 asks for a local account, any other number for an account of that domain. An expected
    // userId of 0 stands for a refused login.
    QTest::addColumn<int>("domainId");
    QTest::addColumn<qint64>("userId");
    const QString right = SessionUsers::password();
    QTest::newRow("local account") << "Rooted" << right << -1 << SessionUsers::kRooted;
    QTest::newRow("login in other letter case") << "ROOTED" << right << -1 << SessionUsers::kRooted;
    QTest::newRow("wrong password") << "Rooted" << "секрет-1" << -1 << qint64(0);
    // Groups are rows of the users table as well, so a matching name is not enough: the row also
    // has to be a user.
    QTest::newRow("a group's name") << "Сметный отдел" << "" << -1 << qint64(0);
    // For a domain account this check compares the login and the domain but not the password, so
    // success says nothing about the password. That question goes to the directory, through
    // checkDomainPassword().
    QTest::newRow("domain user, any password") << "IVANOV" << "anything" << 1 << SessionUsers::kDomainUser;
    QTest::newRow("domain user of another domain") << "ivanov" << "" << 2 << qint64(0);
    // The right password does not help here: a local account is not found when a domain is named,
    // just as a domain user is not found under another domain.
    QTest::newRow("local account asked for a domain") << "Rooted" << right << 1 << qint64(0);
}

void tst_UserMgr::authenticateUser()
{
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(int, domainId);
    QFETCH(qint64, userId);
    LoginData data;
    // The result and the id must agree: a refused login leaves the id at 0, so no data of a row
    // that was looked at but not accepted comes back.
    QCOMPARE(UserMgr::authenticateUser(login, password, domainId, &data), userId != 0);
    QCOMPARE(data.id, userId);
    if (userId == SessionUsers::kRooted) {
        QCOMPARE(data.modules, SessionUsers::kModules);
        QCOMPARE(data.root, QStringLiteral("/own"));
        // The bases are stored as one text, "3;5", and come back as the list of ids 3 and 5.
        QCOMPARE(data.bases, (QList<qint64>{3, 5}));
    }
}

void tst_UserMgr::withoutDatabase()
{
    m_file.remove();
    LoginData data;
    QVERIFY(!UserMgr::authenticateUser("Rooted", SessionUsers::password(), -1, &data));
    LogCapture log;
    // NotSent is kept apart from Refused: with no domains table to read, no directory was asked,
    // so nothing is known about the password.
    QCOMPARE(UserMgr::checkDomainPassword(SessionUsers::kDomain, "ivanov", "Доменный-1"),
             DomainDirectory::PasswordCheck::NotSent);
    QCOMPARE(log.errorCount("db is null"), 1);
    // A login that cannot be checked counts as taken.
    QVERIFY(UserMgr::getLogins("free", true, -1));
    FullUserInfo user = newUser("Nobody", "p");
    QVERIFY(!UserMgr::addUser(user, false));
    QVERIFY(UserMgr::getUsers({}, 0).isEmpty());
    // SQLite creates a missing file when it opens one for writing. None of the calls above may
    // leave such an empty database behind, since it would look like a storage without users.
    QVERIFY(!QFile::exists(StorageDbFile::path()));
}

void tst_UserMgr::checkDomainPassword_data()
{
    QTest::addColumn<qint64>("domainId");
    QTest::addColumn<QString>("password");
    QTest::addColumn<DomainDirectory::PasswordCheck>("said");
    using Said = DomainDirectory::PasswordCheck;
    QTest::newRow("directory password") << SessionUsers::kDomain << "Доменный-1" << Said::Accepted;
    QTest::newRow("wrong password") << SessionUsers::kDomain << "Доменный-2" << Said::Refused;
    // In LDAP a simple bind with a name and an empty password counts as an unauthenticated bind,
    // which a server may answer with success. An empty password therefore has to end as Refused
    // and not as whatever the bind returns.
    QTest::newRow("no password") << SessionUsers::kDomain << "" << Said::Refused;
    // No domains row has the id 7, so the answer is NotSent even though the password would be
    // right in the directory.
    QTest::newRow("unknown domain: no directory asked") << qint64(7) << "Доменный-1" << Said::NotSent;
}

void tst_UserMgr::checkDomainPassword()
{
    QFETCH(qint64, domainId);
    QFETCH(QString, password);
    QFETCH(DomainDirectory::PasswordCheck, said);
    QCOMPARE(UserMgr::checkDomainPassword(domainId, "ivanov", password), said);
}


void tst_UserMgr::passwordsStoredAsDigest_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("digest");
    // The digest is fixed text here and in the Latin row, while the Cyrillic row takes it from the
    // helper. A change of the hash shows against the fixed values, a change of the text encoding
    // against the Cyrillic one.
    QTest::newRow("empty") << "" << "d41d8cd98f00b204e9800998ecf8427e";
    QTest::newRow("Cyrillic, from UTF-8") << "Пароль" << StorageUserRows::md5("Пароль");
    QTest::newRow("Latin") << "abc" << "900150983cd24fb0d6963f7d28e17f72";
}

// Users and administrators alike, when added and when the password changes.
void tst_UserMgr::passwordsStoredAsDigest()
{
    QFETCH(QString, password);
    QFETCH(QString, digest);
    FullUserInfo user = newUser("Digest", password);
    // False means that the password is plain text and addUser() has to make the digest. newIds()
    // passes true, and there the text is stored as it is.
    QVERIFY(UserMgr::addUser(user, false));
    QCOMPARE(m_file.db().value(QStringLiteral("SELECT password FROM users WHERE id = %1").arg(user.id)).toString(),
             digest);
    // The last argument chooses the table: true for users, false for admins. An id alone would be
    // ambiguous, because both tables have ids of their own. checkLogin() takes the same flag
    // below.
    QVERIFY(UserMgr::setPassword(SessionUsers::kIvanov, password, true));
    QCOMPARE(m_file.db().value("SELECT password FROM users WHERE id = 102").toString(), digest);

    AdminInfo admin{0, "boss", password};
    QVERIFY(UserMgr::addAdmin(admin));
    QVERIFY(admin.id > 0);
    QCOMPARE(m_file.db().value(QStringLiteral("SELECT password FROM admins WHERE id = %1").arg(admin.id)).toString(),
             digest);
    QVERIFY(UserMgr::checkLogin("boss", password, false));
    QVERIFY(!UserMgr::checkLogin("boss", password + "x", false));
    // The login of an administrator is compared with its letter case, so "Boss" is somebody else.
    QVERIFY(!UserMgr::checkLogin("Boss", password, false));
    // The administrator's own password is not the users'.
    QVERIFY(UserMgr::setPassword(admin.id, "другой", false));
    QVERIFY(UserMgr::checkLogin("boss", "другой", false));
}

void tst_UserMgr::newIds_data()
{
    QTest::addColumn<QStringList>("fixture");
    QTest::addColumn<qint64>("id");
    QTest::newRow("empty table") << QStringList{"DELETE FROM users"} << qint64(1);
    // The new id is one above the highest in the table, and a row marked deleted still counts: 41
    // gives 42. Deleted users keep their rows, so leaving them out could hand out an id that is
    // taken.
    QTest::newRow("after a deleted 41") << QStringList{"DELETE FROM users", "INSERT INTO users (id, parent_id, type, login, is_deleted) "
                                                                       "VALUES (41, -1, 0, 'old', 1)"}
                                        << qint64(42);
}

void tst_UserMgr::newIds()
{
    QFETCH(QStringList, fixture);
    QFETCH(qint64, id);
    QVERIFY(m_file.db().execAll(fixture));
    FullUserInfo user = newUser("Next", "p", {1});
    // Neither this id nor the deleted mark may reach the table: the row is expected under the
    // assigned id, with is_deleted 0.
    user.id = 7;
    user.is_deleted = true;
    // True says that the password is already a digest, which is why the row holds "p" unchanged.
    QVERIFY(UserMgr::addUser(user, true));
    QCOMPARE(user.id, id);
    QCOMPARE(m_file.db().rows(QStringLiteral("SELECT login, is_deleted, password FROM users WHERE id = %1").arg(id)),
             QStringList{"Next|0|p"});
}

void tst_UserMgr::failedRoleInsertLeavesNoUser()
{
    const QVariant before = m_file.db().value("SELECT count(*) FROM users");
    // The same role twice makes the second role insert fail, at a time when the user's own row has
    // been written. Adding a user is therefore all or nothing: the row has to be taken back with
    // the roles.
    FullUserInfo user = newUser("Twice", "p", {2, 2});
    QVERIFY(!UserMgr::addUser(user, false));
    QCOMPARE(m_file.db().value("SELECT count(*) FROM users"), before);
    QCOMPARE(m_file.db().value("SELECT count(*) FROM users WHERE login = 'Twice'").toInt(), 0);
}

// A company of two groups of three users: the users stay, marked deleted,
// without anything that gave them access; the company takes its groups,
// its status schema and statuses with it. Another company keeps all.
void tst_UserMgr::deleteCompany()
{
    using namespace StorageUserRows;
    const StorageSchemaTestDb& db = m_file.db();
    // Schema 5 with the statuses 50 and 51 belongs to the company to be deleted, schema 6 with
    // status 60 to the one that stays.
    QVERIFY(db.execAll({"DELETE FROM users", "DELETE FROM user_roles",
                        "INSERT INTO schema (id, id_company, name) VALUES (5, 1, 'own'), (6, 2, 'other')",
                        "INSERT INTO statuses (id, name, id_schema) VALUES (50, 'a', 5), (51, 'b', 5), (60, 'c', 6)"}));
    QVERIFY(addEntry(db, 1, -1, Company, "Gone") && addEntry(db, 2, -1, Company, "Kept"));
    QVERIFY(addEntry(db, 10, 1, Group, "G1") && addEntry(db, 11, 1, Group, "G2") && addEntry(db, 20, 2, Group, "G3"));
    QList<qint64> users;
    for (qint64 group : {10, 11}) {
        for (int i = 1; i <= 3; ++i) {
            // The id tells the group: group 10 gets the users 101 to 103, group 11 gets 111 to
            // 113.
            const qint64 id = group * 10 + i;
            users << id;
            QVERIFY(addEntry(db, id, group, User, QStringLiteral("u%1").arg(id)) && addUserRole(db, id, 1));
            QVERIFY(db.execAll({QStringLiteral("INSERT INTO subscribe (id_doc, id_user) VALUES (1, %1)").arg(id),
                                QStringLiteral("INSERT INTO doc_permissions (doc_id, user_id, perm_mask) "
                                               "VALUES (1, %1, 3)").arg(id)}));
        }
    }
    // The user of the other company has a role and a subscription too, so a deletion that reached
    // too far would show in both tables.
    QVERIFY(addEntry(db, 201, 20, User, "u201") && addUserRole(db, 201, 1));
    QVERIFY(db.exec("INSERT INTO subscribe (id_doc, id_user) VALUES (1, 201)"));

    UserMgr::deleteUser(1, true);

    // The rows of company 1 and its groups 10 and 11 are gone, while their six users are still
    // there with is_deleted 1. Company 2, group 20 and user 201 are unchanged.
    QCOMPARE(db.rows("SELECT id, is_deleted FROM users ORDER BY id"),
             (QStringList{"2|0", "20|0", "101|1", "102|1", "103|1", "111|1", "112|1", "113|1", "201|0"}));
    QCOMPARE(db.rows("SELECT user_id FROM user_roles"), QStringList{"201"});
    QCOMPARE(db.rows("SELECT id_user FROM subscribe"), QStringList{"201"});
    QCOMPARE(db.value("SELECT count(*) FROM doc_permissions WHERE user_id > 100").toInt(), 0);
    // The lists of ids keep this check and the next to the rows inserted above, whatever else the
    // two tables hold.
    QCOMPARE(db.rows("SELECT id FROM schema WHERE id IN (5, 6)"), QStringList{"6"});
    QCOMPARE(db.rows("SELECT id FROM statuses WHERE id IN (50, 51, 60)"), QStringList{"60"});
}

void tst_UserMgr::usersByKind_data()
{
    QTest::addColumn<QList<qint64>>("ids");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QList<qint64>>("found");
    const QList<qint64> liveUsers{102, 103, 104, 105};
    QTest::newRow("live users") << QList<qint64>() << 0 << liveUsers;
    QTest::newRow("groups") << QList<qint64>() << 1 << QList<qint64>{101};
    QTest::newRow("companies") << QList<qint64>() << 2 << QList<qint64>{100};
    QTest::newRow("all kinds, companies first") << QList<qint64>() << -1 << (QList<qint64>{100, 101} + liveUsers);
    // A kind that does not exist gives an empty list and does not fall back to all entries, as -1
    // does.
    QTest::newRow("unknown kind") << QList<qint64>() << 5 << QList<qint64>();
    // When ids are given, the kind is not applied: 101 is a group and is found although kind 0
    // asks for users. The deleted mark does not hide an entry either, so 106 is found here and in
    // none of the lists by kind.
    QTest::newRow("by id, deleted too") << QList<qint64>{106, 101} << 0 << QList<qint64>{101, 106};
}

void tst_UserMgr::usersByKind()
{
    QFETCH(QList<qint64>, ids);
    QFETCH(int, kind);
    QFETCH(QList<qint64>, found);
    QVERIFY(StorageUserRows::addEntry(m_file.db(), 106, SessionUsers::kGroup, StorageUserRows::User, "Gone",
                                      {{"is_deleted", 1}}));
    QList<qint64> got;
    for (const FullUserInfo& user : UserMgr::getUsers(ids, kind)) {
        got << user.id;
        // A user with two roles has to come back as one entry holding both. Joining the roles
        // without gathering them would list him twice.
        if (user.id == SessionUsers::kIvanov)
            QCOMPARE(user.roles.size(), 2);
    }
    // Ordered by type only; within a type in no set order.
    std::stable_sort(got.begin(), got.end(), [&](qint64 a, qint64 b) {
        return kind == -1 ? (a < 102) > (b < 102) || ((a < 102) == (b < 102) && a < b) : a < b;
    });
    QCOMPARE(got, found);
}

void tst_UserMgr::entriesBelow_data()
{
    QTest::addColumn<QList<qint64>>("ids");
    QTest::addColumn<QList<qint64>>("below");
    QTest::newRow("a company: its groups and their users") << QList<qint64>{1} << QList<qint64>{10, 11, 101, 102, 111};
    // Group 10 is below company 1 but listed itself, so it is left out. Its users 101 and 102 are
    // reached both from 10 and from 1 and still appear once.
    QTest::newRow("a company with one of its groups") << QList<qint64>{10, 1} << QList<qint64>{11, 101, 102, 111};
    QTest::newRow("a user") << QList<qint64>{101} << QList<qint64>();
    // Following the parents down from 30 leads to 31 and back to 30. The search has to stop at
    // entries it has already met, or it would not end; 30 is listed itself, so 31 remains.
    QTest::newRow("groups that are each other's parent") << QList<qint64>{30} << QList<qint64>{31};
}

// Everything below the listed entries, deleted users too, each once and
// none of the listed, with the users' roles.
void tst_UserMgr::entriesBelow()
{
    using namespace StorageUserRows;
    QFETCH(QList<qint64>, ids);
    QFETCH(QList<qint64>, below);
    const StorageSchemaTestDb& db = m_file.db();
    QVERIFY(db.execAll({"DELETE FROM users", "DELETE FROM user_roles"}));
    QVERIFY(addEntry(db, 1, -1, Company, "C") && addEntry(db, 10, 1, Group, "G1") && addEntry(db, 11, 1, Group, "G2"));
    QVERIFY(addEntry(db, 101, 10, User, "u101") && addUserRole(db, 101, 1) && addEntry(db, 102, 10, User, "u102")
            && addEntry(db, 111, 11, User, "u111", {{"is_deleted", 1}}));
    QVERIFY(addEntry(db, 30, 31, Group, "G30") && addEntry(db, 31, 30, Group, "G31"));

    SqlMgr connections;
    QList<FullUserInfo> entries;
    // Unlike getUsers(), this call reads through a connection that the caller opens and hands
    // over.
    QVERIFY(UserMgr::getEntriesBelow(ids, connections.openDb(StorageDbFile::path(), false), &entries));
    QList<qint64> got;
    for (const FullUserInfo& entry : qAsConst(entries)) {
        got << entry.id;
        // Only 101 was given a role. The others must have an empty list, so roles may not spill
        // over from one entry to the next.
        QCOMPARE(entry.roles, entry.id == 101 ? QList<int>{1} : QList<int>());
    }
    std::sort(got.begin(), got.end());
    QCOMPARE(got, below);
}

void tst_UserMgr::firstAdministrator_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    // An empty login leaves the settings untouched, so this row tests the default login with an
    // empty password.
    QTest::newRow("as shipped") << "" << "";
    QTest::newRow("from the settings") << "Главный" << "Секрет-9";
}

void tst_UserMgr::firstAdministrator()
{
    QFETCH(QString, login);
    QFETCH(QString, password);
    if (!login.isEmpty()) {
        QVERIFY(ServerSettings::setFirstAdminLogin(login));
        QVERIFY(ServerSettings::setFirstAdminPassword(password));
    }
    const QString expectedLogin = login.isEmpty() ? QStringLiteral("mirobal") : login;
    QVERIFY(m_file.db().exec("DELETE FROM admins"));
    QVERIFY(UserMgr::getAdmins().isEmpty());
    // The record is filled with other values on purpose: addBuiltInAdmin() has to replace the
    // login and the id, not take over what the caller left in it.
    AdminInfo admin{5, "someone", "else"};
    LogCapture log;
    QVERIFY(UserMgr::addBuiltInAdmin(admin));
    QCOMPARE(admin.login, expectedLogin);
    QVERIFY(UserMgr::checkLogin(expectedLogin, password, false));
    const QList<AdminInfo> admins = UserMgr::getAdmins();
    QCOMPARE(admins.size(), 1);
    QCOMPARE(admins.first().id, admin.id);
    // The list of administrators comes without passwords; the digest can be seen only in the
    // table, as the next check does.
    QVERIFY(admins.first().password.isEmpty());
    QCOMPARE(m_file.db().value("SELECT password FROM admins").toString(), StorageUserRows::md5(password));
    // Only a password that is not empty can be looked for in the log.
    if (!password.isEmpty())
        QCOMPARE(log.count(password), 0);
    // init() renews the storage file but does not set these two settings, so the defaults are put
    // back here for whatever runs next.
    QVERIFY(ServerSettings::setFirstAdminLogin("mirobal"));
    QVERIFY(ServerSettings::setFirstAdminPassword(""));
}

void tst_UserMgr::userLoginCheckLeavesDomainAccountsToTheirDirectory()
{
    // Gives the domain user the digest of an empty password. The stored digest now matches the
    // login below, so the refusal can only come from the account belonging to a domain.
    QVERIFY(m_file.db().exec(QStringLiteral("UPDATE users SET password = '%1' WHERE id = 105")
                                 .arg(StorageUserRows::md5(""))));
    QVERIFY(!UserMgr::checkLogin("ivanov", "", true));
    QVERIFY(UserMgr::checkLogin("Rooted", SessionUsers::password(), true));
    // This check compares the letter case of a user's login, whereas authenticateUser() accepts
    // "ROOTED" for the same account.
    QVERIFY(!UserMgr::checkLogin("rooted", SessionUsers::password(), true));
    QVERIFY(!UserMgr::checkLogin("Blocked", "", true));
}

QTEST_GUILESS_MAIN(tst_UserMgr)
#include "tst_usermgr.moc"
