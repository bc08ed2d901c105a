/*
 * Checks how administrator accounts are added, looked up, changed and deleted in the admins table
 * of a storage database. Before a test runs, a new in-memory database gets its schema and a table
 * object is built on the same connection, so rows written by plain SQL are visible to the table
 * methods and the reverse. Passwords travel in two forms: adding an administrator takes plain text
 * and stores its digest, while login checks and password changes take a finished digest. Most
 * results are confirmed by reading the rows back with SQL instead of relying on the return value
 * alone.
 */
#include <QtTest>

#include <memory>

#include "databaseApi/api/storageDb/storagedbupdater.h"
#include "databaseApi/api/storageDb/storageserverapi.h"
#include "databaseApi/api/storageDb/table/admininfo.h"
#include "databaseApi/api/storageDb/table/adminstablewithautoincrement.h"
#include "databaseApi/api/storageDb/table/adminstablewithoutautoincrement.h"
#include "databaseApi/databasesqlite.h"
#include "storageschematestdb.h"

namespace {

// MD5 of the UTF-8 text, lower-case hex, as the stored files and clients have them.
const QString kPasswordDigest = QStringLiteral("5f933566e6a228758725650790720349"); // "password"
const QString kCyrillicDigest = QStringLiteral("e242f36f4f95f12966da8fa2efd59992"); // "пароль"
const QString kOtherDigest = QStringLiteral("06bf3b78441d8642bb0607c993dc4a12");    // "S3cret"

// Leaves id untouched, because the table chooses it and addAdmin returns the chosen value.
AdminInfo admin(const QString& login, const QString& password)
{
    AdminInfo info;
    info.login = login;
    info.password = password;
    return info;
}

} // namespace

class TestAdminsTable : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void addAdmin_storesIdOneAndDigestOnEmptyTable_data();
    void addAdmin_storesIdOneAndDigestOnEmptyTable();
    void addAdmin_takesLargestIdPlusOne();
    void addAdmin_reportsFailedInsert();
    void addAdmin_autoIncrementVariant();

    void checkLogin_data();
    void checkLogin();
    void loginExists_data();
    void loginExists();

    void getAdmins_appendsWithoutPasswords();
    void getLogin();
    void setPassword_changesOnlyThatRow();
    void setPassword_missingIdChangesNothing();
    void setPassword_reportsFailedUpdate();
    void deleteAdmin_removesExactlyThatRow();

    void nullConnection_everyOperationFails();

private:
    void insertRow(qint64 id, const QString& login, const QString& password);

    // Declared before m_table so that it outlives it: members are destroyed in reverse order, and
    // the table's query is built on this connection. cleanup() keeps the same order.
    std::unique_ptr<StorageSchemaTestDb> m_db;
    std::unique_ptr<AdminsTableWithoutAutoIncrement> m_table;
};

// Qt Test calls this before each test function and again for each data row, so every case starts
// with an empty admins table. When a check fails here, the test function itself is skipped.
void TestAdminsTable::init()
{
    // An SQLite :memory: database belongs to one connection and vanishes with it, so the table and
    // the direct SQL in the tests have to share m_db->db().
    m_db.reset(new StorageSchemaTestDb(QStringLiteral(":memory:")));
    QVERIFY(m_db->isOpen());
    QCOMPARE(StorageDbUpdater::instance()->createDatabase(m_db->db()), 1);
    QSharedPointer<IDatabaseQuery> query(new DatabaseSQLite(m_db->db()));
    m_table.reset(new AdminsTableWithoutAutoIncrement(query, QSharedPointer<IQueryApi>(new StorageServerApi)));
}

void TestAdminsTable::cleanup()
{
    m_table.reset();
    m_db.reset();
}

// Bypasses the table class and stores password exactly as given, so a test that needs a working
// login must pass a digest here, not plain text. The caller picks the id, which allows gaps and
// values known in advance.
void TestAdminsTable::insertRow(qint64 id, const QString& login, const QString& password)
{
    QSqlQuery q(*m_db->db());
    q.prepare(QStringLiteral("INSERT INTO admins (id, login, password) VALUES (:id, :login, :password)"));
    q.bindValue(QStringLiteral(":id"), id);
    q.bindValue(QStringLiteral(":login"), login);
    q.bindValue(QStringLiteral(":password"), password);
    QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
}

