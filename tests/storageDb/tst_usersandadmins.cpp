/*
 * Runs the users-and-administrators facade against a real SQLite file and checks the outcome by
 * reading the tables back with plain SQL. The facade and the test's own helpers share one
 * connection, while queued writes go through the SQL command thread, which has its own. Tests
 * therefore either drain that queue or hold it with a gate before they look at rows. Each test
 * starts from emptied tables and mostly fills them with the same small tree of a company, groups
 * and users. Failures are provoked inside the database, by triggers that abort or by duplicate
 * role rows, to show that a half-done write leaves nothing behind.
 */
#include <QDir>
#include <QIcon>
#include <QListWidget>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

#include "SQL/sqlcommandthread.h"
#include "databaseApi/api/storageDb/istoragedb.h"
#include "databaseApi/api/storageDb/iusersandadmins.h"
#include "databaseApi/api/storageDb/storagedbupdater.h"
#include "databaseApi/api/storageDb/table/admininfo.h"
#include "databaseApi/databasesqlite.h"
#include "records/fulluserinfo.h"
#include "records/logindata.h"
#include "sqlqueuegate.h"
#include "storageschematestdb.h"
#include "storageuserrows.h"
#include "testprogramdir.h"

namespace {

using StorageUserRows::Company;
using StorageUserRows::Group;
using StorageUserRows::User;
using StorageUserRows::md5;

// Parent 2 is the "Builders" group of buildTree(), so saving a tree user built here leaves it
// under that group only if it belonged there. The password is plain text; a test that needs a hash
// overwrites it.
FullUserInfo makeUser(qint64 id, int type, const QString& login, const QList<int>& roles)
{
    FullUserInfo user;
    user.id = id;
    user.parent_id = 2;
    user.type = quint8(type);
    user.login = login;
    user.password = QStringLiteral("secret");
    user.roles = roles;
    return user;
}

// Keeps the order of the list, so a comparison with the result also checks the order in which the
// rows were read.
QList<qint64> idsOf(const QList<FullUserInfo>& users)
{
    QList<qint64> ids;
    for (const FullUserInfo& user : users)
        ids << user.id;
    return ids;
}

// Triggers are stored in the database file and outlive the test that made them. init() drops these
// names, so a test that adds a trigger under a new name must list it here or drop it itself.
const QStringList kTriggers = {"fail_users_insert", "fail_roles_insert", "fail_roles_delete", "fail_user_roles_delete",
                               "trace_update",      "trace_delete",      "trace_insert"};

} // namespace

// QtTest runs the private slots as tests, in the order declared, with init() before each one and
// before each row of a table-driven one. A slot ending in _data supplies the rows for the slot of
// the same name.
class TestUsersAndAdmins : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void isUserChoosesTheTable();
    void forwardedUserReads();
    void forwardedUserWrites();
    void forwardedRoleAndAdminOperations();
    void aWriteWaitsForAnotherProcesssWrite();
    void addUser_data();
    void addUser();
    void addUserInCallersTransactionIsNotCommitted();
    void addUserQueuedRunsLater();
    void saveUsersDirect_data();
    void saveUsersDirect();
    void saveUsersDirectFailureRollsBackBatch();
    void saveUsersQueuedKeepsOrder();
    void saveUsersQueuedFailureRollsBackBatch();
    void copyUserCopiesEntryAndRoles();
    void copyUserOfMissingId();
    void copyUserFailedWrite_data();
    void copyUserFailedWrite();
    void deleteRole();
    void deleteRoleThatCannotBeDeletedKeepsHolders();
    void deleteRoleWhoseHoldersCannotBeDeletedKeepsRole();
    void getGroupUsersWithRoles();
    void fillRolesList_data();
    void fillRolesList();
    void getUsersWithRoles();
    void readsAppendWithRoles();

private:
    void addEntry(qint64 id, qint64 parent, int type, const QString& login,
                  const QVariantMap& more = QVariantMap());
    void addUserRole(qint64 userId, int roleId);
    // Gives one string per result row with the columns joined by "|", so user 5 holding role 3
    // reads as "5|3".
    QStringList rows(const QString& sql) const { return m_db->rows(sql); }
    // company 1 > group 2 > users 3 (roles 1, 2), 4 (deleted), 5 (role 3);
    // company 1 > group 6 (role 4) > user 7 (role 1).
    void buildTree();

    // The members are declared in the order they are built. Each later one depends on an earlier
    // one, so they must be released from the bottom up.
    std::unique_ptr<TestProgramDir> m_dir;
    std::unique_ptr<StorageSchemaTestDb> m_db;
    QSharedPointer<IStorageDb> m_storage;
    QSharedPointer<IUsersAndAdmins> m_facade;
};

