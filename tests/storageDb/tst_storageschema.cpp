/*
 * Checks the SQLite storage file that StorageDbUpdater creates or upgrades: either way the result
 * must match one expected schema, that of version 63. Checks that only read share a single new
 * file built in initTestCase, while the others work on a file in a directory renewed for each run.
 * The upgrade tests build an old file from SQL text, run updateDatabase, close the connection and
 * open the file again to compare what was really stored. Its return value is the version found
 * before the upgrade, so success and failure are told apart by _info and the table contents.
 */
#include <QFile>
#include <QtTest>

#include <memory>

#include "databaseApi/api/storageDb/storagedbupdater.h"
#include "serversettings.h"
#include "storageschematestdb.h"
#include "testfiles.h"
#include "testprogramdir.h"

namespace {

// One table of the expected schema. The columns text is split at every comma before it is
// compared, so no type or default in it may contain a comma itself.
struct ExpectedTable
{
    const char* name;
    // The n in PKn is the column's place in the primary key, not in the table: user_activity lists
    // folder_id as PK4 before status_id as PK3, because its key runs id, version_num, status_id,
    // folder_id, checker_id.
    const char* columns; // "name TYPE[ NOT NULL][ DEFAULT x][ PKn]", joined by ","
};

// The storage schema of version 63 as SQLite reports it (PRAGMA table_info),
// column by column in table order.
const QList<ExpectedTable>& expectedTables()
{
    // Built on the first call and kept until the program ends, so callers can loop over the
    // returned reference. The order of the tables is free, as their names are sorted before use;
    // the order of columns within a table is not.
    static const QList<ExpectedTable> tables = {
        {"_info",
              "version INTEGER(8)"},
        {"admins",
              "id INTEGER(8) NOT NULL PK1,login VARCHAR(255),password VARCHAR(255)"},
        {"users",
              "id INTEGER(8) NOT NULL PK1,parent_id INTEGER(8),type INTEGER(8),login VARCHAR(255),"
              "password VARCHAR(255),fio VARCHAR(255),profession VARCHAR(255),division VARCHAR(255),"
              "desc VARCHAR(255),base_ids VARCHAR(255),mask INTEGER(8),is_admin INTEGER(1),"
              "is_deleted INTEGER(1),last_notificate VARCHAR(255),last_notificate_mail VARCHAR(255),"
              "email VARCHAR(255),is_group_admin INTEGER(1) DEFAULT 0,"
              "always_perms INTEGER(8) DEFAULT 0,permission INTEGER(8),is_disabled INTEGER(1),"
              "root VARCHAR(255),domain_id INTEGER(8) DEFAULT -1,date_create VARCHAR(255),"
              "date_disabled VARCHAR(255),disabled_message VARCHAR(255),login_lower VARCHAR(255),"
              "save_with_exit INTEGER(1)"},
        {"documents",
              "id INTEGER PK1,parent_id INTEGER(8),type INTEGER(8),name VARCHAR(255),"
              "extension VARCHAR(255),owner INTEGER(8),date VARCHAR(255),desc VARCHAR(255),"
              "access VARCHAR(255),password VARCHAR(255),parent_perm INTEGER(1),status INTEGER(2),"
              "status_date VARCHAR(255),checker_id INTERGER(8),"
              "status_date_finish VARCHAR(255) DEFAULT '',responsible_id INTEGER(8) DEFAULT 0,"
              "status_comment VARCHAR(255) DEFAULT '',name_lower VARCHAR(255),code VARCHAR(255),"
              "sum VARCHAR(255),date_changed VARCHAR(255),rows INTEGER,id_vid INTEGER(8) DEFAULT 0,"
              "smeta_indicators VARCHAR(255),info_widgets_state VARCHAR(255),"
              "cumul_statement_id INTEGER,cumul_statement_connect_doc_id INTEGER,"
              "cumul_statement_connect_vers INTEGER(8)"},
        {"doc_versions",
              "doc_id INTEGER(8) PK1,version INTEGER(8) PK2,author INTEGER(8),date VARCHAR(255),"
              "comment VARCHAR(255),type INTEGER,extension VARCHAR(255),sum VARCHAR(255),rows INTEGER,"
              "num_invest VARCHAR(255),grounding VARCHAR(255),name_estimate VARCHAR(255),"
              "num_estimate VARCHAR(255),parent_vers VARCHAR(255)"},
        {"doc_permissions",
              "doc_id INTEGER(8) PK1,user_id INTEGER(8) PK2,perm_mask INTEGER(8)"},
        {"doc_history",
              "doc_id INTEGER(8) NOT NULL,user_id INTEGER(8) NOT NULL,"
              "date VARCHAR(255) NOT NULL,type INTEGER(2) NOT NULL,params VARCHAR(255)"},
        {"subscribe",
              "id_doc INTEGER(8) NOT NULL PK1,id_user INTEGER(8) NOT NULL PK2,"
              "mask_subscribe INTEGER(2) DEFAULT 1,auto_subscribe INTEGER(1) DEFAULT 0,"
              "mask_types_changes INTEGER DEFAULT 32767"},
        {"access_history",
              "id INTEGER PK1,user_id INTEGER(8) NOT NULL,action INTEGER(8) NOT NULL,"
              "date VARCHAR(255) NOT NULL,client_type INTEGER(1),params VARCHAR(255),"
              "event_type INTEGER DEFAULT -1,tag VARCHAR(255) DEFAULT '',"
              "full_name VARCHAR(255) DEFAULT '',ip VARCHAR(255) DEFAULT '',"
              "add_info VARCHAR(255) DEFAULT ''"},
        {"statuses",
              "id INTEGER(8) NOT NULL PK1,name VARCHAR(255),period INTEGER(8),receiver INTEGER(8),"
              "remind_day_count INTEGER(8),is_active INTEGER(1) DEFAULT 1,"
              "abilities INTEGER(8) DEFAULT 0,changer INTEGER(8) DEFAULT 0,ord INTEGER,"
              "group_id INTEGER,type INTEGER(1),id_schema INTEGER DEFAULT 0"},
        {"holidays",
              "excluded_holidays VARCHAR(255),excluded_workdays VARCHAR(255)"},
        {"status_relations",
              "id_in INTEGER(2) PK1,id_out INTEGER(2) PK2,flags INTEGER DEFAULT 0,"
              "id_schema INTEGER DEFAULT 0 PK3"},
        {"doc_attributes",
              "id INTEGER(8) NOT NULL PK1,name VARCHAR(255),desc VARCHAR(255),type INTEGER(8),"
              "params VARCHAR(255),use_in_search INTEGER(8),show_in_columns INTEGER(8),"
              "is_active INTEGER(1),def_val VARCHAR(255),save_last_val INTEGER(8),"
              "doc_types VARCHAR(255)"},
        {"attr_values",
              "id INTEGER(8) NOT NULL PK1,attr_id INTEGER(8),value VARCHAR(255),desc VARCHAR(255)"},
        {"doc_attr_values",
              "doc_id INTEGER(8) PK1,attr_id INTEGER(8) PK2,value VARCHAR(255)"},
        {"doc_links",
              "link_id INTEGER PK1,src_id INTEGER PK2"},
        {"doc_delivery",
              "doc_id INTEGER NOT NULL PK1,emails VARCHAR(255)"},
        {"doc_reconcilement",
              "id INTEGER PK1,doc_id INTEGER,user_id INTEGER(8),result INTEGER,comment VARCHAR(255),"
              "date VARCHAR(8)"},
        {"user_activity",
              "id INTEGER(8) PK1,version_num INTEGER(8) PK2,folder_id INTEGER(8) PK4,"
              "status_id INTEGER(8) PK3,checker_id INTEGER(8) PK5,time_checking INTEGER(8),"
              "time_fun INTEGER(8)"},
        {"vid_smets",
              "id INTEGER PK1,name VARCHAR(255),duration INTEGER(8),is_deleted INTEGER(8),"
              "ord INTEGER(8)"},
        {"doc_dvk_checking",
              "doc_id INTEGER,id_from INTEGER,id_to INTEGER,checking_on INTEGER(1)"},
        {"doc_messages",
              "id INTEGER PK1,doc_id INTEGER,date VARCHAR(255) NOT NULL,id_from INTEGER NOT NULL,"
              "id_to INTEGER NOT NULL,message TEXT"},
        {"doc_message_files",
              "message_id INTEGER PK1,file_id INTEGER PK2"},
        {"roles",
              "id INTEGER PK1,name VARCHAR(255),mask VARCHAR(255)"},
        {"user_roles",
              "user_id INTEGER PK1,role_id INTEGER PK2"},
        {"schema",
              "id INTEGER NOT NULL PK1,id_company INTEGER,name VARCHAR(255),"
              "use_general INTEGER(1) DEFAULT 1,is_active INTEGER(1) DEFAULT 1"},
        {"domains",
              "id INTEGER PK1,name VARCHAR(255),dn VARCHAR(255),login VARCHAR(255),"
              "password VARCHAR(255)"},
        {"user_smets",
              "user_id INTEGER(8),loc_id INTEGER(8),parent_id INTEGER(8),number VARCHAR(255),"
              "name VARCHAR(255),date VARCHAR(255),summ REAL DEFAULT 0,type INTEGER,sort INTEGER"},
        {"agreements",
              "id INTEGER PK1,parent_id INTEGER,type INTEGER(8),res_agree INTEGER(8),name VARCHAR(255),"
              "date_result VARCHAR(255),comments VARCHAR(255),ecp VARCHAR(255),stage INTEGER(8),"
              "file_id VARCHAR(255),num_in_stage INTEGER(8),user_id INTEGER,version INTEGER(8),"
              "user_id_set_ecp INTEGER"},
        {"doc_agreements",
              "id INTEGER PK1,parent_doc_id INTEGER,employee_id INTEGER,filename VARCHAR(255),"
              "doc_id INTEGER"},
        {"templates_tree_agreement",
              "id INTEGER PK1,parent_folder_id INTEGER,cur_folder_id INTEGER,owner_id INTEGER,"
              "type INTEGER(8),name VARCHAR(255),type_owner INTEGER(8)"},
        {"templates_agreement",
              "id INTEGER PK1,parent_id INTEGER,type INTEGER(8),name VARCHAR(255),user_id INTEGER"},
        {"doc_agree_check",
              "doc_id INTEGER,user_id INTEGER,stage INTEGER(8),user_start_agree_id INTEGER"},
        {"buildings_data",
              "doc_id INTEGER,region VARCHAR(255),adress VARCHAR(255),is_active INTEGER(1),"
              "cur_stage VARCHAR(255),year_start VARCHAR(255),year_finish VARCHAR(255),"
              "investor VARCHAR(255),customer VARCHAR(255),our_org VARCHAR(255),"
              "technadzor VARCHAR(255),contractors TEXT,designers TEXT,build_state VARCHAR(255)"},
        {"plans_data",
              "doc_id INTEGER,plan_id INTEGER DEFAULT 1,fact_id INTEGER DEFAULT 1,header VARCHAR(255),"
              "object VARCHAR(255),region VARCHAR(255),adress VARCHAR(255),cur_stage VARCHAR(255),"
              "start_date_plan VARCHAR(255),start_date_fact VARCHAR(255),finish_date_plan VARCHAR(255),"
              "finish_date_fact VARCHAR(255),end_date VARCHAR(255),prognos_date VARCHAR(255),"
              "cost_dog VARCHAR(255),cost_plan VARCHAR(255),completed VARCHAR(255),"
              "rent_dog_fact VARCHAR(255),rent_plan_fact VARCHAR(255),percent_plan VARCHAR(255),"
              "percent_fact VARCHAR(255),contractors VARCHAR(255),plan_state VARCHAR(255)"},
        {"saved_filters",
              "id INTEGER,name VARCHAR(255),items TEXT"},
        {"doc_acts_info",
              "id INTEGER PK1,doc_id INTEGER,act_no INTEGER(8),date_create VARCHAR(255),"
              "period_begin VARCHAR(255),period_end VARCHAR(255),sum REAL DEFAULT 0,"
              "smet_name VARCHAR(255),smet_id INTEGER"},
        {"cumulative_statements",
              "id INTEGER PK1,doc_id INTEGER,smet_id INTEGER,version INTEGER(8),type INTEGER(8),"
              "project_item_id INTEGER,project_item_vers INTEGER(8),type_version INTEGER(8),"
              "col_number_main INTEGER(8),col_number_secondary INTEGER(8),name_invest VARCHAR(255),"
              "name_works VARCHAR(255),num_task VARCHAR(255),date_assignment VARCHAR(255),"
              "obosn VARCHAR(255),prj_est_number VARCHAR(255),prj_est_cost VARCHAR(255),"
              "prj_num_points INTEGER(8),prj_date_issue VARCHAR(255),date_get_paper VARCHAR(255),"
              "date_get_electr VARCHAR(255),conclusion VARCHAR(255),state_num_date VARCHAR(255),"
              "state_date_get VARCHAR(255),norm_est_number VARCHAR(255),norm_number_points INTEGER(8),"
              "norm_est_cost VARCHAR(255),norm_mat_cost VARCHAR(255),norm_date_issue VARCHAR(255),"
              "contr_est_number VARCHAR(255),contr_contract_number INTEGER(8),"
              "contr_est_cost VARCHAR(255),contr_date_ref_agree VARCHAR(255),"
              "contr_date_agree VARCHAR(255),contr_date_issue VARCHAR(255),"
              "contr_tender_coeff VARCHAR(255),executor VARCHAR(255),manager VARCHAR(255),"
              "contractor VARCHAR(255),designer VARCHAR(255),design_organize VARCHAR(255),"
              "constructor VARCHAR(255),remarks VARCHAR(255),is_show INTEGER"},
        {"known_desks",
              "account VARCHAR(255) NOT NULL PK1,peer VARCHAR(255) NOT NULL PK2,"
              "last_login VARCHAR(255) NOT NULL"},
    };
    return tables;
}

const QStringList kExpectedIndexes = {
    "checker_idx ON documents(checker_id)",   "code_idx ON documents(code)",
    "docId_idx ON doc_messages(doc_id)",      "doc_history_doc_idx ON doc_history(doc_id)",
    "folder_idx ON user_activity(folder_id)",
    "login_idx ON users(login)",              "login_lower_idx ON users(login_lower)",
    "parent_idx ON documents(parent_id)",
    "relations_idx ON status_relations(id_schema)", "status_idx ON documents(status)",
};

// Sorted to be compared with the list from StorageSchemaTestDb::tables(); _info comes first
// because the underscore precedes lower-case letters. SQLite's own sqlite_sequence, which
// AUTOINCREMENT brings along, is not in the list, so tables() has to leave it out for the
// comparison to hold.
QStringList expectedTableNames()
{
    QStringList names;
    for (const ExpectedTable& table : expectedTables())
        names << QString::fromLatin1(table.name);
    names.sort();
    return names;
}

// A 64-character rights mask with "1" at the given positions.
QString rightsMask(const QList<int>& positions)
{
    // Position 0 is the leftmost character: rightsMask({1}) gives "01" followed by 62 zeros.
    // Positions must lie between 0 and 63; their order does not matter.
    QString mask(64, QLatin1Char('0'));
    for (int position : positions)
        mask[position] = QLatin1Char('1');
    return mask;
}

// A storage file as an older program left it at version 4, with a little data
// that later packets must carry over or convert.
const QStringList kVersion4File = {
    "CREATE TABLE _info (version INTEGER(8))",
    "INSERT INTO _info VALUES (4)",
    "CREATE TABLE admins (id INTEGER(8) PRIMARY KEY NOT NULL,login VARCHAR(255),password VARCHAR(255))",
    "CREATE TABLE users (id INTEGER(8) PRIMARY KEY NOT NULL,parent_id INTEGER(8),type INTEGER(8),"
    "login VARCHAR(255),password VARCHAR(255),fio VARCHAR(255),profession VARCHAR(255),"
    "division VARCHAR(255),desc VARCHAR(255),base_ids VARCHAR(255),mask INTEGER(8),is_admin INTEGER(1),"
    "is_deleted INTEGER(1),last_notificate VARCHAR(255),last_notificate_mail VARCHAR(255),"
    "email VARCHAR(255),is_group_admin INTEGER(1) DEFAULT 0)",
    "CREATE TABLE documents (id INTEGER PRIMARY KEY AUTOINCREMENT,parent_id INTEGER(8),type INTEGER(8),"
    "name VARCHAR(255),extension VARCHAR(255),owner INTEGER(8),date VARCHAR(255),desc VARCHAR(255),"
    "access VARCHAR(255),password VARCHAR(255),parent_perm INTEGER(1),status INTEGER(2),"
    "status_date VARCHAR(255),checker_id INTERGER(8),status_date_finish VARCHAR(255) DEFAULT '',"
    "responsible_id INTEGER(8) DEFAULT 0,status_comment VARCHAR(255) DEFAULT '',name_lower VARCHAR(255))",
    "CREATE TABLE doc_versions (doc_id INTEGER(8),version INTEGER(8),author INTEGER(8),date VARCHAR(255),"
    "comment VARCHAR(255),PRIMARY KEY(doc_id,version))",
    "CREATE TABLE doc_permissions (doc_id INTEGER(8),user_id INTEGER(8),perm_mask INTEGER(8),"
    "PRIMARY KEY(doc_id,user_id))",
    "CREATE TABLE doc_history (doc_id INTEGER(8) NOT NULL,user_id INTEGER(8) NOT NULL,"
    "date VARCHAR(255) NOT NULL,type INTEGER(2) NOT NULL,params VARCHAR(255),PRIMARY KEY(doc_id,user_id,date))",
    "CREATE TABLE subscribe (id_doc INTEGER(8) NOT NULL,id_user INTEGER(8) NOT NULL,"
    "mask_subscribe INTEGER(2) DEFAULT 1,PRIMARY KEY(id_doc, id_user))",
    "CREATE TABLE access_history (user_id INTEGER(8) NOT NULL,action INTEGER(8) NOT NULL,"
    "date VARCHAR(255) NOT NULL,PRIMARY KEY(user_id,action,date))",
    "CREATE TABLE statuses (id INTEGER(8) PRIMARY KEY NOT NULL,name VARCHAR(255),period INTEGER(8),"
    "receiver INTEGER(8),remind_day_count INTEGER(8),is_active INTEGER(1) DEFAULT 1)",
    "CREATE INDEX login_idx ON users(login)",
    "CREATE INDEX parent_idx ON documents(parent_id)",
    "CREATE INDEX checker_idx ON documents(checker_id)",
    "CREATE INDEX status_idx ON documents(status)",
    "INSERT INTO doc_permissions VALUES (-1,0,7)",
    "INSERT INTO doc_permissions VALUES (-1,-1,7)",
    // A group and a user at the top, a user in the group, a deleted user.
    "INSERT INTO users (id, parent_id, type, login, mask, is_admin, is_deleted, is_group_admin) "
    "VALUES (1, -1, 1, 'Отдел', 0, 0, 0, 0)",
    "INSERT INTO users (id, parent_id, type, login, mask, is_admin, is_deleted, is_group_admin) "
    "VALUES (2, 1, 0, 'Ivan.Petrov', 1023, 1, 0, 0)",
    "INSERT INTO users (id, parent_id, type, login, mask, is_admin, is_deleted, is_group_admin) "
    "VALUES (3, -1, 0, 'ОЛЬГА', 256, 0, 0, 1)",
    "INSERT INTO users (id, parent_id, type, login, mask, is_admin, is_deleted, is_group_admin) "
    "VALUES (4, 1, 0, 'Gone', 0, 1, 1, 0)",
    "INSERT INTO documents (id, parent_id, type, name, extension, owner, date, status, checker_id, name_lower) "
    "VALUES (1, -1, 0, 'Папка', '', 2, '20240101100000', 0, 0, 'папка')",
    // Under check since Friday 5 January 2024, in status 2 once that exists.
    "INSERT INTO documents (id, parent_id, type, name, extension, owner, date, status, status_date, "
    "checker_id, name_lower) VALUES (2, 1, 1, 'Смета.XLS', 'xls', 2, '20240102100000', 2, '20240105', 3, "
    "'смета.xls')",
    "INSERT INTO doc_versions VALUES (2, 1, 2, '20240102100000', 'first')",
    "INSERT INTO doc_history VALUES (2, 2, '20240103120000', 1, 'created')",
    "INSERT INTO doc_history VALUES (2, 2, '20240104120000', 2, 'read')",
    "INSERT INTO doc_history VALUES (2, 0, '20240105000000', 1, 'by nobody')",
    "INSERT INTO doc_history VALUES (2, 2, '20240106000000', 8, NULL)",
    "INSERT INTO doc_history VALUES (2, 3, '20240107000000', 8, '11##a##b##5##c##d')",
    "INSERT INTO subscribe (id_doc, id_user) VALUES (2, 2)",
    "INSERT INTO access_history VALUES (3, 2, '20240101091000')",
    "INSERT INTO access_history VALUES (2, 1, '20240101090000')",
};

} // namespace

