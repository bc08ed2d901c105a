/*
 * Checks the roles table and the table that links users to roles, including writes that are handed
 * to a background SQL thread. All tests share one storage file and one pair of table objects,
 * created once at the start; the tables are emptied before each test. A write to the link table
 * either runs at once or is queued, and for queued ones the tests hold back or drain the queue to
 * see the state before and after. Because the file is shared, a test that queues writes must let
 * them finish before it ends, or they would land in the next one.
 */
#include <QtTest>

#include <memory>

#include "SQL/sqlcommandthread.h"
#include "databaseApi/api/storageDb/storagedbupdater.h"
#include "databaseApi/api/storageDb/storageserverapi.h"
#include "databaseApi/api/storageDb/table/rolestable.h"
#include "databaseApi/api/storageDb/table/userrolestable.h"
#include "databaseApi/databasesqlite.h"
#include "sqlqueuegate.h"
#include "storageschematestdb.h"
#include "testprogramdir.h"

namespace {

// The file the SQL command thread opens, relative to the program directory.
const QString kStorageDb = QStringLiteral("./bases/storage_db");

QString zeros(int count)
{
    return QString(count, QLatin1Char('0'));
}

} // namespace

class TestRolesTables : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void tableNames();

    void getRoleMasks_padsToSixtyFour_data();
    void getRoleMasks_padsToSixtyFour();
    void getRoleMasks_keepsOtherEntries();
    void getRoles_data();
    void getRoles();
    void addRole_idsIncreaseAndAreNotReused();
    void addRole_valuesAreBound();
    void addRole_failureIsMinusOne();
    void deleteRole_leavesUserRoles();
    void getRoleNames_replacesAndKeeps();
    void updateRole_changesOnlyThatRole();

    void addUserRoles_direct();
    void addUserRoles_queuedRunsLater();
    void queuedWritesKeepTheirOrder();
    void deleteUserRoles_data();
    void deleteUserRoles();
    void deleteUserRoles_queued();
    void getUserRoles_groupsByUser();
    void getUserRoles_emptyTable();

private:
    void addRoleRow(int id, const QString& name, const QString& mask);
    void addUserRoleRows(const QList<QPair<qint64, int>>& pairs);
    QStringList userRoles() const;

    // The four members are declared in the order they depend on each other, so even without
    // cleanupTestCase they would be destroyed from the tables back to the directory.
    std::unique_ptr<TestProgramDir> m_dir;
    std::unique_ptr<StorageSchemaTestDb> m_db;
    std::unique_ptr<RolesTable> m_roles;
    std::unique_ptr<UserRolesTable> m_userRoles;
};

// One storage file for the whole run: the process-wide SQL command thread
// opens it once, on the first queued command.
void TestRolesTables::initTestCase()
{
    // Has to come first, because the paths used below are relative.
    m_dir.reset(new TestProgramDir);
    // SQLite creates a missing database file but not a missing directory, so this must precede
    // opening the database.
    QVERIFY(QDir().mkpath(QStringLiteral("bases")));
    m_db.reset(new StorageSchemaTestDb(kStorageDb));
    QVERIFY(m_db->isOpen());
    QCOMPARE(StorageDbUpdater::instance()->createDatabase(m_db->db()), 1);

    const QSharedPointer<IDatabaseQuery> query(new DatabaseSQLite(m_db->db()));
    const QSharedPointer<IQueryApi> queryApi(new StorageServerApi);
    m_roles.reset(new RolesTable(query, queryApi));
    m_userRoles.reset(new UserRolesTable(query, queryApi));
}

// Runs before each test function and each data row. Dropping the trigger matters as much as
// deleting the rows: addRole_failureIsMinusOne leaves it in the shared file, where it would make
// later inserts into roles fail.
void TestRolesTables::init()
{
    QVERIFY(m_db->execAll({QStringLiteral("DELETE FROM roles"), QStringLiteral("DELETE FROM user_roles"),
                           QStringLiteral("DROP TRIGGER IF EXISTS refuse_roles")}));
}

void TestRolesTables::cleanupTestCase()
{
    // The thread has the storage file open on its own, so it is stopped before anything else is
    // released. The rest goes in reverse order of creation.
    SQLCommandThread::instance()->stop();
    m_userRoles.reset();
    m_roles.reset();
    m_db.reset();
    m_dir.reset();
}

// Inserts with a fixed id, which addRole does not allow, so tests can name the expected ids
// directly.
void TestRolesTables::addRoleRow(int id, const QString& name, const QString& mask)
{
    QSqlQuery q(*m_db->db());
    q.prepare(QStringLiteral("INSERT INTO roles (id, name, mask) VALUES (:id, :name, :mask)"));
    q.bindValue(QStringLiteral(":id"), id);
    q.bindValue(QStringLiteral(":name"), name);
    q.bindValue(QStringLiteral(":mask"), mask);
    QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
}

