/*
 * Runs a UsersTable against a real SQLite file and checks its reads, direct writes and queued
 * writes, mostly by comparing rows read back as text joined with "|". The database, its schema and
 * the table object are made once and shared by the whole class; rows are wiped before every test
 * function and every data row, so each one adds what it needs and can reuse small ids. Rows are
 * added through helpers that bypass UsersTable, so its reads are not checked with its own inserts.
 * Many tests fill an output argument with a marker value first, to tell apart a result that was
 * reset, replaced or left alone.
 */
#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QSqlRecord>
#include <QtTest>

#include <memory>

#include "SQL/sqlcommandthread.h"
#include "databaseApi/api/storageDb/storagedbupdater.h"
#include "databaseApi/api/storageDb/storageserverapi.h"
#include "databaseApi/api/storageDb/table/userstable.h"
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

// Keeps the order of the records, so a caller can check the ordering of a query. A record without
// an "id" field would show up as 0, not as an error.
QList<qint64> idsOf(const QList<QSqlRecord>& records)
{
    QList<qint64> ids;
    for (const QSqlRecord& record : records)
        ids << record.value(QStringLiteral("id")).toLongLong();
    return ids;
}

// Takes the list by value, so the caller's own list keeps its order. Used where only the set of
// ids is promised and the order of the rows is not.
QList<qint64> sorted(QList<qint64> ids)
{
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

// Qt Test runs the private slots in declaration order: initTestCase once, init before each
// function and each data row, cleanupTestCase last. A slot ending in _data supplies the rows for
// the function of the same name, and the column names there must match the QFETCH names.
class TestUsersTable : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void nextIdIsLargestPlusOne();
    void checkLogin_data();
    void checkLogin();
    void authenticate_data();
    void authenticate();
    void loginExists_data();
    void loginExists();
    void findByLogin_data();
    void findByLogin();
    void setDivisionRenamesExactNameUnderParent();
    void getUsersByKind_data();
    void getUsersByKind();
    void getChildren_data();
    void getChildren();
    void getChildIdsGivesChildIds();
    void getChildIdsRefusesTextThatIsNoId();
    void getRootInfo_data();
    void getRootInfo();
    void getAncestorId_data();
    void getAncestorId();
    void singleValueReadsOfMissingRow();
    void existsCountsOnlyLiveRows();
    void getActiveUsersWithGroupsFiltersAndOrders();
    void insertUserStoresDigestAndLiveRow();
    void insertUserWithDigestStoresItAsGiven();
    void insertUserFailsOnDuplicateId();
    void queuedWritesRunLaterInOrder();
    void markDeletedDirect();
    void markRemovedTakesEveryoneBelow();
    void moveUsersClearsGroupAdmin();
    void updateUserKeepsUnwrittenColumns();
    void failedUpdateRollsBackCallersTransaction();
    void loadUsersFillsCacheMaps();
    void deleteUserAndPassword();

private:
    void addEntry(qint64 id, qint64 parent, int type, const QString& login,
                  const QVariantMap& more = QVariantMap());
    void addUserRole(qint64 userId, int roleId);
    QVariant column(qint64 id, const QString& name) const;
    void buildTree();

    // Declared in order of dependence: the query is built on the database's connection and the
    // table on the query. Members are destroyed in reverse, so the order still holds if
    // cleanupTestCase does not finish.
    std::unique_ptr<TestProgramDir> m_dir;
    std::unique_ptr<StorageSchemaTestDb> m_db;
    QSharedPointer<IDatabaseQuery> m_query;
    std::unique_ptr<UsersTable> m_table;
};

void TestUsersTable::initTestCase()
{
    m_dir.reset(new TestProgramDir);
    // SQLite creates a missing database file but not a missing directory, so the directory has to
    // exist before the database is opened.
    QVERIFY(QDir().mkpath(QStringLiteral("bases")));
    // The SQL command thread opens this same file on its own connection.
    m_db.reset(new StorageSchemaTestDb(QStringLiteral("./bases/storage_db")));
    QVERIFY(m_db->isOpen());
    // Creates the tables on the still empty database. It must come before the first init(), whose
    // DELETE statements need users, user_roles and domains to exist.
    QCOMPARE(StorageDbUpdater::instance()->createDatabase(m_db->db()), 1);
    m_query.reset(new DatabaseSQLite(m_db->db()));
    m_table.reset(new UsersTable(m_query, QSharedPointer<IQueryApi>(new StorageServerApi)));
}

void TestUsersTable::init()
{
    // The trigger is made by failedUpdateRollsBackCallersTransaction and would outlive it, since
    // only rows are deleted here and the file is shared by all tests. IF EXISTS lets the statement
    // pass for all the other tests.
    QVERIFY(m_db->execAll({QStringLiteral("DELETE FROM users"), QStringLiteral("DELETE FROM user_roles"),
                           QStringLiteral("DELETE FROM domains"), QStringLiteral("DROP TRIGGER IF EXISTS fail_update")}));
}

void TestUsersTable::cleanupTestCase()
{
    // The thread has its own connection to the file, so it is stopped before the database and its
    // directory go away. The rest is released in the reverse order of creation.
    SQLCommandThread::instance()->stop();
    m_table.reset();
    m_query.reset();
    m_db.reset();
    m_dir.reset();
}

// Entries here are enabled unless a test says otherwise.
void TestUsersTable::addEntry(qint64 id, qint64 parent, int type, const QString& login,
                              const QVariantMap& more)
{
    // The default goes in first and insert() replaces an existing key, so a test that passes
    // is_disabled = 1, as user 15 does in the ordering test, wins over it.
    QVariantMap values{{QStringLiteral("is_disabled"), 0}};
    for (auto it = more.cbegin(); it != more.cend(); ++it)
        values.insert(it.key(), it.value());
    // A failed QVERIFY2 returns only from this helper: the test is marked as failed, but its body
    // goes on with the row missing. The login is printed to show which entry it was.
    QVERIFY2(StorageUserRows::addEntry(*m_db, id, parent, type, login, values), qPrintable(login));
}