// Qt Test calls initTestCase once, and init and cleanup around each test function and each of its
// data rows. The shared file in m_newFileDir must therefore stay unchanged by the tests, while
// anything written under m_dir is gone before the next row.
class TestStorageSchema : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void newFileHasEveryTableAndIndex();
    void newFileColumns_data();
    void newFileColumns();
    void newFileSeedRows();
    void newFileRoles_data();
    void newFileRoles();
    void newFileDomainRow_data();
    void newFileDomainRow();

    void upgradeFromVersion4();
    void upgradeFromVersion24();
    void fileLeftUntouched_data();
    void fileLeftUntouched();

    void failedPacketIsRolledBackWhole();
    void failedCopyKeepsOldTable_data();
    void failedCopyKeepsOldTable();

private:
    // Usable only between init and cleanup, as m_dir is null at other times; initTestCase
    // therefore works with newFilePath().
    QString dbPath() const { return m_dir->filePath(QStringLiteral("storage_db")); }
    QString newFilePath() const { return m_newFileDir.filePath(QStringLiteral("storage_db")); }
    // A failing QVERIFY or QCOMPARE in this helper, or in verifySchemaOf63, marks the test as
    // failed but returns only from the helper. The calling test function goes on with its next
    // line.
    void createNewFile();
    static void verifySchemaOf63(const StorageSchemaTestDb& file);

    // One new file made with the default settings, read by the checks that
    // do not change it.
    QTemporaryDir m_newFileDir;
    std::unique_ptr<TestProgramDir> m_dir;
};

