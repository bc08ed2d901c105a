/*
 * Runs storage schema patches against throwaway SQLite files and compares what they leave behind.
 * Apart from the direct checks of sumFromKonc(), a test creates old-style tables with a few rows,
 * hands the open database to one patch's apply(), and then reads tables, indexes or row counts
 * back. Rows come back as strings with the columns joined by "|" and SQL NULL spelled NULL, so an
 * empty text and a missing value stay distinct. The file and its directory are shared through two
 * members that init() fills and cleanup() empties around every test function and data row, so
 * nothing carries over from one case to the next. Several tests also insert rows after the patch,
 * to show that the new table accepts what the old key refused.
 */
#include <QtTest>

#include <memory>

#include "databaseApi/api/storageDb/accesshistoryprimarykeychanger.h"
#include "databaseApi/api/storageDb/dochistorykeyremover.h"
#include "databaseApi/api/storageDb/lowernamescreator.h"
#include "databaseApi/api/storageDb/smetkonctodocsumconverter.h"
#include "databaseApi/api/storageDb/statusdatesfinishrestorer.h"
#include "databaseApi/api/storageDb/statusrelationsprimarykeychanger.h"
#include "databaseApi/api/storageDb/supergroupcreator.h"
#include "databaseApi/api/storageDb/updatesmetaindicators.h"
#include "databaseApi/api/storageDb/updateuserattrsinhistory.h"
#include "databaseApi/api/storageDb/updateusersdomainid.h"
#include "databaseApi/api/storageDb/useractivityprimarykeychanger.h"
#include "databaseApi/api/storageDb/userlowerloginscreator.h"
#include "databaseApi/api/storageDb/userrolescreator.h"
#include "serversettings.h"
#include "storageschematestdb.h"
#include "testprogramdir.h"

// Each data-converting patch of the storage schema on a small file holding
// only the tables it reads and writes, as they stood at its version.
class TestStorageSchemaPatches : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void lowerNames();
    // Qt Test finds the data function by the _data suffix and calls the function of the same name
    // without it once per row, so the two names have to change together.
    void sumFromKonc_data();
    void sumFromKonc();
    void sumsMoveIntoDocuments();
    void statusDeadline_data();
    void statusDeadline();
    void userActivityRebuild();
    void userRolesFromOldRights();
    void userRolesStopAtFailedInsert();
    void statusRelationsRebuild();
    void superGroup_data();
    void superGroup();
    void domainRow_data();
    void domainRow();
    void journalRebuild();
    void lowerLogins();
    void smetaIndicators_data();
    void smetaIndicators();
    void attrsInHistory();
    void historyKeyRemoved();

private:
    // Valid only between init() and cleanup(); outside that span the pointer is null.
    StorageSchemaTestDb& file() { return *m_file; }

    // Declared before m_file so that, members being destroyed in reverse order, the database
    // object goes before the directory its file lies in.
    std::unique_ptr<TestProgramDir> m_dir;
    std::unique_ptr<StorageSchemaTestDb> m_file;
};

// Called by Qt Test before each test function and each data row. The directory has to exist first,
// because the database path is taken from it.
void TestStorageSchemaPatches::init()
{
    m_dir = std::make_unique<TestProgramDir>();
    m_file = std::make_unique<StorageSchemaTestDb>(m_dir->filePath(QStringLiteral("storage_db")));
    // A failed check here makes Qt Test skip the test body, so the tests can use file() without
    // checking that it is open.
    QVERIFY(m_file->isOpen());
}

// Releases in the opposite order to init(): the database object goes first, so the directory isn't
// taken away from under an open file.
void TestStorageSchemaPatches::cleanup()
{
    m_file.reset();
    m_dir.reset();
}

void TestStorageSchemaPatches::lowerNames()
{
    // The Cyrillic name matters: SQLite's built-in lower() folds only ASCII letters by default and
    // would leave the capital "С" as it is, while the test expects "смета.xls".
    QVERIFY(file().execAll({"CREATE TABLE documents (id INTEGER PRIMARY KEY, name VARCHAR(255), name_lower VARCHAR(255))",
                            "INSERT INTO documents (id, name) VALUES (1, 'Смета.XLS')",
                            "INSERT INTO documents (id, name) VALUES (2, 'Plan B')"}));
    QVERIFY(LowerNamesCreator().apply(file().db()));
    QCOMPARE(file().rows("SELECT id, name_lower FROM documents ORDER BY id"),
             QStringList({"1|смета.xls", "2|plan b"}));
}