void TestAdminsTable::addAdmin_storesIdOneAndDigestOnEmptyTable_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("digest");
    QTest::newRow("latin") << QStringLiteral("password") << kPasswordDigest;
    // ASCII text has the same bytes in Latin-1 and UTF-8, so the first row cannot tell the
    // encodings apart. This one can: hashing any other encoding of the word gives a different
    // digest.
    QTest::newRow("cyrillic, digest of UTF-8") << QStringLiteral("пароль") << kCyrillicDigest;
}

void TestAdminsTable::addAdmin_storesIdOneAndDigestOnEmptyTable()
{
    QFETCH(QString, password);
    QFETCH(QString, digest);

    QCOMPARE(m_table->addAdmin(admin(QStringLiteral("root"), password)), qint64(1));
    // rows() gives one string per row with the columns joined by a bar, so the latin case reads
    // 1|root| followed by the digest.
    QCOMPARE(m_db->rows(QStringLiteral("SELECT id, login, password FROM admins")),
             QStringList{QStringLiteral("1|root|") + digest});
}

// Ids 1, 2 and 3 are handed out, then 1 and 2 are deleted, leaving one row with id 3. The next id
// must be 4: counting rows would give 2, and filling the first gap would give 1.
void TestAdminsTable::addAdmin_takesLargestIdPlusOne()
{
    QCOMPARE(m_table->addAdmin(admin(QStringLiteral("a"), QStringLiteral("1"))), qint64(1));
    QCOMPARE(m_table->addAdmin(admin(QStringLiteral("b"), QStringLiteral("2"))), qint64(2));
    QCOMPARE(m_table->addAdmin(admin(QStringLiteral("c"), QStringLiteral("3"))), qint64(3));
    QVERIFY(m_table->deleteAdmin(1));
    QVERIFY(m_table->deleteAdmin(2));

    QCOMPARE(m_table->addAdmin(admin(QStringLiteral("d"), QStringLiteral("4"))), qint64(4));
    QCOMPARE(m_db->rows(QStringLiteral("SELECT id, login FROM admins ORDER BY id")),
             (QStringList{QStringLiteral("3|c"), QStringLiteral("4|d")}));
}

// The dialog would otherwise show an administrator that was never stored.
void TestAdminsTable::addAdmin_reportsFailedInsert()
{
    // The trigger aborts only inserts, so reading the table still works and the -1 below has to
    // come from the failed insert itself.
    QVERIFY(m_db->exec(QStringLiteral(
        "CREATE TRIGGER refuse_admins BEFORE INSERT ON admins BEGIN SELECT RAISE(ABORT, 'refused'); END")));

    QCOMPARE(m_table->addAdmin(admin(QStringLiteral("root"), QStringLiteral("password"))), qint64(-1));
    QCOMPARE(m_db->value(QStringLiteral("SELECT count(*) FROM admins")).toInt(), 0);
}

void TestAdminsTable::addAdmin_autoIncrementVariant()
{
    QSharedPointer<IDatabaseQuery> query(new DatabaseSQLite(m_db->db()));
    AdminsTableWithAutoIncrement table(query, QSharedPointer<IQueryApi>(new StorageServerApi));
    QCOMPARE(table.tableName(), QStringLiteral("admins"));

    // The schema's id is not filled by the database: the insert fails.
    QCOMPARE(table.addAdmin(admin(QStringLiteral("root"), QStringLiteral("password"))), qint64(-1));

    // On a table whose id the database fills, the reported id comes back.
    QVERIFY(m_db->exec(QStringLiteral("DROP TABLE admins")));
    // In SQLite an INTEGER PRIMARY KEY column is an alias of the rowid, so an insert without an id
    // gets the largest one plus one.
    QVERIFY(m_db->exec(QStringLiteral(
        "CREATE TABLE admins (id INTEGER PRIMARY KEY, login VARCHAR(255), password VARCHAR(255))")));
    // Starting from 7 makes the expected id 8, which can't be mistaken for a row count or a first
    // id of 1.
    QVERIFY(m_db->exec(QStringLiteral("INSERT INTO admins VALUES (7, 'old', '')")));
    QCOMPARE(table.addAdmin(admin(QStringLiteral("root"), QStringLiteral("password"))), qint64(8));
    QCOMPARE(m_db->rows(QStringLiteral("SELECT login, password FROM admins WHERE id = 8")),
             QStringList{QStringLiteral("root|") + kPasswordDigest});
}