void TestStorageSchema::initTestCase()
{
    QVERIFY(m_newFileDir.isValid());
    // Declared before the connection, so it is in place while the file is created and is destroyed
    // only after the connection has gone.
    TestProgramDir settings;
    StorageSchemaTestDb file(newFilePath());
    QVERIFY(file.isOpen());
    QCOMPARE(StorageDbUpdater::instance()->createDatabase(file.db()), 1);
}

void TestStorageSchema::init()
{
    // Runs for every data row as well, so each row starts without a storage file at dbPath().
    m_dir = std::make_unique<TestProgramDir>();
}

void TestStorageSchema::cleanup()
{
    m_dir.reset();
}

void TestStorageSchema::createNewFile()
{
    // The connection ends with this function. Callers open the file anew, so they see what was
    // stored and not the state of the connection that created it. With a write-ahead log, SQLite
    // normally moves the logged pages into the main file when the last connection closes.
    StorageSchemaTestDb file(dbPath());
    QVERIFY(file.isOpen());
    QCOMPARE(StorageDbUpdater::instance()->createDatabase(file.db()), 1);
    // Readers of the running service must never wait for its writer.
    QCOMPARE(file.value("PRAGMA journal_mode").toString(), QString("wal"));
}

// Used for a new file and for an upgraded one, which ties the two paths together: a column that a
// packet adds must stand at the same place in the definition for new files. The users table of
// version 4, for example, ends with is_group_admin, and always_perms follows directly after it in
// the expected list.
void TestStorageSchema::verifySchemaOf63(const StorageSchemaTestDb& file)
{
    QCOMPARE(file.value("SELECT version FROM _info").toInt(), 63);
    // The check above reads a single value and would not notice a second row, such as one left by
    // inserting the new version instead of updating the old one.
    QCOMPARE(file.value("SELECT count(*) FROM _info").toInt(), 1);
    QCOMPARE(file.tables(), expectedTableNames());
    QCOMPARE(file.indexes(), kExpectedIndexes);
    for (const ExpectedTable& table : expectedTables()) {
        const QStringList expected = QString::fromLatin1(table.columns).split(QLatin1Char(','));
        // A failed QCOMPARE would show the differing lists but not the table they belong to, so
        // the name is printed first. The QCOMPARE inside then certainly fails and leaves the
        // function at the first table that differs.
        if (file.columns(table.name) != expected) {
            qWarning() << "table" << table.name;
            QCOMPARE(file.columns(table.name), expected);
        }
    }
}