// The text consists of groups split by "#", each made of key=value items split by ";". The
// expected sum is pzT of group 112 less rzT of group 108, always with two decimals: 1000 - 200
// gives "800.00".
void TestStorageSchemaPatches::sumFromKonc_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("sum");
    QTest::newRow("cost less the reserve") << "typ=112;pzT=1000#typ=108;rzT=200" << "800.00";
    // koncRZ=1 switches the subtraction off, so the full 1000 stays. The item stands in a group
    // without typ, that is in group 0.
    QTest::newRow("reserve kept") << "typ=112;pzT=1000#typ=108;rzT=200#koncRZ=1" << "1000.00";
    QTest::newRow("koncRZ other than 1") << "typ=112;pzT=1000#typ=108;rzT=200#koncRZ=0" << "800.00";
    // Missing groups count as zero, so an empty text still yields a formatted number and not an
    // empty string.
    QTest::newRow("empty") << "" << "0.00";
    QTest::newRow("later item wins") << "typ=112;pzT=5;pzT=7" << "7.00";
    // The first group lands under number 0, so its 50 doesn't leak into group 112 and the result
    // is 10.
    QTest::newRow("group without typ is group 0") << "pzT=50#typ=112;pzT=10" << "10.00";
    // The second group 112 replaces the first as a whole instead of merging with it. Its pzT is
    // therefore missing and counts 0, and its rzT isn't subtracted because only the one in group
    // 108 is.
    QTest::newRow("later group of same number wins") << "typ=112;pzT=5#typ=112;rzT=1" << "0.00";
    // 2.375 has an exact binary form, so this is a true tie at the third decimal and not one
    // blurred by floating-point error.
    QTest::newRow("rounded half up") << "typ=112;pzT=2.375" << "2.38";
    // The unreadable pzT becomes 0 while the reserve is still taken off: 0 - 1.5 = -1.50. A
    // negative result is kept, not raised to zero.
    QTest::newRow("unreadable number counts 0") << "typ=112;pzT=abc#typ=108;rzT=1.5" << "-1.50";
    QTest::newRow("empty pieces skipped") << "##typ=112;;pzT=3;#" << "3.00";
    // The number is cut, not rounded: 112.9 counts as group 112, where rounding would give 113 and
    // lose the 4.
    QTest::newRow("typ truncated") << "typ=112.9;pzT=4" << "4.00";
}

// Calls the static conversion directly, so the parsing rules are checked without any table
// involved.
void TestStorageSchemaPatches::sumFromKonc()
{
    QFETCH(QString, text);
    QFETCH(QString, sum);
    QCOMPARE(SmetKoncToDocSumConverter::sumFromKonc(text), sum);
}

// Covers the step around sumFromKonc(): the documents table starts without a sum column, and the
// patch is expected to add it, fill it from doc_params and then drop doc_params.
void TestStorageSchemaPatches::sumsMoveIntoDocuments()
{
    QVERIFY(file().execAll({"CREATE TABLE documents (id INTEGER PRIMARY KEY, name VARCHAR(255))",
                            "INSERT INTO documents (id, name) VALUES (1, 'a')",
                            "INSERT INTO documents (id, name) VALUES (2, 'b')",
                            "INSERT INTO documents (id, name) VALUES (3, 'c')",
                            "CREATE TABLE doc_params (doc_id INTEGER(8),name VARCHAR(255),value VARCHAR(255),"
                            "PRIMARY KEY(doc_id,name))",
                            "INSERT INTO doc_params VALUES (1, ' smet_konc ', 'typ=112;pzT=1000#typ=108;rzT=200')",
                            "INSERT INTO doc_params VALUES (2, 'other', 'raw text')"}));
    // Three cases meet here. The name " smet_konc " is recognised despite its surrounding spaces
    // and its value is converted to 800.00; a parameter of another name has its value copied as it
    // stands; document 3 has no parameter and its sum stays NULL.
    QVERIFY(SmetKoncToDocSumConverter().apply(file().db()));
    QCOMPARE(file().rows("SELECT id, sum FROM documents ORDER BY id"), QStringList({"1|800.00", "2|raw text", "3|NULL"}));
    QVERIFY(!file().hasTable("doc_params"));
}