void TestUsersTable::addUserRole(qint64 userId, int roleId)
{
    QVERIFY(StorageUserRows::addUserRole(*m_db, userId, roleId));
}

QVariant TestUsersTable::column(qint64 id, const QString& name) const
{
    // The column name becomes part of the SQL text, so pass only fixed names. For a missing row
    // the result is an invalid QVariant, which deleteUserAndPassword relies on.
    return m_db->value(QStringLiteral("SELECT %1 FROM users WHERE id=%2").arg(name).arg(id));
}

// company 1 > group 2 > users 3, 4 (deleted), 5; under company 1 also user 9,
// deleted user 10 and company 11; company 6 > group 7 > user 8.
void TestUsersTable::buildTree()
{
    addEntry(1, -1, Company, QStringLiteral("Acme"));
    addEntry(2, 1, Group, QStringLiteral("Builders"));
    addEntry(3, 2, User, QStringLiteral("ivanov"));
    // Entries 4 and 10 are deleted on purpose, one in a group and one directly under a company.
    // They show which reads skip deleted rows (exists, getChildren) and which keep them
    // (getChildIds).
    addEntry(4, 2, User, QStringLiteral("gone"), {{QStringLiteral("is_deleted"), 1}});
    addEntry(5, 2, User, QStringLiteral("petrov"));
    addEntry(6, -1, Company, QStringLiteral("Other"));
    addEntry(7, 6, Group, QStringLiteral("Others"));
    addEntry(8, 7, User, QStringLiteral("sidorov"));
    addEntry(9, 1, User, QStringLiteral("boss"));
    addEntry(10, 1, User, QStringLiteral("oldboss"), {{QStringLiteral("is_deleted"), 1}});
    addEntry(11, 1, Company, QStringLiteral("Branch"));
}

// An empty table gives 1. The ids are added as 7, then 3, so the result 8 can come only from the
// largest id; counting on from the last row added would give 4.
void TestUsersTable::nextIdIsLargestPlusOne()
{
    QCOMPARE(m_table->tableName(), QStringLiteral("users"));
    QCOMPARE(m_table->nextId(), qint64(1));
    addEntry(7, -1, Company, QStringLiteral("a"));
    addEntry(3, 7, Group, QStringLiteral("b"));
    QCOMPARE(m_table->nextId(), qint64(8));
}

// Unlike authenticate, checkLogin takes the digest and not the plain password, and compares both
// login and digest with regard to case.
void TestUsersTable::checkLogin_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("expected");

    const QString secret = md5(QStringLiteral("secret"));
    QTest::newRow("right login and digest") << "Petrov" << secret << true;
    QTest::newRow("wrong digest") << "Petrov" << md5(QStringLiteral("other")) << false;
    QTest::newRow("digest in capitals") << "Petrov" << secret.toUpper() << false;
    QTest::newRow("login in other case") << "petrov" << secret << false;
    QTest::newRow("deleted user") << "Removed" << secret << false;
    QTest::newRow("group of that name") << "Team" << secret << false;
    QTest::newRow("quote in stored login") << "O'Brien" << secret << true;
    QTest::newRow("quote trying to widen the match") << "x' OR '1'='1" << secret << false;
    // The digest is the wrong one for Petrov, so this could succeed only if the text after the
    // quote were dropped from the condition. The whole string has to be compared as a login.
    QTest::newRow("quote trying to cut the statement") << "Petrov' --" << md5(QStringLiteral("other")) << false;
    QTest::newRow("empty login") << "" << secret << false;
    // Both accounts have the right digest and differ only in domain_id: 3 is a stored domain and
    // is refused here, while 0 counts as a local account.
    QTest::newRow("account of a stored domain") << "Domained" << secret << false;
    QTest::newRow("account stored with domain 0") << "Zero" << secret << true;
}

void TestUsersTable::checkLogin()
{
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(bool, expected);

    const QVariantMap secret{{QStringLiteral("password"), md5(QStringLiteral("secret"))}};
    addEntry(1, -1, Company, QStringLiteral("Acme"));
    addEntry(2, 1, Group, QStringLiteral("Team"), secret);
    addEntry(3, 2, User, QStringLiteral("Petrov"), secret);
    // A QVariantMap copy is independent once changed, so adding is_deleted here does not reach
    // "secret", which the later entries still use.
    QVariantMap deleted = secret;
    deleted.insert(QStringLiteral("is_deleted"), 1);
    addEntry(4, 2, User, QStringLiteral("Removed"), deleted);
    addEntry(5, 2, User, QStringLiteral("O'Brien"), secret);
    QVariantMap domained = secret;
    domained.insert(QStringLiteral("domain_id"), 3);
    addEntry(6, 2, User, QStringLiteral("Domained"), domained);
    // Makes domain 3 a stored one, which is the condition that the "Domained" row is about.
    QVERIFY(m_db->exec("INSERT INTO domains (id, name, dn) VALUES (3, '127.0.0.1:1', 'corp.local')"));
    QVariantMap zero = secret;
    zero.insert(QStringLiteral("domain_id"), 0);
    addEntry(7, 2, User, QStringLiteral("Zero"), zero);

    QCOMPARE(m_table->checkLogin(login, password), expected);
}