void TestStorageSchema::newFileHasEveryTableAndIndex()
{
    StorageSchemaTestDb file(newFilePath(), false);
    verifySchemaOf63(file);
    // The historical misspelt type survives in the stored creation text.
    QVERIFY(file.value("SELECT sql FROM sqlite_master WHERE name='documents'")
                .toString()
                .contains("checker_id INTERGER(8)"));
    // The comparison of table names already excludes these two, but a failure there returns only
    // from the helper, so they are still checked by name here. An upgrade has to drop
    // doc_templates, as upgradeFromVersion24 shows.
    QVERIFY(!file.hasTable("doc_params"));
    QVERIFY(!file.hasTable("doc_templates"));
}

// Makes one data row per table, named after it. Unlike verifySchemaOf63, which stops at the first
// difference, this reports every table that differs.
void TestStorageSchema::newFileColumns_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QStringList>("columns");
    for (const ExpectedTable& table : expectedTables())
        QTest::newRow(table.name) << QString::fromLatin1(table.name)
                                  << QString::fromLatin1(table.columns).split(QLatin1Char(','));
}

void TestStorageSchema::newFileColumns()
{
    QFETCH(QString, table);
    QFETCH(QStringList, columns);
    StorageSchemaTestDb file(newFilePath(), false);
    QCOMPARE(file.columns(table), columns);
}