// The deadline is the status date moved on by the given number of working days, the status date
// itself not counted. excludedHolidays lists weekend days that are worked, excludedWorkdays lists
// weekdays that are off, both as yyyyMMdd separated by commas.
void TestStorageSchemaPatches::statusDeadline_data()
{
    QTest::addColumn<QString>("statusDate");
    QTest::addColumn<int>("period");
    QTest::addColumn<QString>("excludedHolidays");
    QTest::addColumn<QString>("excludedWorkdays");
    QTest::addColumn<QString>("deadline");

    // 5 January 2024 is a Friday.
    QTest::newRow("Friday plus two") << "20240105" << 2 << "" << "" << "20240109";
    // Saturday the 6th now counts as day one, Sunday is still skipped, and Monday the 8th becomes
    // day two.
    QTest::newRow("working Saturday") << "20240105" << 2 << "20240106" << "" << "20240108";
    // With Monday the 8th off, Tuesday is day one and Wednesday the 10th day two.
    QTest::newRow("Monday off") << "20240105" << 2 << "" << "20240108" << "20240110";
    // Unlike the calendar's exception model, which makes such a day a working day.
    QTest::newRow("Monday in both lists stays off") << "20240105" << 2 << "20240108" << "20240108" << "20240110";
    // Stray commas yield empty pieces that must be ignored without hiding the real date between
    // them: the result equals that of the plain "Monday off" row.
    QTest::newRow("lists with empty pieces") << "20240105" << 2 << ",," << ",20240108," << "20240110";
    QTest::newRow("period 0 leaves it empty") << "20240105" << 0 << "" << "" << "";
    QTest::newRow("negative period leaves it empty") << "20240105" << -3 << "" << "" << "";
    // No day to count from: skipped, not looped over.
    QTest::newRow("malformed status date") << "05.01.2024" << 2 << "" << "," << "";
    // The period is 2 in both rows without a usable date, so the empty deadline comes from the
    // date alone and not from the period.
    QTest::newRow("empty status date") << "" << 2 << "," << "," << "";
}

void TestStorageSchemaPatches::statusDeadline()
{
    QFETCH(QString, statusDate);
    QFETCH(int, period);
    QFETCH(QString, excludedHolidays);
    QFETCH(QString, excludedWorkdays);
    QFETCH(QString, deadline);

    // The documents below all have status 2, so the period under test applies to them too.
    // Documents 2 and 3 are thus left alone because of their own values and not for want of a
    // period.
    QVERIFY(file().execAll({"CREATE TABLE statuses (id INTEGER(8) PRIMARY KEY NOT NULL, period INTEGER(8))",
                            QStringLiteral("INSERT INTO statuses VALUES (2, %1)").arg(period),
                            "CREATE TABLE holidays (excluded_holidays VARCHAR(255),excluded_workdays VARCHAR(255))",
                            "CREATE TABLE documents (id INTEGER PRIMARY KEY, status INTEGER(2), status_date VARCHAR(255),"
                            "checker_id INTERGER(8), status_date_finish VARCHAR(255) DEFAULT '')"}));
    // The lists and the date are bound as values, so the odd texts from the data rows reach the
    // tables unchanged and need no quoting.
    QSqlQuery insert(*file().db());
    insert.prepare("INSERT INTO holidays VALUES (?, ?)");
    insert.addBindValue(excludedHolidays);
    insert.addBindValue(excludedWorkdays);
    QVERIFY(insert.exec());
    // Leaves status_date_finish out, so document 1 starts with the column's default of an empty
    // text, which is the state the patch fills in.
    insert.prepare("INSERT INTO documents (id, status, status_date, checker_id) VALUES (1, 2, ?, 5)");
    insert.addBindValue(statusDate);
    QVERIFY(insert.exec());
    // Resets the statement, which stays in scope until the end of the function, so that it isn't
    // left active on the connection while the patch works on the same database.
    insert.finish();
    // Neither a document without checker nor one with a deadline is touched.
    QVERIFY(file().execAll({"INSERT INTO documents (id, status, status_date, checker_id) VALUES (2, 2, '20240105', 0)",
                            "INSERT INTO documents VALUES (3, 2, '20240105', 5, '20991231')"}));

    QVERIFY(StatusDatesFinishRestorer().apply(file().db()));
    // Only the first row varies with the data. For the cases without a deadline it reads "1|", so
    // the column has to stay an empty text and not turn into NULL.
    QCOMPARE(file().rows("SELECT id, status_date_finish FROM documents ORDER BY id"),
             QStringList({"1|" + deadline, "2|", "3|20991231"}));
}