// Formatting the values into the SQL text works here because both are integers and need no
// quoting.
void TestRolesTables::addUserRoleRows(const QList<QPair<qint64, int>>& pairs)
{
    for (const auto& pair : pairs) {
        QVERIFY(m_db->exec(QStringLiteral("INSERT INTO user_roles (user_id, role_id) VALUES (%1, %2)")
                               .arg(pair.first)
                               .arg(pair.second)));
    }
}

// Sorting by both columns keeps the comparisons independent of insertion order. The read doesn't
// go through the queue, so it shows what is stored at this moment, without writes still waiting.
QStringList TestRolesTables::userRoles() const
{
    return m_db->rows(QStringLiteral("SELECT user_id, role_id FROM user_roles ORDER BY user_id, role_id"));
}

void TestRolesTables::tableNames()
{
    QCOMPARE(m_roles->tableName(), QStringLiteral("roles"));
    QCOMPARE(m_userRoles->tableName(), QStringLiteral("user_roles"));
}

void TestRolesTables::getRoleMasks_padsToSixtyFour_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("delivered");

    // The zeros go on the right, 3 + 61 = 64, so each stored character keeps its position. Padding
    // on the left would shift them all.
    QTest::newRow("three characters") << "101" << QStringLiteral("101") + zeros(61);
    QTest::newRow("empty") << "" << zeros(64);
    QTest::newRow("exactly 64") << QString(64, QLatin1Char('1')) << QString(64, QLatin1Char('1'));
    // Sixty-four is a minimum length, not a limit: a mask of 70 characters comes back whole.
    QTest::newRow("longer is not cut") << QString(70, QLatin1Char('1')) << QString(70, QLatin1Char('1'));
}

void TestRolesTables::getRoleMasks_padsToSixtyFour()
{
    QFETCH(QString, stored);
    QFETCH(QString, delivered);
    addRoleRow(4, QStringLiteral("role"), stored);
    QHash<int, QString> masks;

    QVERIFY(m_roles->getRoleMasks(&masks));

    QCOMPARE(masks.size(), 1);
    QCOMPARE(masks.value(4), delivered);
}

// The map is merged, not replaced: key 1 gets the value from the table, while key 9, which has no
// row, keeps its old one.
void TestRolesTables::getRoleMasks_keepsOtherEntries()
{
    addRoleRow(1, QStringLiteral("a"), QStringLiteral("1"));
    QHash<int, QString> masks{{1, QStringLiteral("old")}, {9, QStringLiteral("other")}};

    QVERIFY(m_roles->getRoleMasks(&masks));

    QCOMPARE(masks.size(), 2);
    QCOMPARE(masks.value(1), QStringLiteral("1") + zeros(63));
    QCOMPARE(masks.value(9), QStringLiteral("other"));
}

void TestRolesTables::getRoles_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QStringList>("names");

    // An id of -1 selects all roles. An id without a row is no error either: the call succeeds
    // with an empty list.
    QTest::newRow("all") << -1 << QStringList{"first", "second"};
    QTest::newRow("existing id") << 2 << QStringList{"second"};
    QTest::newRow("missing id") << 7 << QStringList();
}

void TestRolesTables::getRoles()
{
    QFETCH(int, id);
    QFETCH(QStringList, names);
    addRoleRow(1, QStringLiteral("first"), QStringLiteral("1"));
    addRoleRow(2, QStringLiteral("second"), QStringLiteral("01"));
    // The list starts with one blank record. If getRoles appended instead of replacing the
    // content, the names read below would begin with an empty string.
    QList<QSqlRecord> records{QSqlRecord()};

    QVERIFY(m_roles->getRoles(&records, id));

    QStringList read;
    for (const QSqlRecord& record : qAsConst(records))
        read << record.value(QStringLiteral("name")).toString();
    QCOMPARE(read, names);
}

void TestRolesTables::addRole_idsIncreaseAndAreNotReused()
{
    const int first = m_roles->addRole(QStringLiteral("a"), QStringLiteral("1"));
    const int second = m_roles->addRole(QStringLiteral("b"), QStringLiteral("11"));
    QVERIFY(first > 0);
    QVERIFY(second > first);

    // The role with the highest id is removed on purpose. Taking the largest remaining id plus one
    // would now hand out the same id again.
    QVERIFY(m_roles->deleteRole(second));
    const int third = m_roles->addRole(QStringLiteral("c"), QStringLiteral("111"));

    // Reuse would do harm because deleteRole leaves the links in user_roles: users of the deleted
    // role would silently get the new one.
    QVERIFY(third > second);
    // The expected rows are built from the returned ids, so the test depends on their order and
    // not on numbering that starts at 1.
    QCOMPARE(m_db->rows(QStringLiteral("SELECT id, name, mask FROM roles ORDER BY id")),
             (QStringList{QStringLiteral("%1|a|1").arg(first), QStringLiteral("%1|c|111").arg(third)}));
}