// A domainId of -1 asks for a local account. The id, bases, modules and root columns are compared
// only when ok is true; in the other rows they are just fillers.
void TestUsersTable::authenticate_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("domainId");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("id");
    QTest::addColumn<QList<qint64>>("bases");
    QTest::addColumn<int>("modules");
    QTest::addColumn<QString>("root");

    const QList<qint64> none;
    // Stored as "MixedCase", so the login is matched without regard to case, where checkLogin
    // would refuse it. The password is plain text here, and its Cyrillic letters also check that
    // it is encoded the same way as in md5().
    QTest::newRow("mixed-case login asked in capitals")
        << "MIXEDCASE" << QStringLiteral("пароль") << -1 << true << qint64(20) << none << 5 << "/r";
    QTest::newRow("local account, wrong password")
        << "mixedcase" << "wrong" << -1 << false << qint64(0) << none << 0 << "";
    // With the matching domain id the password is not compared at all: "anything" passes although
    // a digest of "x" is stored. A true result for a domain account therefore says only that the
    // account exists in that domain. The stored "3;7" comes back as bases {3, 7} and the mask as
    // modules 9.
    QTest::newRow("domain account, any password")
        << "DomainUser" << "anything" << 3 << true << qint64(21) << QList<qint64>{3, 7} << 9 << "/d";
    QTest::newRow("domain account, other domain")
        << "domainuser" << "anything" << 4 << false << qint64(0) << none << 0 << "";
    QTest::newRow("deleted user") << "removed" << "p" << -1 << false << qint64(0) << none << 0 << "";
    QTest::newRow("quote in stored login")
        << "D'ART" << "p" << -1 << true << qint64(22) << QList<qint64>{0} << 0 << "";
    QTest::newRow("quote trying to skip the password")
        << "d'art' --" << "wrong" << -1 << false << qint64(0) << none << 0 << "";
    QTest::newRow("quote trying to widen the match")
        << "x' OR '1'='1" << "p" << -1 << false << qint64(0) << none << 0 << "";
    // The password is the stored one, yet a local request is refused because domain 3 is in the
    // domains table.
    QTest::newRow("domain account asked locally, its stored password")
        << "domainuser" << "x" << -1 << false << qint64(0) << none << 0 << "";
    QTest::newRow("local account stored with domain 0")
        << "zero" << "z" << -1 << true << qint64(24) << none << 0 << "";
    // Domain 9 has no row in domains, so this account falls back to being local and its stored
    // password counts. Compare account 21, whose domain 3 is stored.
    QTest::newRow("account of a domain no longer stored")
        << "gone" << "g" << -1 << true << qint64(25) << none << 0 << "";
}

void TestUsersTable::authenticate()
{
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(int, domainId);
    QFETCH(bool, ok);
    QFETCH(qint64, id);
    QFETCH(QList<qint64>, bases);
    QFETCH(int, modules);
    QFETCH(QString, root);

    addEntry(20, 2, User, QStringLiteral("MixedCase"),
             {{QStringLiteral("password"), md5(QStringLiteral("пароль"))},
              {QStringLiteral("mask"), 5},
              {QStringLiteral("root"), QStringLiteral("/r")}});
    addEntry(21, 2, User, QStringLiteral("domainUser"),
             {{QStringLiteral("password"), md5(QStringLiteral("x"))},
              {QStringLiteral("domain_id"), 3},
              {QStringLiteral("base_ids"), QStringLiteral("3;7")},
              {QStringLiteral("mask"), 9},
              {QStringLiteral("root"), QStringLiteral("/d")}});
    addEntry(22, 2, User, QStringLiteral("d'Art"),
             {{QStringLiteral("password"), md5(QStringLiteral("p"))}, {QStringLiteral("base_ids"), QString("")}});
    addEntry(23, 2, User, QStringLiteral("Removed"),
             {{QStringLiteral("password"), md5(QStringLiteral("p"))}, {QStringLiteral("is_deleted"), 1}});
    addEntry(24, 2, User, QStringLiteral("Zero"),
             {{QStringLiteral("password"), md5(QStringLiteral("z"))}, {QStringLiteral("domain_id"), 0}});
    addEntry(25, 2, User, QStringLiteral("Gone"),
             {{QStringLiteral("password"), md5(QStringLiteral("g"))}, {QStringLiteral("domain_id"), 9}});
    // Domain 3 is stored; 9 is not.
    QVERIFY(m_db->exec("INSERT OR REPLACE INTO domains (id, name, dn) VALUES (3, '127.0.0.1:1', 'corp.local')"));

    // The markers show what is written: on failure id is still 777, and roles stay {42} even on
    // success. A caller has to fill in the roles itself and must not read id after a false result.
    LoginData result;
    result.id = 777;
    result.roles = {42};
    QCOMPARE(m_table->authenticate(login, password, domainId, &result), ok);
    QCOMPARE(result.roles, QList<int>{42});
    if (!ok) {
        QCOMPARE(result.id, qint64(777));
        return;
    }
    QCOMPARE(result.id, id);
    QCOMPARE(result.bases, bases);
    QCOMPARE(result.modules, modules);
    QCOMPARE(result.root, root);
}

// The match ignores case, looks at one domain only and counts live users only. Groups do not take
// up a login.
void TestUsersTable::loginExists_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<qint64>("domainId");
    QTest::addColumn<bool>("expected");

    QTest::newRow("other case") << "SIDOROV" << qint64(-1) << true;
    QTest::newRow("other domain") << "sidorov" << qint64(2) << false;
    QTest::newRow("deleted user") << "sidorov" << qint64(5) << false;
    QTest::newRow("group") << "team" << qint64(-1) << false;
    QTest::newRow("quote") << "o'neil" << qint64(-1) << true;
}

void TestUsersTable::loginExists()
{
    QFETCH(QString, login);
    QFETCH(qint64, domainId);
    QFETCH(bool, expected);

    addEntry(1, -1, Group, QStringLiteral("Team"));
    addEntry(2, 1, User, QStringLiteral("Sidorov"));
    // Same login as entry 2 but deleted and in domain 5, so asking for domain 5 can find only this
    // row and must give false. Without its own domain the live entry 2 would hide the result.
    addEntry(3, 1, User, QStringLiteral("Sidorov"),
             {{QStringLiteral("is_deleted"), 1}, {QStringLiteral("domain_id"), 5}});
    addEntry(4, 1, User, QStringLiteral("O'Neil"));
    QCOMPARE(m_table->loginExists(login, domainId), expected);
}