// The old key is (id, version_num, status_id, folder_id). SQLite can't alter a primary key in
// place, so the table has to be rebuilt, and the test checks that rows, index and table name
// survive that.
void TestStorageSchemaPatches::userActivityRebuild()
{
    QVERIFY(file().execAll({"CREATE TABLE user_activity (id INTEGER(8),version_num INTEGER(8),folder_id INTEGER(8),"
                            "status_id INTEGER(8),checker_id INTEGER(8),time_checking INTEGER(8),time_fun INTEGER(8),"
                            "PRIMARY KEY(id, version_num, status_id, folder_id))",
                            "CREATE INDEX folder_idx ON user_activity(folder_id)",
                            "INSERT INTO user_activity VALUES (7, 1, 3, 2, 9, 100, 50)",
                            "INSERT INTO user_activity VALUES (8, 2, 3, 2, 9, 10, 5)"}));
    QVERIFY(UserActivityPrimaryKeyChanger().apply(file().db()));
    QCOMPARE(file().rows("SELECT * FROM user_activity ORDER BY id"),
             QStringList({"7|1|3|2|9|100|50", "8|2|3|2|9|10|5"}));
    // The checker is part of the key now: a second checker of the same row fits.
    QVERIFY(file().exec("INSERT INTO user_activity VALUES (7, 1, 3, 2, 10, 1, 1)"));
    // In SQLite an index belongs to its table and is dropped with it, so folder_idx has to be
    // created again on the rebuilt table. A lost index would break no query, only slow it, hence
    // the explicit check.
    QCOMPARE(file().indexes(), QStringList({"folder_idx ON user_activity(folder_id)"}));
    QVERIFY(!file().hasTable("user_activity_old"));
}

// Turns the number and flag columns of users into rows of user_roles. The users are chosen so that
// single values, combinations, a deleted account and an account without rights are all covered.
void TestStorageSchemaPatches::userRolesFromOldRights()
{
    QVERIFY(file().execAll({
        "CREATE TABLE roles (id  INTEGER PRIMARY KEY AUTOINCREMENT,name VARCHAR(255),mask VARCHAR(255))",
        "CREATE TABLE user_roles (user_id INTEGER,role_id INTEGER,PRIMARY KEY(user_id, role_id))",
        "CREATE TABLE users (id INTEGER(8) PRIMARY KEY NOT NULL, is_deleted INTEGER(1), permission INTEGER(8),"
        "always_perms INTEGER(8) DEFAULT 0, is_admin INTEGER(1), is_group_admin INTEGER(1) DEFAULT 0)",
        // id, is_deleted, permission, always_perms, is_admin, is_group_admin
        "INSERT INTO users VALUES (10, 0, 5, 3, 1, 0)",
        "INSERT INTO users VALUES (11, 0, 0, 2, 0, 1)",
        "INSERT INTO users VALUES (12, 1, 15, 7, 1, 1)",
        "INSERT INTO users VALUES (13, 0, 15, 7, 0, 1)",
        "INSERT INTO users VALUES (14, 0, 0, 1, 0, 0)",
        "INSERT INTO users VALUES (15, 0, 0, 0, 0, 0)",
    }));
    QVERIFY(UserRolesCreator().apply(file().db()));
    // All nine roles are created, whether or not a user ends up with them.
    QCOMPARE(file().value("SELECT count(*) FROM roles").toInt(), 9);
    // Sorting by rowid also fixes the order of the inserts: roles from permission, then from
    // always_perms, then the admin ones. For user 10, permission 5 (1 + 4) gives roles 3 and 5,
    // always_perms 3 gives role 8, and is_admin gives role 1. always_perms 1 gives role 7 and 7
    // gives role 9, a single role in each case, while the value 2 of user 11 gives none. User 12
    // is deleted and user 15 has no rights, so neither appears.
    QCOMPARE(file().rows("SELECT user_id, role_id FROM user_roles ORDER BY rowid"),
             QStringList({"10|3", "10|5", "10|8", "10|1", "11|2", "13|3", "13|4", "13|5", "13|6", "13|9",
                          "13|2", "14|7"}));
}

void TestStorageSchemaPatches::userRolesStopAtFailedInsert()
{
    // A role 5 already there: the insert of the fifth role fails, and so does the patch.
    QVERIFY(file().execAll({
        "CREATE TABLE roles (id  INTEGER PRIMARY KEY AUTOINCREMENT,name VARCHAR(255),mask VARCHAR(255))",
        "INSERT INTO roles VALUES (5, 'taken', '')",
        "CREATE TABLE user_roles (user_id INTEGER,role_id INTEGER,PRIMARY KEY(user_id, role_id))",
        "CREATE TABLE users (id INTEGER(8) PRIMARY KEY NOT NULL, is_deleted INTEGER(1), permission INTEGER(8),"
        "always_perms INTEGER(8), is_admin INTEGER(1), is_group_admin INTEGER(1))",
        "INSERT INTO users VALUES (10, 0, 1, 0, 0, 0)",
    }));
    QVERIFY(!UserRolesCreator().apply(file().db()));
    // Roles 1 to 4 remain after the failure, so apply() reports the error without taking back its
    // earlier inserts.
    QCOMPARE(file().rows("SELECT id FROM roles ORDER BY id"), QStringList({"1", "2", "3", "4", "5"}));
    // User 10 has permission 1 and would get a role if the patch went on. Zero rows show that it
    // stopped before the users.
    QCOMPARE(file().value("SELECT count(*) FROM user_roles").toInt(), 0);
}