void TestStorageSchema::newFileSeedRows()
{
    StorageSchemaTestDb file(newFilePath(), false);
    // rows() returns one string per row with the columns joined by "|". Sorting by user_id puts -1
    // before 0.
    QCOMPARE(file.rows("SELECT doc_id, user_id, perm_mask FROM doc_permissions ORDER BY user_id"),
             QStringList({"-1|-1|7", "-1|0|7"}));
    // The lone "|" stands for one row with two empty strings. A table without rows would give an
    // empty list, and NULL values would appear as the word NULL.
    QCOMPARE(file.rows("SELECT excluded_holidays, excluded_workdays FROM holidays"), QStringList({"|"}));
    QCOMPARE(file.rows("SELECT id, name, period, receiver, remind_day_count, is_active, abilities, changer, "
                       "ord, group_id, type, id_schema FROM statuses ORDER BY id"),
             QStringList({"1| |0|0|0|1|8|0|1|-1|1|0",
                          "2|Необходима проверка|5|2|5|1|0|0|2|-1|1|0",
                          "3|Взят на проверку|5|2|5|1|0|2|3|-1|1|0",
                          "4|Проверка закончена|0|0|0|1|0|2|4|-1|1|0",
                          "5|Переданы замечания|5|1|5|1|0|2|5|-1|1|0",
                          "6|Замечания исправлены. Необходима проверка|5|2|5|1|0|1|6|-1|1|0"}));
    // Sorting by rowid gives the order of insertion, which is why 3 to 5 comes before 3 to 4. Each
    // pair is an allowed id_in and id_out from the statuses above, all within schema 0.
    QCOMPARE(file.rows("SELECT id_in, id_out, flags, id_schema FROM status_relations ORDER BY rowid"),
             QStringList({"1|2|0|0", "2|3|0|0", "3|5|0|0", "3|4|0|0", "5|6|0|0", "6|3|0|0"}));
    // The id_company of schema 1 is the id of the company row in users, checked next. In a new
    // file that is 1; in an upgraded file the company gets whatever id is free, so the two numbers
    // can differ.
    QCOMPARE(file.rows("SELECT id, id_company, name, use_general, is_active FROM schema ORDER BY id"),
             QStringList({"0|0|Общая схема|1|1", "1|1|Наша организация|1|1"}));
    QCOMPARE(file.rows("SELECT id, parent_id, type, login, domain_id FROM users"),
             QStringList({"1|-1|2|Наша организация|-1"}));
    // A new file has no administrator and no role assignments; the company entry is the only row
    // in users.
    QCOMPARE(file.value("SELECT count(*) FROM user_roles").toInt(), 0);
    QCOMPARE(file.value("SELECT count(*) FROM admins").toInt(), 0);
    QCOMPARE(file.value("SELECT count(*) FROM documents").toInt(), 0);
}

void TestStorageSchema::newFileRoles_data()
{
    QTest::addColumn<uint>("checkSettings");
    QTest::addColumn<bool>("selfStartCheck");
    // The rows isolate the bit with value 4: it is absent from 3 (1 + 2), present in 7 (1 + 2 + 4)
    // and alone in 4. The last row shows that the two lower bits have no part in the result.
    QTest::newRow("check bit off (default 3)") << 3u << false;
    QTest::newRow("check bit on") << 7u << true;
    QTest::newRow("only the check bit") << 4u << true;
}

void TestStorageSchema::newFileRoles()
{
    QFETCH(uint, checkSettings);
    QFETCH(bool, selfStartCheck);
    // Has to come before createNewFile, because the role masks are written into the file at
    // creation and are not worked out again when it is read.
    QVERIFY(ServerSettings::setCheckSettings(checkSettings));
    createNewFile();
    StorageSchemaTestDb file(dbPath(), false);

    // Only roles 4 and 5 depend on the setting. With the bit on, role 5 has ones at positions 13,
    // 14 and 16; with it off, at 13 and 16. The other seven masks are the same in all data rows.
    const QList<int> with14 = selfStartCheck ? QList<int>{14} : QList<int>{};
    const QStringList expected = {
        "1|Администратор Хранилища|" + rightsMask({0}),
        "2|Администратор группы|" + rightsMask({1}),
        "3|Инициатор проверки|" + rightsMask({6, 8, 11, 18}),
        "4|Ответственный за проверку|" + rightsMask(QList<int>{9, 12, 17, 22} + with14),
        "5|Участвующий в проверке|" + rightsMask(QList<int>{13, 16} + with14),
        "6|Администратор проверки|" + rightsMask({10, 15, 21, 23}),
        "7|Дополнительно давать права на чтение|" + rightsMask({3}),
        "8|Дополнительно давать права на запись|" + rightsMask({4}),
        "9|Дополнительно давать права на полный доступ|" + rightsMask({5}),
    };
    QCOMPARE(file.rows("SELECT id, name, mask FROM roles ORDER BY id"), expected);
}

void TestStorageSchema::newFileDomainRow_data()
{
    QTest::addColumn<bool>("useDomainAuth");
    QTest::addColumn<QStringList>("domains");
    QTest::addColumn<int>("companyDomain");
    // With the switch off no domain row may appear and the company keeps -1, the column's default.
    // With it on, the single domain gets id 1 and the company refers to it.
    QTest::newRow("domain authentication off") << false << QStringList() << -1;
    QTest::newRow("domain authentication on") << true << QStringList({"1|corp.local|DC=corp|reader|c2VjcmV0"}) << 1;
}