void TestRolesTables::addRole_valuesAreBound()
{
    // As part of the SQL text, this name would end the insert and start a second statement that
    // empties the table. The row named kept must survive, and the name must be stored character
    // for character.
    const QString name = QStringLiteral("x'); DELETE FROM roles; --");
    addRoleRow(1, QStringLiteral("kept"), QStringLiteral("1"));

    const int id = m_roles->addRole(name, QStringLiteral("0'1"));

    QVERIFY(id > 1);
    QCOMPARE(m_db->rows(QStringLiteral("SELECT name, mask FROM roles ORDER BY id")),
             (QStringList{QStringLiteral("kept|1"), name + QStringLiteral("|0'1")}));
}

void TestRolesTables::addRole_failureIsMinusOne()
{
    QVERIFY(m_db->exec(QStringLiteral(
        "CREATE TRIGGER refuse_roles BEFORE INSERT ON roles BEGIN SELECT RAISE(ABORT, 'refused'); END")));

    QCOMPARE(m_roles->addRole(QStringLiteral("a"), QStringLiteral("1")), -1);
}

// Deleting a role touches only the roles table, so the links 10|1 and 11|1 remain. Removing them
// takes a separate deleteUserRoles call with its second argument true.
void TestRolesTables::deleteRole_leavesUserRoles()
{
    addRoleRow(1, QStringLiteral("a"), QStringLiteral("1"));
    addRoleRow(2, QStringLiteral("b"), QStringLiteral("1"));
    addUserRoleRows({{10, 1}, {11, 1}, {10, 2}});

    QVERIFY(m_roles->deleteRole(1));

    QCOMPARE(m_db->rows(QStringLiteral("SELECT id FROM roles")), QStringList{QStringLiteral("2")});
    QCOMPARE(userRoles(), (QStringList{"10|1", "10|2", "11|1"}));
}

// Key 2 is overwritten, key 1 is added and key 5 stays. The rows are inserted as 2, then 1, but
// QMap sorts by key, so the result doesn't depend on the order of the query.
void TestRolesTables::getRoleNames_replacesAndKeeps()
{
    addRoleRow(2, QStringLiteral("second"), QStringLiteral("1"));
    addRoleRow(1, QStringLiteral("first"), QStringLiteral("1"));
    QMap<int, QString> names{{2, QStringLiteral("old")}, {5, QStringLiteral("other")}};

    QVERIFY(m_roles->getRoleNames(&names));

    QCOMPARE(names.keys(), (QList<int>{1, 2, 5}));
    QCOMPARE(names.values(), (QStringList{"first", "second", "other"}));
}

void TestRolesTables::updateRole_changesOnlyThatRole()
{
    addRoleRow(1, QStringLiteral("a"), QStringLiteral("1"));
    addRoleRow(2, QStringLiteral("b"), QStringLiteral("1"));

    // The arguments are name, mask and then id. The quote in the name shows that the update, too,
    // treats it as plain data.
    QVERIFY(m_roles->updateRole(QStringLiteral("it's new"), QStringLiteral("0101"), 2));

    QCOMPARE(m_db->rows(QStringLiteral("SELECT id, name, mask FROM roles ORDER BY id")),
             (QStringList{QStringLiteral("1|a|1"), QStringLiteral("2|it's new|0101")}));
}

void TestRolesTables::addUserRoles_direct()
{
    QVERIFY(m_userRoles->addUserRoles(5, 1, false));
    QVERIFY(m_userRoles->addUserRoles(5, 2, false));
    // Repeating a user and role pair is refused, and a direct call reports that at once. The two
    // rows already stored are unaffected.
    QVERIFY(!m_userRoles->addUserRoles(5, 1, false));

    QCOMPARE(userRoles(), (QStringList{"5|1", "5|2"}));
}

void TestRolesTables::addUserRoles_queuedRunsLater()
{
    // Must exist before the write is queued, since it holds the queue back. Otherwise the thread
    // might store the row before the check for an empty table.
    SqlQueueGate gate;

    // For a queued write, true means only that it was accepted: the row is not in the table yet.
    QVERIFY(m_userRoles->addUserRoles(5, 3, true));
    QVERIFY(userRoles().isEmpty());

    gate.open();
    QCOMPARE(userRoles(), QStringList{"5|3"});
}