// The old key (id_in, id_out) allows a pair once in the whole table. The rebuild has to keep the
// rows and let id_schema tell equal pairs apart.
void TestStorageSchemaPatches::statusRelationsRebuild()
{
    QVERIFY(file().execAll({"CREATE TABLE status_relations (id_in INTEGER(2),id_out INTEGER(2),flags INTEGER DEFAULT 0,"
                            "id_schema INTEGER DEFAULT 0,PRIMARY KEY (id_in, id_out))",
                            "INSERT INTO status_relations VALUES (1, 2, 0, 0)",
                            "INSERT INTO status_relations VALUES (3, 4, 1, 0)"}));
    QVERIFY(StatusRelationsPrimaryKeyChanger().apply(file().db()));
    QCOMPARE(file().rows("SELECT * FROM status_relations ORDER BY id_in"), QStringList({"1|2|0|0", "3|4|1|0"}));
    // The same move may now exist in another schema.
    QVERIFY(file().exec("INSERT INTO status_relations VALUES (1, 2, 0, 1)"));
    // The table had no index of its own before, so this one is added by the patch and not carried
    // over.
    QCOMPARE(file().indexes(), QStringList({"relations_idx ON status_relations(id_schema)"}));
    QVERIFY(!file().hasTable("status_relations_old"));
}

// The patch puts one new root of type 2 above the tree and gives it a schema. The new id is the
// highest user id plus one, or 1 in an empty table, and rows whose parent was -1 now point to it.
void TestStorageSchemaPatches::superGroup_data()
{
    QTest::addColumn<QStringList>("fixture");
    QTest::addColumn<QStringList>("users");
    QTest::addColumn<QStringList>("schemas");

    const QStringList tables = {
        "CREATE TABLE users (id INTEGER(8) PRIMARY KEY NOT NULL,parent_id INTEGER(8),type INTEGER(8),"
        "login VARCHAR(255),root VARCHAR(255))",
        "CREATE TABLE schema (id INTEGER PRIMARY KEY NOT NULL,id_company INTEGER,name VARCHAR(255),"
        "use_general INTEGER(1) DEFAULT 1,is_active INTEGER(1) DEFAULT 1)",
        "INSERT INTO schema (id, id_company, name) VALUES(0, 0,'Общая схема')",
    };
    QTest::newRow("empty tree") << tables << QStringList({"1|-1|2|Наша организация"})
                                << QStringList({"0|0|Общая схема", "1|1|Наша организация"});
    // Highest id 7 makes the new group 8. Users 1 and 7 were at the top and move below it, while
    // user 2 keeps its parent 1. The schema takes id 1, not 8; the group's id goes into
    // id_company.
    QTest::newRow("existing tree")
        << tables + QStringList({"INSERT INTO users VALUES (1, -1, 1, 'group', NULL)",
                                 "INSERT INTO users VALUES (2, 1, 0, 'user', NULL)",
                                 "INSERT INTO users VALUES (7, -1, 0, 'top user', NULL)"})
        << QStringList({"1|8|1|group", "2|1|0|user", "7|8|0|top user", "8|-1|2|Наша организация"})
        << QStringList({"0|0|Общая схема", "1|8|Наша организация"});
    // The existing schema 1 is neither overwritten nor moved to another id, and no schema is added
    // for group 4. The patch still has to report success.
    QTest::newRow("schema 1 already taken")
        << tables + QStringList({"INSERT INTO users VALUES (3, -1, 0, 'user', NULL)",
                                 "INSERT INTO schema (id, id_company, name) VALUES (1, 3, 'своя')"})
        << QStringList({"3|4|0|user", "4|-1|2|Наша организация"})
        << QStringList({"0|0|Общая схема", "1|3|своя"});
}