void TestStorageSchema::newFileDomainRow()
{
    QFETCH(bool, useDomainAuth);
    QFETCH(QStringList, domains);
    QFETCH(int, companyDomain);
    QVERIFY(ServerSettings::setUseDomainAuth(useDomainAuth));
    // Name, login and password are set in both data rows, so the switch alone decides whether a
    // domain is stored.
    QVERIFY(ServerSettings::setDomainName("corp.local"));
    // The text is divided at the slash: "DC=corp" is expected in the dn column and "reader" in
    // login.
    QVERIFY(ServerSettings::setDomainLogin("DC=corp/reader"));
    QVERIFY(ServerSettings::setDomainPassword("secret"));
    createNewFile();
    StorageSchemaTestDb file(dbPath(), false);
    // The cast makes the comparison independent of whether the password was stored as text or as a
    // blob. The stored value is not the text that was passed to setDomainPassword.
    QCOMPARE(file.rows("SELECT id, name, dn, login, CAST(password AS TEXT) FROM domains"), domains);
    QCOMPARE(file.value("SELECT domain_id FROM users WHERE id = 1").toInt(), companyDomain);
}

// Takes one small file through every packet from version 5 to 63. The mask of user 2, 1023, has
// ten bits set and is cut to 511; that of user 3, 256, is the ninth bit alone and survives. The
// highest user id is 4, so the new company gets 5, and the entries with parent -1, users 1 and 3,
// move below it.
void TestStorageSchema::upgradeFromVersion4()
{
    {
        StorageSchemaTestDb file(dbPath());
        // The history rows in this data cover both sides of the attribute rule: in
        // '11##a##b##5##c##d' the number 11 becomes 11 + 990 = 1001, while 5 is not above 10 and
        // stays. The type 8 entry with NULL and the entry of user 0 are there to be removed.
        QVERIFY(file.execAll(kVersion4File));
        // The return value is the version found in the file, not the one reached. That the upgrade
        // arrived at 63 is checked after reopening.
        QCOMPARE(StorageDbUpdater::instance()->updateDatabase(file.db()), 4);
    }
    StorageSchemaTestDb file(dbPath(), false);
    verifySchemaOf63(file);

    // Users: the new company (next free id) above the former top entries,
    // lower-case logins of live users, module bits cut to nine, roles from
    // the old admin flags.
    QCOMPARE(file.rows("SELECT id, parent_id, type, login, login_lower, mask, domain_id FROM users ORDER BY id"),
             QStringList({"1|5|1|Отдел|NULL|0|-1", "2|1|0|Ivan.Petrov|ivan.petrov|511|-1",
                          "3|5|0|ОЛЬГА|ольга|256|-1", "4|1|0|Gone|NULL|0|-1",
                          "5|-1|2|Наша организация|NULL|NULL|-1"}));
    // User 2 had is_admin set and gets role 1; user 3 had is_group_admin set and gets role 2. User
    // 4 also had is_admin set but is marked as deleted, so no role is given.
    QCOMPARE(file.rows("SELECT user_id, role_id FROM user_roles ORDER BY rowid"), QStringList({"2|1", "3|2"}));
    // Schema 1 belongs to the company added by the upgrade, hence id_company 5 where a new file
    // has 1.
    QCOMPARE(file.rows("SELECT id, id_company, name FROM schema ORDER BY id"),
             QStringList({"0|0|Общая схема", "1|5|Наша организация"}));
    QCOMPARE(file.value("SELECT count(*) FROM roles").toInt(), 9);
    // Status 2 among these has a period of 5, which the deadline below rests on: counting from
    // Friday 5 January 2024, the working days are 8, 9, 10, 11 and 12 January, giving 20240112.
    // Document 1 has status 0 and keeps an empty deadline. Having no history, it shows its own
    // date as the date of last change, while document 2 takes the latest entry, 20240107000000.
    QCOMPARE(file.value("SELECT count(*) FROM statuses").toInt(), 6);

    // Documents: deadline five working days after Friday 5 January, date of
    // last change from the history, sums still unknown.
    QCOMPARE(file.rows("SELECT id, status_date_finish, date_changed, sum, smeta_indicators, id_vid "
                       "FROM documents ORDER BY id"),
             QStringList({"1||20240101100000|NULL|NULL|0", "2|20240112|20240107000000|NULL|NULL|0"}));
    // Version 4 had no type or extension for document versions; the expected 1 and xls are those
    // of document 2, to which the version belongs.
    QCOMPARE(file.rows("SELECT doc_id, version, type, extension, sum FROM doc_versions"),
             QStringList({"2|1|1|xls|NULL"}));
    // History: entries of user 0 and empty attribute changes gone, attribute
    // numbers above 10 moved by 990.
    QCOMPARE(file.rows("SELECT user_id, date, type, params FROM doc_history ORDER BY date"),
             QStringList({"2|20240103120000|1|created", "2|20240104120000|2|read",
                          "3|20240107000000|8|1001##a##b##5##c##d"}));
    // The row was inserted with its two ids only. Its mask_subscribe of 1 is the default of
    // version 4, and the other two values are the defaults of columns added later. In the journal
    // below, the entry of user 3 gets id 1 although it has the later date and the higher user id,
    // so numbering must follow the order of insertion.
    QCOMPARE(file.rows("SELECT id_doc, id_user, mask_subscribe, auto_subscribe, mask_types_changes FROM subscribe"),
             QStringList({"2|2|1|0|32767"}));
    // Journal: rows kept, numbered from 1, marked as client type 1.
    QCOMPARE(file.rows("SELECT id, user_id, action, date, client_type, params, event_type, tag, full_name, ip, "
                       "add_info FROM access_history ORDER BY id"),
             QStringList({"1|3|2|20240101091000|1|NULL|-1||||", "2|2|1|20240101090000|1|NULL|-1||||"}));
}