void TestAdminsTable::checkLogin_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("expected");

    QTest::newRow("stored login and digest") << "Root" << kPasswordDigest << true;
    // This digest does exist in the table, but in the row of o'neil. Login and digest must match
    // within the same row.
    QTest::newRow("other digest") << "Root" << kOtherDigest << false;
    QTest::newRow("digest in upper case") << "Root" << kPasswordDigest.toUpper() << false;
    QTest::newRow("plain password") << "Root" << "password" << false;
    QTest::newRow("login in other case") << "root" << kPasswordDigest << false;
    QTest::newRow("unknown login") << "nobody" << kPasswordDigest << false;
    QTest::newRow("empty login") << "" << kPasswordDigest << false;
    // Pasted into the SQL text, this login would close the string literal and add a condition that
    // is true for each row. Treated as a plain value, it is just a name that no row has.
    QTest::newRow("quote cannot widen the condition") << "x' OR '1'='1" << kPasswordDigest << false;
    // Here the two dashes would turn the rest of the condition into a comment, and Root would be
    // accepted with a digest that isn't its own.
    QTest::newRow("quote cannot cut the condition") << "Root' --" << kOtherDigest << false;
    // A quote in a login is ordinary data: it must neither be refused nor altered before the
    // comparison.
    QTest::newRow("stored login holding a quote") << "o'neil" << kOtherDigest << true;
    QTest::newRow("login with quote, wrong digest") << "o'neil" << kPasswordDigest << false;
}

void TestAdminsTable::checkLogin()
{
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(bool, expected);
    insertRow(1, QStringLiteral("Root"), kPasswordDigest);
    insertRow(2, QStringLiteral("o'neil"), kOtherDigest);

    QCOMPARE(m_table->checkLogin(login, password), expected);
    // Both rows must still be there, whatever text was passed as the login.
    QCOMPARE(m_db->value(QStringLiteral("SELECT count(*) FROM admins")).toInt(), 2);
}

// Unlike checkLogin, which tells Root from root, this lookup ignores case, so names differing only
// in case count as the same login. It still compares whole names.
void TestAdminsTable::loginExists_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<bool>("expected");

    QTest::newRow("same") << "Root" << true;
    QTest::newRow("other case") << "rOOT" << true;
    // SQLite's built-in case folding covers only ASCII letters by default, so this row fails if
    // the lookup relies on that alone.
    QTest::newRow("cyrillic in other case") << "АДМИН" << true;
    QTest::newRow("missing") << "nobody" << false;
    QTest::newRow("prefix only") << "Roo" << false;
    QTest::newRow("quote") << "x' OR '1'='1" << false;
}

void TestAdminsTable::loginExists()
{
    QFETCH(QString, login);
    QFETCH(bool, expected);
    insertRow(1, QStringLiteral("Root"), kPasswordDigest);
    insertRow(2, QStringLiteral("админ"), kPasswordDigest);

    QCOMPARE(m_table->loginExists(login), expected);
}

// getAdmins adds to the list and does not clear it: two entries already present plus two rows make
// four, with the old ones first. The digests stay out of the result although both rows have one.
void TestAdminsTable::getAdmins_appendsWithoutPasswords()
{
    insertRow(1, QStringLiteral("first"), kPasswordDigest);
    insertRow(5, QStringLiteral("second"), kOtherDigest);
    QList<AdminInfo> admins{admin(QStringLiteral("kept1"), QStringLiteral("x")),
                            admin(QStringLiteral("kept2"), QStringLiteral("y"))};

    QVERIFY(m_table->getAdmins(&admins));

    QCOMPARE(admins.size(), 4);
    QCOMPARE(admins.at(0).login, QStringLiteral("kept1"));
    QCOMPARE(admins.at(1).login, QStringLiteral("kept2"));
    QCOMPARE(admins.at(2).id, qint64(1));
    QCOMPARE(admins.at(2).login, QStringLiteral("first"));
    QVERIFY(admins.at(2).password.isEmpty());
    QCOMPARE(admins.at(3).id, qint64(5));
    QCOMPARE(admins.at(3).login, QStringLiteral("second"));
    QVERIFY(admins.at(3).password.isEmpty());
}