void TestUsersAndAdmins::initTestCase()
{
    // The directory comes first because the database path below is relative to it.
    m_dir.reset(new TestProgramDir);
    QVERIFY(QDir().mkpath(QStringLiteral("bases")));
    // The SQL command thread opens this same file on its own connection.
    m_db.reset(new StorageSchemaTestDb(QStringLiteral("./bases/storage_db")));
    QVERIFY(m_db->isOpen());
    QCOMPARE(StorageDbUpdater::instance()->createDatabase(m_db->db()), 1);
    // The storage works on the test's own connection. That is why m_storage->begin() and
    // rollback() in the tests enclose what the facade writes directly, and why rows() sees it at
    // once.
    m_storage = IStorageDb::create(QSharedPointer<IDatabaseQuery>(new DatabaseSQLite(m_db->db())));
    m_facade = m_storage->getUsersAndAdmins();
    QVERIFY(m_facade);
}

void TestUsersAndAdmins::init()
{
    QStringList statements;
    // The triggers must go before the rows: a leftover fail_roles_delete would abort the DELETE on
    // roles, and trace_delete would try to write to a trace table that is already dropped.
    for (const QString& trigger : kTriggers)
        statements << QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(trigger);
    // Emptying admins also makes its ids start from 1 again, which the tests that expect the first
    // administrator to get id 1 rely on.
    statements << "DROP TABLE IF EXISTS trace" << "DELETE FROM users" << "DELETE FROM user_roles"
               << "DELETE FROM roles" << "DELETE FROM admins";
    QVERIFY(m_db->execAll(statements));
}

void TestUsersAndAdmins::cleanupTestCase()
{
    // The command thread has the database file open, so it stops before anything is torn down. The
    // rest goes in reverse order of creation: the facade and storage use the connection, and the
    // file lies in the directory.
    SQLCommandThread::instance()->stop();
    m_facade.reset();
    m_storage.reset();
    m_db.reset();
    m_dir.reset();
}

// The map in "more" sets further columns by name. A failed check returns from this helper only:
// the test is marked as failed but its next statements still run.
void TestUsersAndAdmins::addEntry(qint64 id, qint64 parent, int type, const QString& login,
                                  const QVariantMap& more)
{
    QVERIFY2(StorageUserRows::addEntry(*m_db, id, parent, type, login, more), qPrintable(login));
}

void TestUsersAndAdmins::addUserRole(qint64 userId, int roleId)
{
    QVERIFY(StorageUserRows::addUserRole(*m_db, userId, roleId));
}

// Other tests count on these numbers: seven entries with ids 1 to 7, so the next free id is 8, and
// five role rows. Only user_roles is filled; the roles table stays empty, so the role ids here
// have no name or mask.
void TestUsersAndAdmins::buildTree()
{
    addEntry(1, -1, Company, "Acme");
    addEntry(2, 1, Group, "Builders");
    // User 3 has nearly every column filled with a telling value, which lets the copy and login
    // tests notice a column that is dropped or mixed up.
    addEntry(3, 2, User, "Ivanov",
             {{"password", md5("p3")}, {"base_ids", "4;5"}, {"mask", 7}, {"fio", "Иванов"},
              {"is_disabled", 1}, {"email", "i@x"}, {"domain_id", 2}, {"root", "/old"}});
    addEntry(4, 2, User, "Gone", {{"is_deleted", 1}});
    addEntry(5, 2, User, "Petrov");
    addEntry(6, 1, Group, "Others");
    addEntry(7, 6, User, "Sidorov");
    addUserRole(3, 1);
    addUserRole(3, 2);
    addUserRole(5, 3);
    addUserRole(6, 4);
    addUserRole(7, 1);
}

void TestUsersAndAdmins::isUserChoosesTheTable()
{
    // The user and the administrator share both id 1 and the login "Same", so the last argument of
    // each call is the only thing that can tell them apart.
    addEntry(1, -1, User, "Same", {{"password", md5("user")}, {"domain_id", 5}});
    AdminInfo admin;
    admin.login = QStringLiteral("Same");
    admin.password = QStringLiteral("admin");
    QCOMPARE(m_facade->addAdmin(admin), qint64(1));

    // addAdmin() was given the plain text "admin", yet the check passes with its md5: the hash is
    // what gets stored.
    QVERIFY(m_facade->checkLogin("Same", md5("admin"), false));
    QVERIFY(!m_facade->checkLogin("Same", md5("admin"), true));
    QVERIFY(m_facade->checkLogin("Same", md5("user"), true));

    // setPassword() takes a finished hash and stores it unchanged. The user row with the same id
    // must keep its old one.
    QVERIFY(m_facade->setPassword(md5("new"), 1, false));
    QCOMPARE(rows("SELECT password FROM admins"), QStringList{md5("new")});
    QCOMPARE(rows("SELECT password FROM users"), QStringList{md5("user")});

    // The logins have to differ from here on, or getLogin() would give "Same" whichever table it
    // read.
    QVERIFY(m_db->exec("UPDATE admins SET login='Boss'"));
    QString login;
    QVERIFY(m_facade->getLogin(1, &login, false));
    QCOMPARE(login, QStringLiteral("Boss"));
    QVERIFY(m_facade->getLogin(1, &login, true));
    QCOMPARE(login, QStringLiteral("Same"));

    // The domain plays no part for administrators.
    QVERIFY(m_facade->loginExists("BOSS", 77, false));
    QVERIFY(!m_facade->loginExists("same", 77, true));
    QVERIFY(m_facade->loginExists("same", 5, true));
}