void TestStorageSchemaPatches::superGroup()
{
    QFETCH(QStringList, fixture);
    QFETCH(QStringList, users);
    QFETCH(QStringList, schemas);
    QVERIFY(file().execAll(fixture));
    QVERIFY(SuperGroupCreator().apply(file().db()));
    QCOMPARE(file().rows("SELECT id, parent_id, type, login FROM users ORDER BY id"), users);
    QCOMPARE(file().rows("SELECT id, id_company, name FROM schema ORDER BY id"), schemas);
}

// Expected domains are listed as id, name, dn, login and Base64 of the password. The login setting
// is split at "/" into dn and login.
void TestStorageSchemaPatches::domainRow_data()
{
    QTest::addColumn<bool>("useDomainAuth");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QStringList>("domains");
    QTest::addColumn<QStringList>("userDomains");

    // With domain authorisation off no domain row is written, even though login and password are
    // set, and the users keep the column default of -1.
    QTest::newRow("off") << false << "DC=corp/reader" << "secret" << QStringList() << QStringList({"-1", "-1"});
    QTest::newRow("on") << true << "DC=corp/reader" << "secret"
                        << QStringList({"1|corp.local|DC=corp|reader|c2VjcmV0"}) << QStringList({"1", "1"});
    // Only exactly two pieces are accepted as dn and login. With three pieces, or one as in the
    // next case, both columns stay empty, yet the row is still created and the users still point
    // to it.
    QTest::newRow("login of three pieces") << true << "a/b/c" << "secret"
                                           << QStringList({"1|corp.local|||c2VjcmV0"}) << QStringList({"1", "1"});
    QTest::newRow("login without dn") << true << "reader" << "pw"
                                      << QStringList({"1|corp.local|||cHc="}) << QStringList({"1", "1"});
    // Base64 of the password's own UTF-8 bytes, not of a second encoding.
    QTest::newRow("non-Latin password") << true << "DC=corp/reader" << "пароль"
                                        << QStringList({"1|corp.local|DC=corp|reader|0L/QsNGA0L7Qu9GM"})
                                        << QStringList({"1", "1"});
}

void TestStorageSchemaPatches::domainRow()
{
    QFETCH(bool, useDomainAuth);
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(QStringList, domains);
    QFETCH(QStringList, userDomains);

    // The patch takes its input from the server settings, not from a table, so they must be in
    // place before apply() runs.
    QVERIFY(ServerSettings::setUseDomainAuth(useDomainAuth));
    QVERIFY(ServerSettings::setDomainName("corp.local"));
    QVERIFY(ServerSettings::setDomainLogin(login));
    QVERIFY(ServerSettings::setDomainPassword(password));
    QVERIFY(file().execAll({"CREATE TABLE domains (id INTEGER PRIMARY KEY AUTOINCREMENT,name VARCHAR(255),"
                            "dn VARCHAR(255),login VARCHAR(255),password VARCHAR(255))",
                            "CREATE TABLE users (id INTEGER(8) PRIMARY KEY NOT NULL, domain_id INTEGER(8) DEFAULT -1)",
                            "INSERT INTO users (id) VALUES (1)", "INSERT INTO users (id) VALUES (2)"}));
    QVERIFY(UpdateUsersDomainId().apply(file().db()));
    // The cast makes the comparison independent of whether the password was stored as text or as a
    // blob.
    QCOMPARE(file().rows("SELECT id, name, dn, login, CAST(password AS TEXT) FROM domains"), domains);
    QCOMPARE(file().rows("SELECT domain_id FROM users ORDER BY id"), userDomains);
}

// Replaces the three-column key by a numbered id and adds five columns, which for old rows hold -1
// and four empty texts.
void TestStorageSchemaPatches::journalRebuild()
{
    QVERIFY(file().execAll({"CREATE TABLE access_history (user_id INTEGER(8) NOT NULL,action INTEGER(8) NOT NULL,"
                            "date VARCHAR(255) NOT NULL,client_type INTEGER(1),params VARCHAR(255),"
                            "PRIMARY KEY(user_id,action,date))",
                            "INSERT INTO access_history VALUES (9, 4, '20240102000000', 1, 'x##y')",
                            "INSERT INTO access_history VALUES (2, 7, '20240101000000', 2, NULL)",
                            "INSERT INTO access_history VALUES (5, 1, '20240103000000', 1, '')"}));
    QVERIFY(AccessHistoryPrimaryKeyChanger().apply(file().db()));
    // The ids follow the order in which the rows were inserted, not date or user: the row of user
    // 9 comes first although its date is later than that of user 2. NULL and empty params must
    // also stay different through the copy.
    QCOMPARE(file().rows("SELECT * FROM access_history ORDER BY id"),
             QStringList({"1|9|4|20240102000000|1|x##y|-1||||", "2|2|7|20240101000000|2|NULL|-1||||",
                          "3|5|1|20240103000000|1||-1||||"}));
    QVERIFY(!file().hasTable("access_history_old"));
    QCOMPARE(file().indexes(), QStringList());
    // New journal rows continue the numbering.
    QVERIFY(file().exec("INSERT INTO access_history (user_id, action, date) VALUES (1, 1, '20240104000000')"));
    // The insert names no id, so the table has to supply one itself: three rows were copied, and
    // the next number is 4.
    QCOMPARE(file().value("SELECT max(id) FROM access_history").toInt(), 4);
}