// Writes queued one after another run in that order: a delete queued between
// two inserts removes only the first.
void TestRolesTables::queuedWritesKeepTheirOrder()
{
    // Step by step: 5|1 and 6|1 are added, deleting user 5 leaves 6|1, then 5|2 is added, deleting
    // role 1 leaves 5|2, and finally 6|3 is added. Any other place for either delete would leave
    // different rows.
    QVERIFY(m_userRoles->addUserRoles(5, 1, true));
    QVERIFY(m_userRoles->addUserRoles(6, 1, true));
    QVERIFY(m_userRoles->deleteUserRoles(5, false, true));
    QVERIFY(m_userRoles->addUserRoles(5, 2, true));
    QVERIFY(m_userRoles->deleteUserRoles(1, true, true));
    QVERIFY(m_userRoles->addUserRoles(6, 3, true));

    // Waits for the queued writes, so that the comparison sees the final state.
    drainSqlQueue();
    QCOMPARE(userRoles(), (QStringList{"5|2", "6|3"}));
}

void TestRolesTables::deleteUserRoles_data()
{
    QTest::addColumn<bool>("byRole");
    QTest::addColumn<QStringList>("left");

    QTest::newRow("by user") << false << QStringList{"1|5", "6|2"};
    QTest::newRow("by role") << true << QStringList{"5|1", "5|2", "6|2"};
}

void TestRolesTables::deleteUserRoles()
{
    QFETCH(bool, byRole);
    QFETCH(QStringList, left);
    // The number 5 is used both as a user and as a role, so mixing up the columns would be
    // noticed. By user, the three rows of user 5 go; by role, 5|5 and 1|5 go and the other three
    // stay.
    addUserRoleRows({{5, 1}, {5, 2}, {5, 5}, {6, 2}, {1, 5}});

    QVERIFY(m_userRoles->deleteUserRoles(5, byRole, false));

    QCOMPARE(userRoles(), left);
}

void TestRolesTables::deleteUserRoles_queued()
{
    // These rows are written directly, so they are in place before the queue is held and only the
    // delete has to wait.
    addUserRoleRows({{5, 1}, {6, 1}});
    SqlQueueGate gate;

    QVERIFY(m_userRoles->deleteUserRoles(5, false, true));
    QCOMPARE(userRoles(), (QStringList{"5|1", "6|1"}));

    gate.open();
    QCOMPARE(userRoles(), QStringList{"6|1"});
}

// The table hands back one entry per role under the same user key.
static QList<QSqlRecord> rowsOf(const QHash<qint64, QSqlRecord>& rows, qint64 userId)
{
    QList<QSqlRecord> found;
    // Entries with equal keys are adjacent in a QHash, so the loop starts at the first and stops
    // when the key changes. The end check comes first because key() must not be called on the end
    // iterator. An unknown user gives an empty list.
    for (auto it = rows.constFind(userId); it != rows.cend() && it.key() == userId; ++it)
        found << it.value();
    return found;
}

void TestRolesTables::getUserRoles_groupsByUser()
{
    addUserRoleRows({{5, 1}, {5, 2}, {5, 3}, {6, 2}});
    QHash<qint64, QSqlRecord> rows;
    rows.insert(99, QSqlRecord());

    QVERIFY(m_userRoles->getUserRoles(&rows));

    // Four entries for two users: the size counts links, not users. The entry for 99 is gone, so
    // the hash is cleared before it is filled, unlike the maps of getRoleMasks and getRoleNames.
    QCOMPARE(rows.size(), 4);
    QVERIFY(!rows.contains(99));
    QList<int> roles;
    for (const QSqlRecord& record : rowsOf(rows, 5))
        roles << record.value(QStringLiteral("role_id")).toInt();
    // The order among entries with the same key is no part of what is tested, so the roles are
    // sorted before comparing.
    std::sort(roles.begin(), roles.end());
    QCOMPARE(roles, (QList<int>{1, 2, 3}));
    QCOMPARE(rowsOf(rows, 6).size(), 1);
}

void TestRolesTables::getUserRoles_emptyTable()
{
    QHash<qint64, QSqlRecord> rows;
    rows.insert(1, QSqlRecord());

    // Having no rows counts as success, and the entry left from before must still be removed.
    QVERIFY(m_userRoles->getUserRoles(&rows));
    QVERIFY(rows.isEmpty());
}

QTEST_GUILESS_MAIN(TestRolesTables)
#include "tst_rolestables.moc"