// An expectedId of 0 means that nothing is found. Here the login must match in case, unlike in
// loginExists, and the same login may live in several domains: -1 gives entry 3 and 4 gives entry
// 4.
void TestUsersTable::findByLogin_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<qint64>("domainId");
    QTest::addColumn<qint64>("expectedId");

    QTest::newRow("local login") << "Kuznetsov" << qint64(-1) << qint64(3);
    QTest::newRow("domain login") << "Kuznetsov" << qint64(4) << qint64(4);
    QTest::newRow("other case") << "kuznetsov" << qint64(-1) << qint64(0);
    QTest::newRow("unknown domain") << "Kuznetsov" << qint64(9) << qint64(0);
    QTest::newRow("deleted") << "Old" << qint64(-1) << qint64(0);
    QTest::newRow("quote") << "L'Oreal" << qint64(-1) << qint64(6);
    QTest::newRow("quote trying to widen the match") << "' OR '1'='1" << qint64(-1) << qint64(0);
}

void TestUsersTable::findByLogin()
{
    QFETCH(QString, login);
    QFETCH(qint64, domainId);
    QFETCH(qint64, expectedId);

    addEntry(3, 1, User, QStringLiteral("Kuznetsov"),
             {{QStringLiteral("base_ids"), QStringLiteral("5;6")}, {QStringLiteral("password"), QStringLiteral("d")}});
    addEntry(4, 1, User, QStringLiteral("Kuznetsov"), {{QStringLiteral("domain_id"), 4}});
    addEntry(5, 1, User, QStringLiteral("Old"), {{QStringLiteral("is_deleted"), 1}});
    addEntry(6, 1, User, QStringLiteral("L'Oreal"));

    // Filled with old values because a failed search has to reset the user: id becomes 0 and login
    // empty. This differs from authenticate, which leaves id alone on failure.
    FullUserInfo user;
    user.id = 99;
    user.login = QStringLiteral("stale");
    QCOMPARE(m_table->findByLogin(login, domainId, &user), expectedId != 0);
    QCOMPARE(user.id, expectedId);
    if (expectedId == 0) {
        QVERIFY(user.login.isEmpty());
        return;
    }
    QCOMPARE(user.login, login);
    // Entry 3 is stored without a domain_id and must still read back as -1, the value used to ask
    // for it.
    QCOMPARE(user.domain_id, domainId);
    if (expectedId == 3) {
        QCOMPARE(user.bases, (QList<qint64>{5, 6}));
        QCOMPARE(user.password, QStringLiteral("d"));
    }
}

void TestUsersTable::setDivisionRenamesExactNameUnderParent()
{
    const QString quoted = QStringLiteral("R&D 'North'");
    // Entries 1, 3 and 4 each differ in one point: 1 matches fully, 3 has another parent and 4
    // another case. Only 1 may be renamed; entry 5 has no division and must stay NULL.
    addEntry(1, 10, User, QStringLiteral("a"), {{QStringLiteral("division"), quoted}});
    addEntry(2, 10, User, QStringLiteral("b"), {{QStringLiteral("division"), QStringLiteral("Sales")}});
    addEntry(3, 11, User, QStringLiteral("c"), {{QStringLiteral("division"), quoted}});
    addEntry(4, 10, User, QStringLiteral("d"), {{QStringLiteral("division"), QStringLiteral("r&d 'north'")}});
    addEntry(5, 10, User, QStringLiteral("e"));

    // A quote in the old name can neither widen nor break the condition.
    QVERIFY(m_table->setDivision(10, QStringLiteral("x' OR '1'='1"), QStringLiteral("Hacked")));
    // No user has this division, and the call still returns true: the result means that the
    // statement ran, not that a row was changed.
    QVERIFY(m_table->setDivision(10, QStringLiteral("Nothing"), QStringLiteral("Hacked")));
    QCOMPARE(m_db->rows(QStringLiteral("SELECT count(*) FROM users WHERE division='Hacked'")), QStringList{"0"});

    QVERIFY(m_table->setDivision(10, quoted, QStringLiteral("Lab")));
    QCOMPARE(m_db->rows(QStringLiteral("SELECT id, division FROM users ORDER BY id")),
             (QStringList{"1|Lab", "2|Sales", "3|" + quoted, "4|r&d 'north'", "5|NULL"}));
}

void TestUsersTable::getUsersByKind_data()
{
    QTest::addColumn<QList<qint64>>("ids");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QList<qint64>>("expected");

    // With ids given, neither the kind nor the deleted mark filters anything: entry 1 is a company
    // and 4 a deleted user, and both come back for kind 0.
    QTest::newRow("ids given, kind ignored") << QList<qint64>{4, 1} << 0 << QList<qint64>{1, 4};
    QTest::newRow("users not deleted") << QList<qint64>() << 0 << QList<qint64>{3, 5, 8, 9};
    QTest::newRow("groups") << QList<qint64>() << 1 << QList<qint64>{2, 7};
    QTest::newRow("companies") << QList<qint64>() << 2 << QList<qint64>{1, 6, 11};
    // Kind -1 takes users, groups and companies together, but deleted entries 4 and 10 still stay
    // out.
    QTest::newRow("all kinds") << QList<qint64>() << -1 << QList<qint64>{1, 2, 3, 5, 6, 7, 8, 9, 11};
}

void TestUsersTable::getUsersByKind()
{
    QFETCH(QList<qint64>, ids);
    QFETCH(int, kind);
    QFETCH(QList<qint64>, expected);

    buildTree();
    QList<QSqlRecord> records;
    QVERIFY(m_table->getUsersByKind(ids, kind, &records));
    // Comparing sorted ids says nothing about the order of the rows, so for all kinds the order is
    // checked separately below.
    QCOMPARE(sorted(idsOf(records)), expected);
    if (kind == -1 && ids.isEmpty()) {
        // companies first, then groups, then users
        for (int i = 1; i < records.size(); ++i)
            QVERIFY(records.at(i - 1).value("type").toInt() >= records.at(i).value("type").toInt());
    }
}