// Only accounts of type 0 that aren't deleted get a lower-case login; the deleted user 2 and the
// type 1 row keep NULL. The apostrophe in "o'Brien" would break an UPDATE that pasted the login
// between quotes.
void TestStorageSchemaPatches::lowerLogins()
{
    QVERIFY(file().execAll({"CREATE TABLE users (id INTEGER(8) PRIMARY KEY NOT NULL, type INTEGER(8), login VARCHAR(255),"
                            "is_deleted INTEGER(1), login_lower VARCHAR(255))",
                            "INSERT INTO users (id, type, login, is_deleted) VALUES (1, 0, 'ИВАН.Petrov', 0)",
                            "INSERT INTO users (id, type, login, is_deleted) VALUES (2, 0, 'Gone', 1)",
                            "INSERT INTO users (id, type, login, is_deleted) VALUES (3, 1, 'Group', 0)",
                            "INSERT INTO users (id, type, login, is_deleted) VALUES (4, 0, 'o''Brien', 0)"}));
    QVERIFY(UserLowerLoginsCreator().apply(file().db()));
    QCOMPARE(file().rows("SELECT id, login_lower FROM users ORDER BY id"),
             QStringList({"1|иван.petrov", "2|NULL", "3|NULL", "4|o'brien"}));
}

// The indicators are eleven values joined by "##": the document's sum followed by ten zeros. They
// are filled only where they are NULL or empty and the sum is neither missing nor zero.
void TestStorageSchemaPatches::smetaIndicators_data()
{
    QTest::addColumn<QString>("insertValues"); // sum, smeta_indicators as SQL
    QTest::addColumn<QString>("indicators");

    const QString zeros = QStringLiteral("##0.00").repeated(10);
    // The sum is copied as text: "1234.5" isn't padded to two decimals as the zeros after it are.
    QTest::newRow("sum") << "'1234.5', NULL" << "1234.5" + zeros;
    QTest::newRow("sum, empty indicators") << "'12', ''" << "12" + zeros;
    QTest::newRow("empty sum") << "'', NULL" << "NULL";
    QTest::newRow("zero") << "'0', NULL" << "NULL";
    QTest::newRow("zero with point") << "'0.00', NULL" << "NULL";
    // Zero is recognised with a decimal comma as well, so this sum counts as zero and not as an
    // unreadable text worth copying.
    QTest::newRow("zero with comma") << "'0,00', NULL" << "NULL";
    QTest::newRow("no sum") << "NULL, NULL" << "NULL";
    QTest::newRow("indicators already set") << "'5', '5##1.00'" << "5##1.00";
}

void TestStorageSchemaPatches::smetaIndicators()
{
    QFETCH(QString, insertValues);
    QFETCH(QString, indicators);
    QVERIFY(file().execAll({"CREATE TABLE documents (id INTEGER PRIMARY KEY, sum VARCHAR(255), "
                            "smeta_indicators VARCHAR(255))",
                            QStringLiteral("INSERT INTO documents VALUES (7, %1)").arg(insertValues)}));
    QVERIFY(UpdateSmetaIndicators().apply(file().db()));
    QCOMPARE(file().rows("SELECT smeta_indicators FROM documents"), QStringList({indicators}));
}