// The facade hands each of these to one table; a crossed wire (another table,
// another flag, arguments swapped) shows as a wrong row here.
void TestUsersAndAdmins::forwardedUserReads()
{
    buildTree();
    // Users 5 and 7 get a base and an explicit is_disabled of 0, leaving user 3 as the disabled
    // one for the active-user read at the end.
    QVERIFY(m_db->exec("UPDATE users SET base_ids='1', is_disabled=0 WHERE id IN (5,7)"));

    QCOMPARE(m_facade->nextUserId(), qint64(8));
    int type = -1;
    QVERIFY(m_facade->getUserType(6, &type));
    QCOMPARE(type, Group);
    QVERIFY(m_facade->userExists(3));
    // User 4 still has a row, but it is marked deleted and so does not count as existing.
    QVERIFY(!m_facade->userExists(4));
    qint64 ancestor = 0;
    // The search climbs from user 3 through group 2 to company 1 and gives the top of the chain,
    // not the direct parent.
    QVERIFY(m_facade->getAncestorId(3, User, &ancestor));
    QCOMPARE(ancestor, qint64(1));
    QString root;
    QVERIFY(m_facade->getRootInfo(3, &root));
    QCOMPARE(root, QStringLiteral("/old"));

    FullUserInfo found;
    // Ivanov is in domain 2, so the same login with domain -1 finds nothing.
    QVERIFY(m_facade->findByLogin("Ivanov", 2, &found));
    QCOMPARE(found.id, qint64(3));
    QVERIFY(!m_facade->findByLogin("Ivanov", -1, &found));

    LoginData login;
    // The login matches in any case. The stored "4;5" comes back as the list 4, 5, and the mask
    // column as modules.
    QVERIFY(m_facade->authenticate("IVANOV", "any", 2, &login));
    QCOMPARE(login.id, qint64(3));
    QCOMPARE(login.bases, (QList<qint64>{4, 5}));
    QCOMPARE(login.modules, 7);
    QCOMPARE(login.root, QStringLiteral("/old"));

    QList<qint64> children;
    QVERIFY(m_facade->getChildIds({"2", "6"}, &children));
    // The order of the children is not part of what is checked, hence the sort. User 4 is among
    // them although it is marked deleted.
    std::sort(children.begin(), children.end());
    QCOMPARE(children, (QList<qint64>{3, 4, 5, 7}));

    // Ivanov is disabled; the others are ordered by group login.
    QList<qint64> active;
    QVERIFY(m_facade->getActiveUsersWithGroups({7, 3, 5}, &active));
    // The input order 7, 3, 5 does not carry over: user 5 is in "Builders" and user 7 in "Others",
    // so 5 comes first.
    QCOMPARE(active, (QList<qint64>{5, 7}));
}

void TestUsersAndAdmins::forwardedUserWrites()
{
    buildTree();
    QVERIFY(m_db->exec("UPDATE users SET division='Old' WHERE id IN (3,5,7)"));

    // User 3 holds roles 1 and 2, user 5 holds role 3: only the user's rows go.
    QVERIFY(m_facade->deleteUserRoles(3));
    QCOMPARE(rows("SELECT user_id, role_id FROM user_roles ORDER BY user_id, role_id"),
             (QStringList{"5|3", "6|4", "7|1"}));

    // The change is limited to group 2: user 7 has the same old division but sits in group 6 and
    // keeps it.
    QVERIFY(m_facade->setDivision(2, "Old", "New"));
    QCOMPARE(rows("SELECT id, division FROM users WHERE division IS NOT NULL ORDER BY id"),
             (QStringList{"3|New", "5|New", "7|Old"}));
    QVERIFY(m_facade->moveUsers({5}, 6));
    // Marking keeps the row and sets is_deleted to 1, while deleteUser() removes the row itself.
    // The query below therefore still lists user 7 but no longer user 4.
    QVERIFY(m_facade->markDeleted({7}, false));
    QVERIFY(m_facade->deleteUser(4));
    QCOMPARE(rows("SELECT id, parent_id, is_deleted FROM users WHERE type=0 ORDER BY id"),
             (QStringList{"3|2|0", "5|6|0", "7|6|1"}));

    // The e-mail is written through the queue, so the row can be read reliably only once the queue
    // has drained.
    m_facade->setEmail(5, "p@x");
    drainSqlQueue();
    QCOMPARE(rows("SELECT email FROM users WHERE id=5"), QStringList{"p@x"});
}