// A file at 24 with only the tables that later packets touch: the attribute
// values of the time before their key are dropped, not carried over.
void TestStorageSchema::upgradeFromVersion24()
{
    {
        StorageSchemaTestDb file(dbPath());
        // The two rows in doc_attr_values share document 1 and attribute 1, which the later
        // primary key would refuse. Copying them into the new table would fail, so the table has
        // to start empty.
        QVERIFY(file.execAll({
            "CREATE TABLE _info (version INTEGER(8))",
            "INSERT INTO _info VALUES (24)",
            "CREATE TABLE users (id INTEGER(8) PRIMARY KEY NOT NULL,parent_id INTEGER(8),type INTEGER(8),"
            "login VARCHAR(255),mask INTEGER(8),is_admin INTEGER(1),is_deleted INTEGER(1),"
            "is_group_admin INTEGER(1) DEFAULT 0,always_perms INTEGER(8) DEFAULT 0,permission INTEGER(8))",
            "INSERT INTO users VALUES (1, -1, 0, 'Checker', 0, 0, 0, 0, 0, 2)",
            "CREATE TABLE documents (id INTEGER PRIMARY KEY AUTOINCREMENT,type INTEGER(8),sum VARCHAR(255))",
            "INSERT INTO documents VALUES (1, 2, '100')",
            "CREATE TABLE doc_versions (doc_id INTEGER(8),version INTEGER(8),PRIMARY KEY(doc_id,version))",
            "CREATE TABLE doc_history (doc_id INTEGER(8) NOT NULL,user_id INTEGER(8) NOT NULL,"
            "date VARCHAR(255) NOT NULL,type INTEGER(2) NOT NULL,params VARCHAR(255),PRIMARY KEY(doc_id,user_id,date))",
            "CREATE TABLE subscribe (id_doc INTEGER(8) NOT NULL,id_user INTEGER(8) NOT NULL,PRIMARY KEY(id_doc, id_user))",
            "CREATE TABLE access_history (user_id INTEGER(8) NOT NULL,action INTEGER(8) NOT NULL,"
            "date VARCHAR(255) NOT NULL,client_type INTEGER(1),PRIMARY KEY(user_id,action,date))",
            "CREATE TABLE statuses (id INTEGER(8) PRIMARY KEY NOT NULL,name VARCHAR(255))",
            "CREATE TABLE status_relations (id_in INTEGER(2),id_out INTEGER(2),flags INTEGER DEFAULT 0,"
            "PRIMARY KEY (id_in, id_out))",
            "CREATE TABLE doc_templates (id INTEGER(8) PRIMARY KEY NOT NULL,desc VARCHAR(255))",
            "CREATE TABLE doc_attributes (id INTEGER(8) PRIMARY KEY NOT NULL,name VARCHAR(255))",
            "CREATE TABLE doc_attr_values (doc_id INTEGER(8),attr_id INTEGER(8),value VARCHAR(255))",
            "INSERT INTO doc_attr_values VALUES (1, 1, 'a')",
            "INSERT INTO doc_attr_values VALUES (1, 1, 'b')",
        }));
        QCOMPARE(StorageDbUpdater::instance()->updateDatabase(file.db()), 24);
    }
    StorageSchemaTestDb file(dbPath(), false);
    // Only the version and the tables concerned are checked, not the whole schema, since this
    // fixture leaves out tables such as admins and doc_permissions.
    QCOMPARE(file.value("SELECT version FROM _info").toInt(), 63);
    // The key over both columns is the change that matters here; the fixture created the same
    // three columns without any key.
    QCOMPARE(file.columns("doc_attr_values"),
             QStringList({"doc_id INTEGER(8) PK1", "attr_id INTEGER(8) PK2", "value VARCHAR(255)"}));
    QCOMPARE(file.value("SELECT count(*) FROM doc_attr_values").toInt(), 0);
    QVERIFY(!file.hasTable("doc_templates"));
    // Both admin flags of this user are 0, so role 4 can only come from the value 2 in the
    // permission column.
    QCOMPARE(file.rows("SELECT user_id, role_id FROM user_roles"), QStringList({"1|4"}));
    // The old sum of '100' becomes the first of eleven fields, followed by ten times "##0.00". In
    // the upgrade from version 4 the sums are NULL and smeta_indicators stays NULL as well.
    QCOMPARE(file.value("SELECT smeta_indicators FROM documents WHERE id = 1").toString(),
             "100" + QStringLiteral("##0.00").repeated(10));
}

void TestStorageSchema::fileLeftUntouched_data()
{
    // With startNew the fixture is applied to a complete new file, otherwise it is all the file
    // contains. versionRead is the value that updateDatabase must return without writing anything.
    QTest::addColumn<bool>("startNew");
    QTest::addColumn<QStringList>("fixture");
    QTest::addColumn<int>("versionRead");
    // Free pages left behind, so that a compaction would change the file.
    QTest::newRow("already at 63")
        << true
        << QStringList({"CREATE TABLE filler (x BLOB)",
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
                        "INSERT INTO filler SELECT randomblob(1000) FROM n",
                        "DROP TABLE filler"})
        << 63;
    // Without _info the version reads as 0. That must not be taken for a very old file to be
    // upgraded, or the updater would write packets into a file it cannot identify.
    QTest::newRow("empty file, no _info") << false << QStringList() << 0;
    // The table exists but holds no version, which has to be treated in the same way as having no
    // table at all.
    QTest::newRow("_info without a row")
        << false << QStringList({"CREATE TABLE _info (version INTEGER(8))", "CREATE TABLE users (id INTEGER)"}) << 0;
    // A version above 63 is returned as found, here 70, and must not be lowered to the number this
    // program knows.
    QTest::newRow("newer than the program")
        << false << QStringList({"CREATE TABLE _info (version INTEGER(8))", "INSERT INTO _info VALUES (70)",
                        "CREATE TABLE users (id INTEGER)"})
        << 70;
}

void TestStorageSchema::fileLeftUntouched()
{
    QFETCH(bool, startNew);
    QFETCH(QStringList, fixture);
    QFETCH(int, versionRead);
    if (startNew)
        createNewFile();
    {
        // This connection is confined to its block, so it has gone before the bytes are read
        // below.
        StorageSchemaTestDb file(dbPath());
        QVERIFY(file.execAll(fixture));
    }
    // Comparing the raw bytes also catches changes that no query would show, such as a compaction,
    // a switch of the journal mode, which SQLite records in the file header, or a rewrite with
    // equal values.
    const QByteArray before = readFile(dbPath());
    {
        StorageSchemaTestDb file(dbPath(), false);
        QCOMPARE(StorageDbUpdater::instance()->updateDatabase(file.db()), versionRead);
    }
    QCOMPARE(readFile(dbPath()), before);
}