// Renumbers attribute ids in the params of history rows of type 8. The ids stand at every third
// piece, counted from the first, and the outcome also depends on the type of the document the row
// belongs to.
void TestStorageSchemaPatches::attrsInHistory()
{
    QVERIFY(file().execAll({
        "CREATE TABLE documents (id INTEGER PRIMARY KEY, type INTEGER(8))",
        "INSERT INTO documents VALUES (1, 1)",
        "INSERT INTO documents VALUES (5, 5)",
        "INSERT INTO documents VALUES (30, 30)",
        "CREATE TABLE doc_history (doc_id INTEGER(8) NOT NULL,user_id INTEGER(8) NOT NULL,date VARCHAR(255) NOT NULL,"
        "type INTEGER(2) NOT NULL,params VARCHAR(255),PRIMARY KEY(doc_id,user_id,date))",
        "INSERT INTO doc_history VALUES (1, 2, '20240101000000', 8, '11##a##b##5##c##d##12')",
        "INSERT INTO doc_history VALUES (1, 2, '20240102000000', 8, '10##x')",
        "INSERT INTO doc_history VALUES (1, 2, '20240103000000', 8, 'abc##11##11')",
        "INSERT INTO doc_history VALUES (1, 2, '20240104000000', 8, NULL)",
        "INSERT INTO doc_history VALUES (1, 2, '20240105000000', 3, '11##z')",
        // A key whose date is no plain number still addresses its own row only.
        "INSERT INTO doc_history VALUES (1, 3, '2024''01 OR 1=1', 8, '20##y')",
        "INSERT INTO doc_history VALUES (5, 2, '20240101000000', 8, '11##q')",
        "INSERT INTO doc_history VALUES (30, 2, '20240101000000', 8, '11##q')",
        "INSERT INTO doc_history VALUES (30, 2, '20240102000000', 1, 'kept')",
    }));
    QVERIFY(UpdateUserAttrsInHistory().apply(file().db()));
    // For document 1, ids above 10 move up by 990: 11 becomes 1001, 12 becomes 1002 and 20 becomes
    // 1010, while 5 and 10 stay. In "abc##11##11" both 11s stand at value positions, so they are
    // kept. Rows of another history type and NULL params stay as they are, and so does the row of
    // document 5. Document 30 loses its type 8 row but keeps the one of type 1.
    QCOMPARE(file().rows("SELECT doc_id, user_id, date, type, params FROM doc_history ORDER BY doc_id, user_id, date"),
             QStringList({"1|2|20240101000000|8|1001##a##b##5##c##d##1002",
                          "1|2|20240102000000|8|10##x",
                          "1|2|20240103000000|8|abc##11##11",
                          "1|2|20240104000000|8|NULL",
                          "1|2|20240105000000|3|11##z",
                          "1|3|2024'01 OR 1=1|8|1010##y",
                          "5|2|20240101000000|8|11##q",
                          "30|2|20240102000000|1|kept"}));
}

// Every row stays, in its order; afterwards one user's entries on one
// document within the same second are all stored.
void TestStorageSchemaPatches::historyKeyRemoved()
{
    QVERIFY(file().execAll({
        "CREATE TABLE doc_history (doc_id INTEGER(8) NOT NULL,user_id INTEGER(8) NOT NULL,date VARCHAR(255) NOT NULL,"
        "type INTEGER(2) NOT NULL,params VARCHAR(255),PRIMARY KEY(doc_id,user_id,date))",
        "INSERT INTO doc_history VALUES (7, 2, '20240102000000', 8, '0##a##b')",
        "INSERT INTO doc_history VALUES (7, 2, '20240101000000', 3, NULL)",
        "INSERT INTO doc_history VALUES (9, 2, '20240101000000', 1, '1')",
    }));
    QVERIFY(DocHistoryKeyRemover().apply(file().db()));
    // The rows are given in an order that differs from the old key's, 2 January before 1 January,
    // so sorting by rowid shows that the copy followed the original order and not the key.
    QCOMPARE(file().rows("SELECT doc_id, user_id, date, type, params FROM doc_history ORDER BY rowid"),
             QStringList({"7|2|20240102000000|8|0##a##b", "7|2|20240101000000|3|NULL", "9|2|20240101000000|1|1"}));
    QVERIFY(!file().hasTable("doc_history_old"));
    // Without the key, its automatic index that began with doc_id is gone too, so lookups by
    // document need this separate index.
    QCOMPARE(file().indexes(), QStringList({"doc_history_doc_idx ON doc_history(doc_id)"}));
    // The two inserts are identical to each other and share document, user and date with a copied
    // row. The old key would have refused both; with the copied row they make the three counted
    // below.
    QVERIFY(file().execAll({"INSERT INTO doc_history VALUES (7, 2, '20240102000000', 8, '1##c##d')",
                            "INSERT INTO doc_history VALUES (7, 2, '20240102000000', 8, '1##c##d')"}));
    QCOMPARE(file().value("SELECT count(*) FROM doc_history WHERE doc_id = 7 AND date = '20240102000000'").toInt(), 3);
}

// Supplies a main() with a QCoreApplication, so the tests run without a display. The .moc include
// below it is needed because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestStorageSchemaPatches)
#include "tst_storageschemapatches.moc"