void TestAdminsTable::getLogin()
{
    insertRow(3, QStringLiteral("root"), kPasswordDigest);
    QString login = QStringLiteral("stale");

    QVERIFY(m_table->getLogin(3, &login));
    QCOMPARE(login, QStringLiteral("root"));

    // login still holds root from the call above, so an empty string here shows that a missing id
    // clears the output as well as returning false.
    QVERIFY(!m_table->getLogin(4, &login));
    QVERIFY(login.isEmpty());
}

// Both rows start with the same digest, so an update that ignored the id would show up in the
// first row. The value is stored as passed, without hashing it again, which is why checkLogin
// accepts the same string afterwards.
void TestAdminsTable::setPassword_changesOnlyThatRow()
{
    insertRow(1, QStringLiteral("a"), kPasswordDigest);
    insertRow(2, QStringLiteral("b"), kPasswordDigest);

    QVERIFY(m_table->setPassword(kOtherDigest, 2));

    QCOMPARE(m_db->rows(QStringLiteral("SELECT id, password FROM admins ORDER BY id")),
             (QStringList{QStringLiteral("1|") + kPasswordDigest, QStringLiteral("2|") + kOtherDigest}));
    QVERIFY(m_table->checkLogin(QStringLiteral("b"), kOtherDigest));
}

void TestAdminsTable::setPassword_missingIdChangesNothing()
{
    insertRow(1, QStringLiteral("a"), kPasswordDigest);

    // True means that the statement ran, not that a row was found. Callers can't use the result to
    // learn whether the id exists.
    QVERIFY(m_table->setPassword(kOtherDigest, 9));

    QCOMPARE(m_db->rows(QStringLiteral("SELECT id, password FROM admins")),
             QStringList{QStringLiteral("1|") + kPasswordDigest});
}

void TestAdminsTable::setPassword_reportsFailedUpdate()
{
    insertRow(1, QStringLiteral("a"), kPasswordDigest);
    QVERIFY(m_db->exec(QStringLiteral(
        "CREATE TRIGGER refuse_update BEFORE UPDATE ON admins BEGIN SELECT RAISE(ABORT, 'refused'); END")));

    QVERIFY(!m_table->setPassword(kOtherDigest, 1));
    // The old digest must go on working after a refused update.
    QVERIFY(m_table->checkLogin(QStringLiteral("a"), kPasswordDigest));
}

void TestAdminsTable::deleteAdmin_removesExactlyThatRow()
{
    insertRow(1, QStringLiteral("a"), kPasswordDigest);
    insertRow(2, QStringLiteral("b"), kPasswordDigest);
    insertRow(3, QStringLiteral("c"), kPasswordDigest);

    QVERIFY(m_table->deleteAdmin(2));

    QCOMPARE(m_db->rows(QStringLiteral("SELECT id FROM admins ORDER BY id")),
             (QStringList{QStringLiteral("1"), QStringLiteral("3")}));
}

// Without a connection, addAdmin gives -1 and the other operations give false. Output arguments
// must not keep misleading content: the list stays empty and the stale login is cleared.
void TestAdminsTable::nullConnection_everyOperationFails()
{
    QSharedPointer<IDatabaseQuery> query(new DatabaseSQLite(nullptr));
    query->setSilent(true);
    AdminsTableWithoutAutoIncrement table(query, QSharedPointer<IQueryApi>(new StorageServerApi));
    QList<AdminInfo> admins;
    QString login = QStringLiteral("stale");

    QCOMPARE(table.addAdmin(admin(QStringLiteral("root"), QStringLiteral("password"))), qint64(-1));
    QVERIFY(!table.checkLogin(QStringLiteral("root"), kPasswordDigest));
    QVERIFY(!table.setPassword(kPasswordDigest, 1));
    QVERIFY(!table.deleteAdmin(1));
    QVERIFY(!table.getAdmins(&admins));
    QVERIFY(admins.isEmpty());
    QVERIFY(!table.getLogin(1, &login));
    QVERIFY(login.isEmpty());
    QVERIFY(!table.loginExists(QStringLiteral("root")));
}

// Starts the tests with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestAdminsTable)
#include "tst_adminstable.moc"