// Packet 45 rebuilds the journal and then trims the users' masks. When the
// second step fails, the rebuild must be undone with it: no step of a packet
// commits on its own.
void TestStorageSchema::failedPacketIsRolledBackWhole()
{
    // The journal as it stands at version 44, keyed by user, action and date. After a successful
    // rebuild it would have an id column as its key instead, so finding this layout again proves
    // the rebuild was undone.
    const QStringList journalColumns = {"user_id INTEGER(8) NOT NULL PK1", "action INTEGER(8) NOT NULL PK2",
                                        "date VARCHAR(255) NOT NULL PK3", "client_type INTEGER(1)",
                                        "params VARCHAR(255)"};
    {
        StorageSchemaTestDb file(dbPath());
        QVERIFY(file.execAll({
            "CREATE TABLE _info (version INTEGER(8))",
            "INSERT INTO _info VALUES (44)",
            "CREATE TABLE access_history (user_id INTEGER(8) NOT NULL,action INTEGER(8) NOT NULL,"
            "date VARCHAR(255) NOT NULL,client_type INTEGER(1),params VARCHAR(255),"
            "PRIMARY KEY(user_id,action,date))",
            "INSERT INTO access_history VALUES (1, 5, '20240101000000', 1, 'a##b')",
            "INSERT INTO access_history VALUES (2, 6, '20240102000000', 2, NULL)",
            // No mask column: the packet's last statement fails.
            "CREATE TABLE users (id INTEGER(8) PRIMARY KEY NOT NULL, login VARCHAR(255))",
        }));
        // A successful run would also return 44, as the result is the version found at the start.
        // The failure shows only in the checks after reopening: _info still says 44 and the table
        // has its old columns and rows.
        QCOMPARE(StorageDbUpdater::instance()->updateDatabase(file.db()), 44);
    }
    StorageSchemaTestDb file(dbPath(), false);
    QCOMPARE(file.value("SELECT version FROM _info").toInt(), 44);
    QCOMPARE(file.columns("access_history"), journalColumns);
    // The NULL in the second row must come back as NULL and not as an empty string, so the old
    // rows are compared in full.
    QCOMPARE(file.rows("SELECT * FROM access_history ORDER BY user_id"),
             QStringList({"1|5|20240101000000|1|a##b", "2|6|20240102000000|2|NULL"}));
    // A rebuild renames the old table before copying from it; a table of this name left in the
    // file would mean that the packet stopped halfway.
    QVERIFY(!file.hasTable("access_history_old"));
}

void TestStorageSchema::failedCopyKeepsOldTable_data()
{
    // The number in brackets in a row's name is the packet that fails, always one above the
    // version in the fixture: 29 for packet 30, 36 for 37, 44 for 45 and 61 for 62.
    QTest::addColumn<QStringList>("fixture");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QStringList>("rows");

    // Each old table has a column too many or too few for the copy into the
    // new definition, so the copy fails after the rename.
    QTest::newRow("user_activity (30)")
        << QStringList({"CREATE TABLE _info (version INTEGER(8))", "INSERT INTO _info VALUES (29)",
                        "CREATE TABLE user_activity (id INTEGER(8),version_num INTEGER(8),folder_id INTEGER(8),"
                        "status_id INTEGER(8),checker_id INTEGER(8),time_checking INTEGER(8),time_fun INTEGER(8),"
                        "extra INTEGER,PRIMARY KEY(id, version_num, status_id, folder_id))",
                        "CREATE INDEX folder_idx ON user_activity(folder_id)",
                        "INSERT INTO user_activity VALUES (7, 1, 3, 2, 9, 100, 50, 0)"})
        << "user_activity" << QStringList({"7|1|3|2|9|100|50|0"});
    // The note column is the surplus one here, and its value 'n' has to survive, which would not
    // be so if the table had been replaced by the new definition.
    QTest::newRow("status_relations (37)")
        << QStringList({"CREATE TABLE _info (version INTEGER(8))", "INSERT INTO _info VALUES (36)",
                        "CREATE TABLE status_relations (id_in INTEGER(2),id_out INTEGER(2),flags INTEGER DEFAULT 0,"
                        "note VARCHAR(255),PRIMARY KEY (id_in, id_out))",
                        "INSERT INTO status_relations VALUES (1, 2, 0, 'n')"})
        << "status_relations" << QStringList({"1|2|0|n"});
    // The params column is absent, so the copy finds one column too few. The users table does have
    // its mask column, so that the packet's other step, the one failing in
    // failedPacketIsRolledBackWhole, is not what stops it here.
    QTest::newRow("access_history (45)")
        << QStringList({"CREATE TABLE _info (version INTEGER(8))", "INSERT INTO _info VALUES (44)",
                        "CREATE TABLE access_history (user_id INTEGER(8) NOT NULL,action INTEGER(8) NOT NULL,"
                        "date VARCHAR(255) NOT NULL,client_type INTEGER(1),PRIMARY KEY(user_id,action,date))",
                        "INSERT INTO access_history VALUES (4, 1, '20240101000000', 1)",
                        "CREATE TABLE users (id INTEGER(8) PRIMARY KEY NOT NULL, mask INTEGER(8))"})
        << "access_history" << QStringList({"4|1|20240101000000|1"});
    // The params column is absent here too: the old table has four columns where the new
    // definition has five.
    QTest::newRow("doc_history (62)")
        << QStringList({"CREATE TABLE _info (version INTEGER(8))", "INSERT INTO _info VALUES (61)",
                        "CREATE TABLE doc_history (doc_id INTEGER(8) NOT NULL,user_id INTEGER(8) NOT NULL,"
                        "date VARCHAR(255) NOT NULL,type INTEGER(2) NOT NULL,PRIMARY KEY(doc_id,user_id,date))",
                        "INSERT INTO doc_history VALUES (3, 1, '20240101000000', 8)"})
        << "doc_history" << QStringList({"3|1|20240101000000|8"});
}

void TestStorageSchema::failedCopyKeepsOldTable()
{
    QFETCH(QStringList, fixture);
    QFETCH(QString, table);
    QFETCH(QStringList, rows);
    // QVERIFY contains a plain return and cannot be used in a lambda that returns a number, so a
    // failed fixture is reported as -1 and caught by the check below. The connection is closed
    // when the lambda ends.
    const int version = [&] {
        StorageSchemaTestDb file(dbPath());
        return file.execAll(fixture) ? file.value("SELECT version FROM _info").toInt() : -1;
    }();
    QVERIFY(version > 0);
    QStringList columnsBefore;
    {
        StorageSchemaTestDb file(dbPath(), false);
        // Taken from the file itself before the update, so the old layout need not be spelled out
        // for each data row.
        columnsBefore = file.columns(table);
        // The same number as the version read from the fixture is expected, although the packet
        // fails; the checks after reopening show that nothing was changed.
        QCOMPARE(StorageDbUpdater::instance()->updateDatabase(file.db()), version);
    }
    StorageSchemaTestDb file(dbPath(), false);
    QCOMPARE(file.value("SELECT version FROM _info").toInt(), version);
    QCOMPARE(file.columns(table), columnsBefore);
    // Selecting all columns makes the surplus ones count as well, such as the final 0 in
    // "7|1|3|2|9|100|50|0". The table name goes into the text because SQL cannot bind identifiers.
    QCOMPARE(file.rows(QStringLiteral("SELECT * FROM %1").arg(table)), rows);
    QVERIFY(!file.hasTable(table + "_old"));
}

// Runs with a QCoreApplication, so no display is needed. The moc include below is required because
// a class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestStorageSchema)
#include "tst_storageschema.moc"