void TestUsersTable::getChildren_data()
{
    QTest::addColumn<qint64>("parentId");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QList<qint64>>("expected");

    QTest::newRow("users of a group") << qint64(2) << 0 << QList<qint64>{3, 5};
    QTest::newRow("groups of a company") << qint64(1) << 1 << QList<qint64>{2};
    QTest::newRow("companies under a company") << qint64(1) << 2 << QList<qint64>{11};
    // ordered: companies, groups, users; other parents' entries stay out
    QTest::newRow("every kind") << qint64(1) << -1 << QList<qint64>{11, 2, 9};
}

void TestUsersTable::getChildren()
{
    QFETCH(qint64, parentId);
    QFETCH(int, kind);
    QFETCH(QList<qint64>, expected);

    buildTree();
    QList<QSqlRecord> records;
    QVERIFY(m_table->getChildren(parentId, kind, &records));
    QList<qint64> ids = idsOf(records);
    if (kind != -1)
        ids = sorted(ids);
    QCOMPARE(ids, expected);
}

void TestUsersTable::getChildIdsGivesChildIds()
{
    buildTree();
    // The 99 must be gone afterwards: the output is replaced, not added to.
    QList<qint64> ids{99};
    QVERIFY(m_table->getChildIds({QStringLiteral("1"), QStringLiteral("2")}, &ids));
    // Parent 1 gives 2, 9, 10 and 11, and parent 2 gives 3, 4 and 5. Deleted children 4 and 10 are
    // included, and only direct children count: 2 is here as a child of 1, not because it was
    // asked for.
    QCOMPARE(sorted(ids), (QList<qint64>{2, 3, 4, 5, 9, 10, 11}));
}

void TestUsersTable::getChildIdsRefusesTextThatIsNoId()
{
    buildTree();
    QList<qint64> ids{99};
    // Must be set before the call that warns. Qt Test also fails the test if the message never
    // comes, so this checks that the refusal is logged.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("not an id"));
    // "6" alone is a valid id, but one bad text refuses the whole list. No partial result is
    // written, so the 99 stays.
    QVERIFY(!m_table->getChildIds({QStringLiteral("6"), QStringLiteral("1) OR (1=1")}, &ids));
    QCOMPARE(ids, QList<qint64>{99});

    // A kind argument out of range runs no statement and leaves the output.
    QList<QSqlRecord> records{QSqlRecord()};
    QVERIFY(!m_table->getUsersByKind({}, 5, &records));
    QVERIFY(!m_table->getChildren(1, 5, &records));
    QCOMPARE(records.size(), 1);
}

// The search starts at the entry and climbs through its parents until a root is found. Reaching a
// company without one is a success with an empty result; a missing row or a loop on the way is a
// failure.
void TestUsersTable::getRootInfo_data()
{
    QTest::addColumn<qint64>("id");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("root");

    QTest::newRow("own root") << qint64(4) << true << "/u";
    QTest::newRow("company's root") << qint64(5) << true << "/c";
    QTest::newRow("group's root") << qint64(6) << true << "/g";
    QTest::newRow("company without root") << qint64(8) << true << "";
    QTest::newRow("missing parent") << qint64(9) << false << "";
    QTest::newRow("missing entry") << qint64(404) << false << "";
    QTest::newRow("parent cycle") << qint64(12) << false << "";
}

void TestUsersTable::getRootInfo()
{
    QFETCH(qint64, id);
    QFETCH(bool, ok);
    QFETCH(QString, root);

    const QString key = QStringLiteral("root");
    addEntry(1, -1, Company, "c", {{key, "/c"}});
    addEntry(2, 1, Group, "g1", {{key, ""}});
    addEntry(3, 1, Group, "g2", {{key, "/g"}});
    addEntry(4, 2, User, "u1", {{key, "/u"}});
    // Climbs 5, 2, 1 and takes "/c" from the company, while entry 4 in the same group stops at its
    // own "/u".
    addEntry(5, 2, User, "u2");
    addEntry(6, 3, User, "u3", {{key, ""}});
    addEntry(7, -1, Company, "c2", {{key, ""}});
    addEntry(8, 7, User, "u4");
    addEntry(9, 99, User, "u5");
    // Groups 10 and 11 are each other's parent, so the climb from 12 goes 10, 11 and back to 10.
    // It has to notice the repeat, or it would never end.
    addEntry(10, 11, Group, "loop1");
    addEntry(11, 10, Group, "loop2");
    addEntry(12, 10, User, "u6");

    QString result = QStringLiteral("stale");
    // Only the loop is expected to log a warning. Expecting it for the other ids would fail them,
    // as the message would never come.
    if (id == 12)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("parent cycle"));
    QCOMPARE(m_table->getRootInfo(id, &result), ok);
    QCOMPARE(result, root);
}

// The kind says how many levels to climb: two for a user (3, 2, 1) and one for a group (2, 1). The
// entry must really be of that kind, and kind 2 is refused.
void TestUsersTable::getAncestorId_data()
{
    QTest::addColumn<qint64>("id");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("ancestor");

    QTest::newRow("user: its company") << qint64(3) << 0 << true << qint64(1);
    QTest::newRow("group: its company") << qint64(2) << 1 << true << qint64(1);
    QTest::newRow("group asked as user") << qint64(2) << 0 << false << qint64(0);
    // User 9 sits directly under company 1, and the second step up from there finds no entry, so
    // there is no answer even though the direct parent is a company.
    QTest::newRow("user directly under a company") << qint64(9) << 0 << false << qint64(0);
    QTest::newRow("other kind") << qint64(1) << 2 << false << qint64(0);
}