void TestUsersAndAdmins::forwardedRoleAndAdminOperations()
{
    const int reader = m_facade->addRole("Reader", "1");
    const int writer = m_facade->addRole("Writer", "11");
    QVERIFY(reader > 0 && writer > reader);
    QVERIFY(m_facade->updateRole("Editor", "111", writer));
    QMap<int, QString> names;
    QVERIFY(m_facade->getRoleNames(&names));
    QCOMPARE(names, (QMap<int, QString>{{reader, "Reader"}, {writer, "Editor"}}));
    QCOMPARE(rows(QStringLiteral("SELECT mask FROM roles WHERE id=%1").arg(writer)), QStringList{"111"});
    // A role that is gone (a restore took it) says so and stores nothing.
    QVERIFY(!m_facade->updateRole("Ghost", "1", writer + 1));
    QCOMPARE(rows(QStringLiteral("SELECT id, name FROM roles ORDER BY id")),
             (QStringList{QStringLiteral("%1|Reader").arg(reader), QStringLiteral("%1|Editor").arg(writer)}));

    AdminInfo admin;
    admin.login = QStringLiteral("first");
    admin.password = QStringLiteral("a");
    QCOMPARE(m_facade->addAdmin(admin), qint64(1));
    admin.login = QStringLiteral("second");
    QCOMPARE(m_facade->addAdmin(admin), qint64(2));
    // The administrator that remains keeps id 2; ids are not renumbered after a deletion.
    QVERIFY(m_facade->deleteAdmin(1));
    QList<AdminInfo> admins;
    QVERIFY(m_facade->getAdmins(&admins));
    QCOMPARE(admins.size(), 1);
    QCOMPARE(admins.first().id, qint64(2));
    QCOMPARE(admins.first().login, QStringLiteral("second"));
    // The list comes back without passwords, even though one was set for this administrator.
    QVERIFY(admins.first().password.isEmpty());
}