void TestUsersTable::getAncestorId()
{
    QFETCH(qint64, id);
    QFETCH(int, kind);
    QFETCH(bool, ok);
    QFETCH(qint64, ancestor);

    buildTree();
    // Unlike getChildIds, a failure here overwrites the output: 55 must become 0.
    qint64 result = 55;
    QCOMPARE(m_table->getAncestorId(id, kind, &result), ok);
    QCOMPARE(result, ancestor);
}

// A missing row gives false and also clears the output to 0 or an empty text, so old values cannot
// be taken for an answer. The same variables are then reused to show that a present row fills
// them.
void TestUsersTable::singleValueReadsOfMissingRow()
{
    buildTree();
    qint64 parent = 55;
    int type = 55;
    QString login = QStringLiteral("stale");
    QVERIFY(!m_table->getParentId(404, &parent));
    QVERIFY(!m_table->getType(404, &type));
    QVERIFY(!m_table->getLogin(404, &login));
    QCOMPARE(parent, qint64(0));
    QCOMPARE(type, 0);
    QVERIFY(login.isEmpty());

    QVERIFY(m_table->getParentId(3, &parent));
    QVERIFY(m_table->getType(2, &type));
    QVERIFY(m_table->getLogin(3, &login));
    QCOMPARE(parent, qint64(2));
    QCOMPARE(type, Group);
    QCOMPARE(login, QStringLiteral("ivanov"));
}

void TestUsersTable::existsCountsOnlyLiveRows()
{
    buildTree();
    QVERIFY(m_table->exists(3));
    QVERIFY(m_table->exists(2));
    // Entry 4 has a row but is marked as deleted, and counts as missing just like 404, which has
    // no row.
    QVERIFY(!m_table->exists(4));
    QVERIFY(!m_table->exists(404));
}

void TestUsersTable::getActiveUsersWithGroupsFiltersAndOrders()
{
    const QString bases = QStringLiteral("base_ids");
    addEntry(1, -1, Company, "Beta");
    addEntry(2, -1, Company, "Alpha");
    addEntry(3, 1, Group, "Zeta");
    addEntry(4, 2, Group, "Omega");
    addEntry(5, 2, Group, "Delta");
    // Names are chosen so that the wanted order runs against the ids: sorting by id, or leaving
    // out one of the three keys, would give another list.
    addEntry(10, 3, User, "u10", {{bases, "1"}, {"fio", "A"}});
    addEntry(11, 4, User, "u11", {{bases, "1"}, {"fio", "B"}});
    addEntry(12, 5, User, "u12", {{bases, "1"}, {"fio", "C"}});
    addEntry(13, 5, User, "u13", {{bases, "1"}, {"fio", "A"}});
    addEntry(14, 5, User, "u14", {{bases, "1"}, {"is_deleted", 1}});
    addEntry(15, 5, User, "u15", {{bases, "1"}, {"is_disabled", 1}});
    addEntry(16, 5, User, "u16", {{bases, ""}});
    addEntry(17, 99, User, "u17", {{bases, "1"}});
    addEntry(18, 5, User, "u18", {{bases, "1"}});

    QList<qint64> result;
    // Left out are 14 (deleted), 15 (disabled), 16 (its base_ids) and 17 (parent 99 has no row).
    // User 18 would qualify but is not asked for, so its absence shows that the id list is a
    // filter.
    QVERIFY(m_table->getActiveUsersWithGroups({10, 11, 12, 13, 14, 15, 16, 17}, &result));
    // Ordered by company, group and then fio: Alpha/Delta gives 13 (A) and 12 (C), Alpha/Omega
    // gives 11, Beta/Zeta gives 10.
    QCOMPARE(result, (QList<qint64>{13, 12, 11, 10}));
}

void TestUsersTable::insertUserStoresDigestAndLiveRow()
{
    FullUserInfo user;
    // The table is empty here, so this is 1, the id read back below.
    user.id = m_table->nextId();
    user.parent_id = 7;
    user.type = User;
    user.login = QStringLiteral("Smirnov'; DROP TABLE users; --");
    user.password = QStringLiteral("пароль");
    user.fio = QStringLiteral("Смирнов");
    user.desc = QStringLiteral("d");
    user.bases = {3, 7};
    user.mask = 5;
    // Set to true to show that it is ignored: a new row is stored with is_deleted 0, while
    // is_disabled set to true is stored as 1.
    user.is_deleted = true;
    user.is_disabled = true;
    user.domain_id = 2;
    user.date_create = QStringLiteral("01.02.2024");
    user.save_with_exit = true;
    user.profession = QStringLiteral("prof");
    user.division = QStringLiteral("div");
    user.email = QStringLiteral("e@x");
    user.root = QStringLiteral("/r");
    user.date_disabled = QStringLiteral("03.04.2024");
    user.disabled_message = QStringLiteral("bye");
    // The second argument says whether the password is already a digest, the third whether the
    // write is queued. With both false the plain password is hashed and the row is there on
    // return.
    QVERIFY(m_table->insertUser(user, false, false));

    const QString digest = column(1, "password").toString();
    QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(digest).hasMatch());
    QCOMPARE(digest, md5(QStringLiteral("пароль")));
    // login keeps its text and case, and login_lower is filled from it; bases {3, 7} are stored as
    // "3;7".
    QCOMPARE(m_db->rows("SELECT id, parent_id, type, login, login_lower, fio, desc, base_ids, mask, is_deleted, "
                        "is_disabled, domain_id, date_create, save_with_exit FROM users"),
             QStringList{"1|7|0|Smirnov'; DROP TABLE users; --|smirnov'; drop table users; --|Смирнов|d|3;7|5|0|1|2|"
                         "01.02.2024|1"});
    // each text lands in its own column
    QCOMPARE(m_db->rows("SELECT profession, division, email, root, date_disabled, disabled_message FROM users"),
             QStringList{"prof|div|e@x|/r|03.04.2024|bye"});
}

void TestUsersTable::insertUserWithDigestStoresItAsGiven()
{
    FullUserInfo user;
    user.id = 4;
    user.type = User;
    user.login = QStringLiteral("a");
    user.password = QStringLiteral("5eb65d433a752f20d1da4eb86c784c8a");
    // With true as second argument the password goes in unchanged. Hashing it again would break
    // both the comparison and the login below.
    QVERIFY(m_table->insertUser(user, true, false));
    QCOMPARE(column(4, "password").toString(), QStringLiteral("5eb65d433a752f20d1da4eb86c784c8a"));
    QVERIFY(m_table->checkLogin(QStringLiteral("a"), md5(QStringLiteral("secret"))));
}

void TestUsersTable::insertUserFailsOnDuplicateId()
{
    addEntry(4, -1, User, QStringLiteral("first"));
    FullUserInfo user;
    user.id = 4;
    user.login = QStringLiteral("second");
    // The primary fact here is that insertUser does not replace: the duplicate id gives false and
    // the first row keeps its login.
    QVERIFY(!m_table->insertUser(user, true, false));
    QCOMPARE(column(4, "login").toString(), QStringLiteral("first"));
}

void TestUsersTable::queuedWritesRunLaterInOrder()
{
    addEntry(1, -1, User, QStringLiteral("a"), {{QStringLiteral("email"), QStringLiteral("old@x")}});
    addEntry(2, -1, User, QStringLiteral("b"));

    // Holds the SQL command thread, so that the calls below can only add to its queue. Without it,
    // writes might run at once and the check before open() would depend on timing.
    SqlQueueGate gate;
    FullUserInfo user;
    user.id = 3;
    user.type = User;
    user.login = QStringLiteral("Queued");
    user.password = QStringLiteral("secret");
    QVERIFY(m_table->insertUser(user, false, true));
    m_table->setEmail(1, QStringLiteral("new@x"));
    QVERIFY(m_table->markDeleted({1, 2}, true));
    // The same object is changed after the insert was queued. The update needs row 3 to exist, so
    // it has an effect only if the thread keeps the order of the calls.
    user.login = QStringLiteral("Renamed");
    QVERIFY(m_table->updateUser(user, true));

    // Nothing has run yet: the thread waits at the gate.
    QCOMPARE(m_db->rows("SELECT id, email, is_deleted FROM users ORDER BY id"),
             (QStringList{"1|old@x|0", "2|NULL|0"}));
    // The rows are read right after this, so open() must not return before the queued writes are
    // done.
    gate.open();
    // Row 3 shows the new login but still the digest from the insert, since updateUser does not
    // write the password.
    QCOMPARE(m_db->rows("SELECT id, login, login_lower, password, email, is_deleted FROM users ORDER BY id"),
             (QStringList{"1|a|a|NULL|new@x|1", "2|b|b|NULL|NULL|1",
                          "3|Renamed|renamed|" + md5("secret") + "|NULL|0"}));
}

void TestUsersTable::markDeletedDirect()
{
    buildTree();
    QVERIFY(m_table->markDeleted({3, 5}, false));
    QCOMPARE(m_db->rows("SELECT id FROM users WHERE is_deleted=1 ORDER BY id"),
             (QStringList{"3", "4", "5", "10"}));
}

// A company takes its groups and their users; a user takes nobody, even
// one named as a parent; a loop of groups is walked once.
void TestUsersTable::markRemovedTakesEveryoneBelow()
{
    buildTree();
    addEntry(12, 9, User, QStringLiteral("underboss"));
    addEntry(20, 21, Group, QStringLiteral("Loop A"));
    addEntry(21, 20, Group, QStringLiteral("Loop B"));
    addEntry(22, 21, User, QStringLiteral("looped"));
    // From 6 the walk takes 7 and then 8; from 9 only 9 itself, so 12 stays; from 20 it takes 21
    // and then 22, and stops at 20 as already seen. Entries 4 and 10 were deleted before.
    QVERIFY(m_table->markRemoved({6, 9, 20}));
    QCOMPARE(m_db->rows("SELECT id FROM users WHERE is_deleted=1 ORDER BY id"),
             (QStringList{"4", "6", "7", "8", "9", "10", "20", "21", "22"}));
}

void TestUsersTable::moveUsersClearsGroupAdmin()
{
    buildTree();
    // Everyone starts as group admin, so that user 8, already in group 7, shows that only the
    // moved users lose the mark and not the whole target group.
    QVERIFY(m_db->exec("UPDATE users SET is_group_admin=1"));
    QVERIFY(m_table->moveUsers({3, 5}, 7));
    QCOMPARE(m_db->rows("SELECT id, parent_id, is_group_admin FROM users WHERE id IN (3,5,8) ORDER BY id"),
             (QStringList{"3|7|0", "5|7|0", "8|7|1"}));
}

void TestUsersTable::updateUserKeepsUnwrittenColumns()
{
    addEntry(5, 2, User, QStringLiteral("Old"),
             {{QStringLiteral("password"), QStringLiteral("digest")},
              {QStringLiteral("date_create"), QStringLiteral("01.01.2020")},
              {QStringLiteral("is_deleted"), 1}});
    FullUserInfo user;
    user.id = 5;
    // Parent, type, password, is_deleted and date_create are given values that differ from the
    // stored row, so a statement that wrote any of them would show in the first comparison.
    // Changing them takes other methods, such as moveUsers, setPassword or markDeleted.
    user.parent_id = 9;
    user.type = Group;
    user.login = QStringLiteral("NewLogin");
    user.password = QStringLiteral("plain");
    user.is_deleted = false;
    user.date_create = QStringLiteral("02.02.2022");
    user.fio = QStringLiteral("F");
    user.division = QStringLiteral("D");
    user.email = QStringLiteral("e@x");
    user.bases = {1, 2};
    user.mask = 3;
    user.is_disabled = true;
    user.root = QStringLiteral("/r");
    user.domain_id = 8;
    user.date_disabled = QStringLiteral("03.03.2023");
    user.disabled_message = QStringLiteral("bye");
    user.save_with_exit = true;
    QVERIFY(m_table->updateUser(user, false));

    QCOMPARE(m_db->rows("SELECT parent_id, type, password, is_deleted, date_create FROM users"),
             QStringList{"2|0|digest|1|01.01.2020"});
    QCOMPARE(m_db->rows("SELECT login, login_lower, fio, division, email, base_ids, mask, is_disabled, root, "
                        "domain_id, date_disabled, disabled_message, save_with_exit FROM users"),
             QStringList{"NewLogin|newlogin|F|D|e@x|1;2|3|1|/r|8|03.03.2023|bye|1"});
}