// The settings window writes beside the running service. A role saved while
// another connection holds the write lock waits for it: read first, the save
// found its read gone stale at that write's end and failed. The other
// connection must really have held the lock, and let it go only after the
// save had begun, or the save had nothing to wait for.
void TestUsersAndAdmins::aWriteWaitsForAnotherProcesssWrite()
{
    // The role is written before the other thread starts, so that the update is the only write
    // competing for the lock.
    const int role = m_facade->addRole("Reader", "1");
    QVERIFY(role > 0);
    QSemaphore locked;
    // The plain bools are written by the thread and read here only after join(). letGo is read
    // while the thread may still be running, so it has to be atomic.
    bool held = false;
    std::atomic<bool> letGo{false};
    bool committed = false;
    std::thread other([&] {
        {
            // A Qt database connection may be used only in the thread that made it, so it is
            // opened in here. The inner block ends the connection and query objects before
            // removeDatabase(), which must not run while they are in use.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
            db.setDatabaseName(QStringLiteral("./bases/storage_db"));
            QSqlQuery query(db);
            // BEGIN IMMEDIATE takes the write lock at once; a plain BEGIN would wait until the
            // first write.
            held = db.open() && query.exec("BEGIN IMMEDIATE") && query.exec("UPDATE admins SET login = login");
            // Released even when the lock was not obtained, or the main thread would block forever
            // on acquire() instead of reporting the failure.
            locked.release();
            if (held) {
                // Gives the main thread time to start its save while the lock is held.
                QThread::msleep(300);
                // Said before the commit: the save can end only after it.
                letGo = true;
                committed = query.exec("COMMIT");
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
    });
    locked.acquire();
    const bool saved = m_facade->updateRole("Editor", "11", role);
    // Read straight after the save: a value of false means the save returned before the lock was
    // about to be given up.
    const bool savedAfterTheLock = letGo;
    // The join has to come before the first check. A failing check returns from the function, and
    // destroying a thread that is still joinable ends the program.
    other.join();
    QVERIFY2(held, "the other connection never took the write lock");
    QVERIFY(committed);
    QVERIFY(saved);
    QVERIFY2(savedAfterTheLock, "the save ended while the other connection held the write lock");
    QCOMPARE(rows(QStringLiteral("SELECT name, mask FROM roles WHERE id=%1").arg(role)), QStringList{"Editor|11"});
}

void TestUsersAndAdmins::addUser_data()
{
    QTest::addColumn<QList<int>>("roles");
    QTest::addColumn<bool>("usersInsertFails");
    QTest::addColumn<bool>("ok");

    QTest::newRow("user with roles") << QList<int>{1, 2} << false << true;
    QTest::newRow("user without roles") << QList<int>() << false << true;
    // The second role 1 repeats a pair already in user_roles and is refused, by which time the
    // user and two roles have been written.
    QTest::newRow("a role insert fails") << QList<int>{1, 2, 1} << false << false;
    QTest::newRow("the users insert fails") << QList<int>{1} << true << false;
}

void TestUsersAndAdmins::addUser()
{
    QFETCH(QList<int>, roles);
    QFETCH(bool, usersInsertFails);
    QFETCH(bool, ok);

    // A deleted row still counts for the next id.
    addEntry(9, -1, User, "Gone");
    QVERIFY(m_db->exec("UPDATE users SET is_deleted = 1 WHERE id = 9"));
    // The trigger refuses only the login "Novikov", and init() does not know its name, so the test
    // drops it at the end.
    if (usersInsertFails)
        QVERIFY(m_db->exec("CREATE TRIGGER refuse BEFORE INSERT ON users WHEN NEW.login = 'Novikov' "
                                "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    // The id the caller may have set is not the one used.
    FullUserInfo user = makeUser(3, User, "Novikov", roles);
    // The new entry is expected to be stored as not deleted, whatever the caller has set here.
    user.is_deleted = true;
    QCOMPARE(m_facade->addUser(&user, false), ok);

    if (ok) {
        // The highest id is 9, held by the deleted row, so the new user gets 10 and the caller's
        // object is updated from 3 to 10.
        QCOMPARE(user.id, qint64(10));
        QCOMPARE(rows("SELECT id, login, password, is_deleted FROM users WHERE id <> 9"),
                 QStringList{"10|Novikov|" + md5("secret") + "|0"});
        QStringList held;
        for (int role : roles)
            held << QStringLiteral("10|%1").arg(role);
        QCOMPARE(rows("SELECT user_id, role_id FROM user_roles ORDER BY role_id"), held);
    } else {
        // Nothing of the failed add stays.
        QCOMPARE(rows("SELECT id, login FROM users"), QStringList{"9|Gone"});
        QCOMPARE(rows("SELECT count(*) FROM user_roles"), QStringList{"0"});
    }
    // The connection is out of any transaction again.
    QVERIFY(m_storage->begin());
    QVERIFY(m_storage->commit());
    QVERIFY(m_db->exec("DROP TRIGGER IF EXISTS refuse"));
}

void TestUsersAndAdmins::addUserInCallersTransactionIsNotCommitted()
{
    // When the caller has a transaction open, addUser() must join it and leave the commit to the
    // caller. Had it committed, the rollback would find nothing to undo and the rows would stay.
    QVERIFY(m_storage->begin());
    FullUserInfo user = makeUser(10, User, "Novikov", {1});
    QVERIFY(m_facade->addUser(&user, false));
    QVERIFY(m_storage->rollback());
    QCOMPARE(rows("SELECT count(*) FROM users"), QStringList{"0"});
    QCOMPARE(rows("SELECT count(*) FROM user_roles"), QStringList{"0"});
}

void TestUsersAndAdmins::addUserQueuedRunsLater()
{
    // The gate holds back the command thread, which makes "not yet written" something the test can
    // check without a race.
    SqlQueueGate gate;
    FullUserInfo user = makeUser(m_facade->nextUserId(), User, "Queued", {3, 1});
    // With true as the second argument the password is taken as already hashed: the stored value
    // is md5("secret"), not a hash of that hash.
    user.password = md5("secret");
    QVERIFY(m_facade->addUserQueued(user, true));
    QCOMPARE(rows("SELECT count(*) FROM users"), QStringList{"0"});

    gate.open();
    QCOMPARE(rows("SELECT id, login, password FROM users"), QStringList{"1|Queued|" + md5("secret")});
    QCOMPARE(rows("SELECT user_id, role_id FROM user_roles ORDER BY role_id"), (QStringList{"1|1", "1|3"}));
}

void TestUsersAndAdmins::saveUsersDirect_data()
{
    QTest::addColumn<bool>("withRoles");
    QTest::addColumn<QStringList>("roles");

    QTest::newRow("with roles: users' roles replaced, the group's kept")
        << true << QStringList{"3|7", "5|8", "5|9", "6|4", "7|1"};
    QTest::newRow("without roles: no role row changes")
        << false << QStringList{"3|1", "3|2", "5|3", "6|4", "7|1"};
}

void TestUsersAndAdmins::saveUsersDirect()
{
    QFETCH(bool, withRoles);
    QFETCH(QStringList, roles);

    buildTree();
    // The group in the batch carries role 5, but only users have their roles replaced, so group 6
    // must still hold role 4 afterwards. User 7 is not in the batch and is never touched.
    const QList<FullUserInfo> batch = {makeUser(3, User, "Ivanov2", {7}), makeUser(5, User, "Petrov2", {8, 9}),
                                       makeUser(6, Group, "Others2", {5})};
    QVERIFY(m_facade->saveUsers(batch, withRoles, false));
    QCOMPARE(rows("SELECT login FROM users WHERE id IN (3,5,6) ORDER BY id"),
             (QStringList{"Ivanov2", "Petrov2", "Others2"}));
    QCOMPARE(rows("SELECT user_id, role_id FROM user_roles ORDER BY user_id, role_id"), roles);
}

void TestUsersAndAdmins::saveUsersDirectFailureRollsBackBatch()
{
    buildTree();
    // User 5 has role 8 twice, and the second insert is refused. User 3 comes earlier in the
    // batch, so its login and roles are the ones that have to be undone.
    const QList<FullUserInfo> batch = {makeUser(3, User, "Ivanov2", {7}), makeUser(5, User, "Petrov2", {8, 8})};
    QVERIFY(!m_facade->saveUsers(batch, true, false));
    QCOMPARE(rows("SELECT login FROM users WHERE id IN (3,5) ORDER BY id"), (QStringList{"Ivanov", "Petrov"}));
    QCOMPARE(rows("SELECT user_id, role_id FROM user_roles WHERE user_id IN (3,5) ORDER BY user_id, role_id"),
             (QStringList{"3|1", "3|2", "5|3"}));
}

void TestUsersAndAdmins::saveUsersQueuedKeepsOrder()
{
    buildTree();
    // The triggers belong to the database file, so they also fire for writes made on the command
    // thread's connection. The autoincrement seq records the order in which the statements really
    // ran.
    QVERIFY(m_db->execAll(
        {"CREATE TABLE trace (seq INTEGER PRIMARY KEY AUTOINCREMENT, what TEXT)",
         "CREATE TRIGGER trace_update AFTER UPDATE ON users BEGIN "
         "INSERT INTO trace (what) VALUES ('update ' || NEW.id); END",
         "CREATE TRIGGER trace_delete AFTER DELETE ON user_roles BEGIN "
         "INSERT INTO trace (what) VALUES ('delete ' || OLD.user_id || ':' || OLD.role_id); END",
         "CREATE TRIGGER trace_insert AFTER INSERT ON user_roles BEGIN "
         "INSERT INTO trace (what) VALUES ('insert ' || NEW.user_id || ':' || NEW.role_id); END"}));

    SqlQueueGate gate;
    const QList<FullUserInfo> batch = {makeUser(3, User, "Ivanov2", {7, 6}), makeUser(6, Group, "Others2", {5}),
                                       makeUser(5, User, "Petrov2", {8})};
    QVERIFY(m_facade->saveUsers(batch, true, true));
    QCOMPARE(rows("SELECT count(*) FROM trace"), QStringList{"0"});

    gate.open();
    // Entries follow the batch order 3, 6, 5. For each user the update comes first, then the old
    // roles go, then the new ones are added in list order, 7 before 6. Group 6 has an update and
    // no role change.
    QCOMPARE(rows("SELECT what FROM trace ORDER BY seq"),
             (QStringList{"update 3", "delete 3:1", "delete 3:2", "insert 3:7", "insert 3:6", "update 6",
                          "update 5", "delete 5:3", "insert 5:8"}));
}

void TestUsersAndAdmins::saveUsersQueuedFailureRollsBackBatch()
{
    buildTree();
    const QList<FullUserInfo> batch = {makeUser(3, User, "Ivanov2", {7}), makeUser(5, User, "Petrov2", {8, 8})};
    // True only means that the batch was queued. The duplicate role fails later on the command
    // thread, so the failure shows in the tables and not in the return value.
    QVERIFY(m_facade->saveUsers(batch, true, true));
    drainSqlQueue();
    QCOMPARE(rows("SELECT login FROM users WHERE id IN (3,5) ORDER BY id"), (QStringList{"Ivanov", "Petrov"}));
    QCOMPARE(rows("SELECT user_id, role_id FROM user_roles WHERE user_id IN (3,5) ORDER BY user_id, role_id"),
             (QStringList{"3|1", "3|2", "5|3"}));
}

void TestUsersAndAdmins::copyUserCopiesEntryAndRoles()
{
    buildTree();
    QString baseIds;
    int mask = 0;
    // The apostrophe checks that the login reaches the SQL intact. The new entry takes its parent,
    // login and root from the arguments, and the lower-case login is derived from the new name;
    // the rest comes from user 3.
    QCOMPARE(m_facade->copyUser(3, 6, "Copy'Cat", &baseIds, "/new", &mask), qint64(8));
    QCOMPARE(baseIds, QStringLiteral("4;5"));
    QCOMPARE(mask, 7);
    QCOMPARE(rows("SELECT id, parent_id, type, login, login_lower, password, base_ids, mask, fio, is_disabled, "
                  "email, domain_id, root, is_deleted FROM users WHERE id=8"),
             QStringList{"8|6|0|Copy'Cat|copy'cat|" + md5("p3") + "|4;5|7|Иванов|1|i@x|2|/new|0"});
    QCOMPARE(rows("SELECT role_id FROM user_roles WHERE user_id=8 ORDER BY role_id"), (QStringList{"1", "2"}));
    // the source stays as it was
    QCOMPARE(rows("SELECT login, parent_id, root FROM users WHERE id=3"), QStringList{"Ivanov|2|/old"});
}

void TestUsersAndAdmins::copyUserOfMissingId()
{
    buildTree();
    QString baseIds = QStringLiteral("stale");
    int mask = 99;
    // The result is -1 rather than a new id, and the tree keeps its seven entries and five role
    // rows.
    QCOMPARE(m_facade->copyUser(404, 6, "Nobody", &baseIds, "/new", &mask), qint64(-1));
    QCOMPARE(rows("SELECT count(*) FROM users"), QStringList{"7"});
    QCOMPARE(rows("SELECT count(*) FROM user_roles"), QStringList{"5"});
}

void TestUsersAndAdmins::copyUserFailedWrite_data()
{
    QTest::addColumn<QString>("trigger");

    QTest::newRow("the entry cannot be written")
        << "CREATE TRIGGER fail_users_insert BEFORE INSERT ON users "
           "BEGIN SELECT RAISE(ABORT, 'refused'); END";
    QTest::newRow("its roles cannot be written")
        << "CREATE TRIGGER fail_roles_insert BEFORE INSERT ON user_roles "
           "BEGIN SELECT RAISE(ABORT, 'refused'); END";
}

void TestUsersAndAdmins::copyUserFailedWrite()
{
    QFETCH(QString, trigger);

    buildTree();
    // Created only after the tree is built, since the trigger would refuse the tree's own rows as
    // well.
    QVERIFY(m_db->exec(trigger));
    QString baseIds;
    int mask = 0;
    QCOMPARE(m_facade->copyUser(3, 6, "Copy", &baseIds, "/new", &mask), qint64(-1));
    // Id 8 is the one the copy would have received. When only the roles are refused, the entry
    // itself must be withdrawn too.
    QCOMPARE(rows("SELECT count(*) FROM users WHERE id=8"), QStringList{"0"});
    QCOMPARE(rows("SELECT count(*) FROM user_roles"), QStringList{"5"});
    // Shows that the failed copy has closed its transaction; otherwise begin() would be refused.
    QVERIFY(m_storage->begin());
    QVERIFY(m_storage->commit());
}

void TestUsersAndAdmins::deleteRole()
{
    buildTree();
    const int role = m_facade->addRole("Checker", "101");
    QVERIFY(role > 0);
    addUserRole(3, role);
    addUserRole(5, role);
    QVERIFY(m_facade->deleteRole(role));
    // buildTree() adds nothing to the roles table, so the deleted role was its only row.
    QCOMPARE(rows("SELECT count(*) FROM roles"), QStringList{"0"});
    QCOMPARE(rows(QStringLiteral("SELECT count(*) FROM user_roles WHERE role_id=%1").arg(role)), QStringList{"0"});
    // The five role rows of the tree must outlast the deletion; only the two added here go.
    QCOMPARE(rows("SELECT count(*) FROM user_roles"), QStringList{"5"});
}

void TestUsersAndAdmins::deleteRoleThatCannotBeDeletedKeepsHolders()
{
    buildTree();
    const int role = m_facade->addRole("Checker", "101");
    addUserRole(3, role);
    QVERIFY(m_db->exec("CREATE TRIGGER fail_roles_delete BEFORE DELETE ON roles "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    // Removing a role touches both roles and user_roles. If either part is refused, both tables
    // must stay as they were, which this test and the next check from the two sides.
    QVERIFY(!m_facade->deleteRole(role));
    QCOMPARE(rows(QStringLiteral("SELECT user_id FROM user_roles WHERE role_id=%1").arg(role)), QStringList{"3"});
}

void TestUsersAndAdmins::deleteRoleWhoseHoldersCannotBeDeletedKeepsRole()
{
    buildTree();
    const int role = m_facade->addRole("Checker", "101");
    addUserRole(3, role);
    QVERIFY(m_db->exec("CREATE TRIGGER fail_user_roles_delete BEFORE DELETE ON user_roles "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    QVERIFY(!m_facade->deleteRole(role));
    QCOMPARE(rows(QStringLiteral("SELECT count(*) FROM roles WHERE id=%1").arg(role)), QStringList{"1"});
    QCOMPARE(rows(QStringLiteral("SELECT user_id FROM user_roles WHERE role_id=%1").arg(role)), QStringList{"3"});
}

void TestUsersAndAdmins::getGroupUsersWithRoles()
{
    buildTree();
    QString login;
    QList<FullUserInfo> users{makeUser(99, User, "kept", {})};
    // The id names a user, not a group: the call gives the login of user 5 and the users of the
    // group it belongs to. Those are 3 and 5, since user 4 is deleted, and they are added after
    // the entry already in the list.
    QVERIFY(m_facade->getGroupUsersWithRoles(5, &login, &users));
    QCOMPARE(login, QStringLiteral("Petrov"));
    QCOMPARE(users.size(), 3);
    QCOMPARE(users.first().id, qint64(99));
    QMap<qint64, QList<int>> roles;
    for (const FullUserInfo& user : users.mid(1)) {
        QList<int> held = user.roles;
        std::sort(held.begin(), held.end());
        roles.insert(user.id, held);
    }
    QCOMPARE(roles, (QMap<qint64, QList<int>>{{3, {1, 2}}, {5, {3}}}));

    // An unknown id fails and leaves the list at its three entries.
    QVERIFY(!m_facade->getGroupUsersWithRoles(404, &login, &users));
    QCOMPARE(users.size(), 3);
}

void TestUsersAndAdmins::fillRolesList_data()
{
    QTest::addColumn<bool>("checkable");
    QTest::newRow("check boxes for the user dialog") << true;
    QTest::newRow("icons and masks for the roles page") << false;
}

void TestUsersAndAdmins::fillRolesList()
{
    QFETCH(bool, checkable);

    const int first = m_facade->addRole("Reader", "1");
    const int second = m_facade->addRole("Writer", "11");
    QListWidget list;
    list.addItem(QStringLiteral("already there"));
    // The -1 asks for every role; a real id, as in the later call, asks for that one alone. Either
    // way the items are added to what the list already shows.
    QVERIFY(m_facade->fillRolesList(&list, checkable, -1));
    QCOMPARE(list.count(), 3);
    QCOMPARE(list.item(0)->text(), QStringLiteral("already there"));
    QCOMPARE(list.item(1)->text(), QStringLiteral("Reader"));
    QCOMPARE(list.item(2)->text(), QStringLiteral("Writer"));
    QCOMPARE(list.item(1)->data(Qt::UserRole).toInt(), first);
    QCOMPARE(list.item(2)->data(Qt::UserRole).toInt(), second);
    for (int row = 1; row < 3; ++row) {
        QListWidgetItem* item = list.item(row);
        if (checkable) {
            // 49 is 1 + 16 + 32: selectable, user-checkable and enabled.
            QCOMPARE(int(item->flags()), 49);
            QCOMPARE(item->checkState(), Qt::Unchecked);
            QVERIFY(!item->data(Qt::DecorationRole).isValid());
            // The role's id is kept under Qt::UserRole in both modes, but its mask under the next
            // role only in the icon mode.
            QVERIFY(!item->data(Qt::UserRole + 1).isValid());
        } else {
            QVERIFY(item->data(Qt::DecorationRole).canConvert<QIcon>());
            QVERIFY(!item->data(Qt::CheckStateRole).isValid());
        }
    }
    if (!checkable)
        QCOMPARE(list.item(2)->data(Qt::UserRole + 1).toString(), QStringLiteral("11"));

    // one role only, as the roles page asks after adding it
    QVERIFY(m_facade->fillRolesList(&list, checkable, second));
    QCOMPARE(list.count(), 4);
    QCOMPARE(list.item(3)->text(), QStringLiteral("Writer"));
}

void TestUsersAndAdmins::getUsersWithRoles()
{
    buildTree();
    // Only role 1 gets a row in roles, so it is the only mask that can be loaded; user 3 also
    // holds role 2, which has none.
    QVERIFY(m_db->exec("INSERT INTO roles (id, name, mask) VALUES (1, 'r', '101')"));
    QHash<qint64, UserInfo> users;
    QHash<QString, qint64> loginIndex;
    QHash<int, QString> masks{{9, "kept"}};
    QVERIFY(m_facade->getUsersWithRoles({{3, "20240101000000"}}, &users, &loginIndex, &masks));
    // All seven entries come back, the company, the groups and the deleted user included. The
    // login index leaves the deleted one out and uses lower-case keys.
    QCOMPARE(users.size(), 7);
    QList<int> held = users.value(3).roles;
    std::sort(held.begin(), held.end());
    QCOMPARE(held, (QList<int>{1, 2}));
    QCOMPARE(users.value(3).last_news_date, QStringLiteral("20240101000000"));
    QCOMPARE(users.value(6).roles, QList<int>{4});
    QCOMPARE(loginIndex.value("petrov"), qint64(5));
    QVERIFY(!loginIndex.contains("gone"));
    // Masks are padded with zeros on the right to 64 characters: the three of "101" and 61 more.
    // The mask already stored for role 9 stays in the map.
    QCOMPARE(masks.value(1), QStringLiteral("101") + QString(61, QLatin1Char('0')));
    QCOMPARE(masks.value(9), QStringLiteral("kept"));
}

void TestUsersAndAdmins::readsAppendWithRoles()
{
    buildTree();
    QList<FullUserInfo> users{makeUser(99, User, "kept", {})};
    QVERIFY(m_facade->getUsersByKind({7, 3}, 0, &users));
    QCOMPARE(users.size(), 3);
    QCOMPARE(users.first().id, qint64(99));
    for (const FullUserInfo& user : users.mid(1)) {
        QList<int> held = user.roles;
        std::sort(held.begin(), held.end());
        // User 3 holds roles 1 and 2, and user 7, the other one read, holds role 1.
        QCOMPARE(held, (user.id == 3 ? QList<int>{1, 2} : QList<int>{1}));
        if (user.id == 3) {
            QCOMPARE(user.bases, (QList<qint64>{4, 5}));
            QCOMPARE(user.password, md5("p3"));
        }
    }

    // a failed read leaves the list as it was
    QVERIFY(!m_facade->getUsersByKind({}, 5, &users));
    QVERIFY(!m_facade->getChildren(1, 5, &users));
    QCOMPARE(users.size(), 3);

    QVERIFY(m_facade->getChildren(1, -1, &users));
    // Company 1 has groups 2 and 6 directly below it. They land at positions 3 and 4 of the list,
    // so position 4 is group 6 with its role 4.
    QCOMPARE(idsOf(users.mid(3)), (QList<qint64>{2, 6}));
    QCOMPARE(users.at(4).roles, QList<int>{4});

    QList<FullUserInfo> all;
    QVERIFY(m_facade->getAllUsers(&all));
    // Seven again: the full read keeps the deleted user 4.
    QCOMPARE(all.size(), 7);
}

// The macro creates the application object before the tests run, which the QListWidget in
// fillRolesList() needs. The moc include below is required because the Q_OBJECT class is defined
// in a source file and not in a header.
QTEST_MAIN(TestUsersAndAdmins)
#include "tst_usersandadmins.moc"