void TestUsersTable::failedUpdateRollsBackCallersTransaction()
{
    addEntry(5, 2, User, QStringLiteral("Old"));
    // In SQLite, RAISE(ABORT) undoes only the failing statement and leaves the transaction open.
    // The rollback checked below therefore has to come from updateUser itself. The trigger is made
    // before the transaction begins, so the rollback does not remove it.
    QVERIFY(m_db->exec("CREATE TRIGGER fail_update BEFORE UPDATE ON users WHEN NEW.login = 'fail' "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    QVERIFY(m_query->transaction());
    addEntry(6, 2, User, QStringLiteral("InTransaction"));
    FullUserInfo user;
    user.id = 5;
    user.login = QStringLiteral("fail");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("can not update user.*fail"));
    QVERIFY(!m_table->updateUser(user, false));
    // The transaction has ended: no row of it stays.
    QVERIFY(!m_query->commit());
    QCOMPARE(m_db->rows("SELECT id, login FROM users"), QStringList{"5|Old"});
}

void TestUsersTable::loadUsersFillsCacheMaps()
{
    addEntry(1, -1, Company, QStringLiteral("Acme"), {{QStringLiteral("email"), QStringLiteral("c@x")}});
    addEntry(2, 1, Group, QStringLiteral("Team"));
    addEntry(3, 2, User, QStringLiteral("Ivanov"), {{QStringLiteral("email"), QStringLiteral("i@x")}});
    addEntry(4, 2, User, QStringLiteral("Gone"),
             {{QStringLiteral("email"), QStringLiteral("g@x")}, {QStringLiteral("is_deleted"), 1}});
    addEntry(5, 2, User, QStringLiteral("Petrov"));
    addUserRole(3, 1);
    addUserRole(3, 2);
    addUserRole(2, 4);

    QHash<qint64, QSqlRecord> userRoles;
    // A user can have several roles, so the hash holds several records under one key. The order by
    // role_id fixes which is added last, and with it the order expected at the end.
    QVERIFY(m_query->selectRecordsByKey("SELECT * FROM user_roles ORDER BY role_id", "user_id", &userRoles));
    const QMap<qint64, QString> lastNews{{5, QStringLiteral("20240101120000")}};
    QHash<qint64, UserInfo> users;
    // Both maps start with an entry for id 100 that has no row in the table. It has to survive, so
    // loadUsers adds to the maps and does not clear them.
    UserInfo kept;
    kept.id = 100;
    users.insert(100, kept);
    QHash<QString, qint64> loginIndex{{QStringLiteral("someone"), 100}};

    // Taken on both sides of the call because the exact second is not known. The format has a
    // fixed width from year down to second, so comparing the texts compares the times.
    const QString before = QDateTime::currentDateTime().toString("yyyyMMddhhmmss");
    QVERIFY(m_table->loadUsers(userRoles, lastNews, &users, &loginIndex));
    const QString after = QDateTime::currentDateTime().toString("yyyyMMddhhmmss");

    QCOMPARE(sorted(users.keys()), (QList<qint64>{1, 2, 3, 4, 5, 100}));
    // Keys are lower-case logins, and only live users get one: company "Acme", group "Team" and
    // the deleted "Gone" are in the users map but not in this index.
    QCOMPARE(loginIndex, (QHash<QString, qint64>{{"someone", 100}, {"ivanov", 3}, {"petrov", 5}}));
    // The deleted user is loaded, but without the stored "g@x".
    QVERIFY(users.value(4).email.isEmpty());
    QCOMPARE(users.value(3).email, QStringLiteral("i@x"));
    QCOMPARE(users.value(1).email, QStringLiteral("c@x"));
    QCOMPARE(users.value(5).last_news_date, QStringLiteral("20240101120000"));
    // User 3 has no entry in lastNews and gets the current time instead; user 5 keeps the given
    // date, and group 2 gets none.
    const QString stamp = users.value(3).last_news_date;
    QVERIFY2(stamp >= before && stamp <= after, qPrintable(stamp));
    QVERIFY(users.value(2).last_news_date.isEmpty());
    // the role added last comes first
    QCOMPARE(users.value(3).roles, (QList<int>{2, 1}));
    QCOMPARE(users.value(2).roles, QList<int>{4});
    QVERIFY(users.value(5).roles.isEmpty());
}

void TestUsersTable::deleteUserAndPassword()
{
    buildTree();
    addUserRole(3, 1);
    // The text is stored as given, without hashing, and the password comes before the id. For 404
    // the call is still true, although no row matches.
    QVERIFY(m_table->setPassword(QStringLiteral("abc"), 3));
    QVERIFY(m_table->setPassword(QStringLiteral("abc"), 404));
    QCOMPARE(column(3, "password").toString(), QStringLiteral("abc"));
    QVERIFY(m_table->deleteUser(2));
    QVERIFY(!column(2, "id").isValid());
    // Group 2 is removed from the table itself, not just marked. The role belongs to user 3, a
    // member of that group, and is left in place.
    QCOMPARE(m_db->rows("SELECT count(*) FROM user_roles"), QStringList{"1"});
}

// Runs the tests with a QCoreApplication, so no display is needed. The class with Q_OBJECT is
// defined in this .cpp, so the generated .moc has to be included after it.
QTEST_GUILESS_MAIN(TestUsersTable)
#include "tst_userstable.moc"
