/*
 * Supplies the SQL that creates and rebuilds the storage tables, together with the two helpers
 * that run it on a connection. A creation text gives a table as it was in the version that
 * introduced it; columns added later appear only in the updater's packets, so the present shape is
 * the text plus those additions. A TableRebuild holds the statements for a change that ALTER TABLE
 * cannot make, and rebuildTable runs them in the order of its fields. None of the texts declares a
 * foreign key, so SQLite does not remove dependent rows when a document or user is deleted.
 */
#pragma once

#include <QSharedPointer>
#include <QString>

// Forward declarations are enough for the signatures below. Code that calls something on the
// result of smetaDb() has to include ismetadb.h itself.
class QSqlDatabase;
class ISmetaDb;

// Creation texts of the storage database ("./bases/storage_db"). Each
// constant is the column part of "CREATE TABLE IF NOT EXISTS <table> (...)"
// exactly as the schema has always declared it; the updater's packets and the
// table rebuilds share them, so the two can never drift apart.
namespace StorageSchema {

// Version 1.
inline const char* const kInfo = "version INTEGER(8)";
// Only a column declared exactly INTEGER PRIMARY KEY is numbered by SQLite. With INTEGER(8) the
// database fills nothing in, so an INSERT without an id fails on NOT NULL; the same holds for the
// other tables whose id is INTEGER(8).
inline const char* const kAdmins =
    "id INTEGER(8) PRIMARY KEY NOT NULL,login VARCHAR(255),password VARCHAR(255)";
inline const char* const kUsers =
    "id INTEGER(8) PRIMARY KEY NOT NULL,parent_id INTEGER(8),type INTEGER(8),login VARCHAR(255),"
    "password VARCHAR(255),fio VARCHAR(255),profession VARCHAR(255),division VARCHAR(255),"
    "desc VARCHAR(255),base_ids VARCHAR(255),mask INTEGER(8),is_admin INTEGER(1),"
    "is_deleted INTEGER(1),last_notificate VARCHAR(255),last_notificate_mail VARCHAR(255),"
    "email VARCHAR(255)";
// checker_id keeps its historical "INTERGER(8)" declaration: files in the
// field carry it, and SQLite still gives the column integer affinity.
inline const char* const kDocuments =
    "id INTEGER PRIMARY KEY AUTOINCREMENT,parent_id INTEGER(8),type INTEGER(8),name VARCHAR(255),"
    "extension VARCHAR(255),owner INTEGER(8),date VARCHAR(255),desc VARCHAR(255),"
    "access VARCHAR(255),password VARCHAR(255),parent_perm INTEGER(1),status INTEGER(2),"
    "status_date VARCHAR(255),checker_id INTERGER(8)";
// The key allows one row for each version number of a document, so version 2 can exist for many
// documents but once for each.
inline const char* const kDocVersions =
    "doc_id INTEGER(8),version INTEGER(8),author INTEGER(8),date VARCHAR(255),"
    "comment VARCHAR(255),PRIMARY KEY(doc_id,version)";
inline const char* const kDocPermissions =
    "doc_id INTEGER(8),user_id INTEGER(8),perm_mask INTEGER(8),PRIMARY KEY(doc_id,user_id)";
// The form before version 62: under this key a second entry with the same document, user and date
// is refused, whatever its type.
inline const char* const kDocHistory =
    "doc_id INTEGER(8) NOT NULL,user_id INTEGER(8) NOT NULL,date VARCHAR(255) NOT NULL,"
    "type INTEGER(2) NOT NULL,params VARCHAR(255),PRIMARY KEY(doc_id,user_id,date)";
inline const char* const kSubscribe =
    "id_doc INTEGER(8) NOT NULL,id_user INTEGER(8) NOT NULL,PRIMARY KEY(id_doc, id_user)";
// Has no id of its own, so the same action of one user cannot be stored twice with the same date
// text. The rebuild further down replaces this key with a numbered id.
inline const char* const kAccessHistoryV1 =
    "user_id INTEGER(8) NOT NULL,action INTEGER(8) NOT NULL,date VARCHAR(255) NOT NULL,"
    "PRIMARY KEY(user_id,action,date)";

// Version 2.
inline const char* const kStatuses =
    "id INTEGER(8) PRIMARY KEY NOT NULL,name VARCHAR(255),period INTEGER(8),receiver INTEGER(8),"
    "remind_day_count INTEGER(8),is_active INTEGER(1) DEFAULT 1";

// Versions 7 to 32.
inline const char* const kDocParams =
    "doc_id INTEGER(8),name VARCHAR(255),value VARCHAR(255),PRIMARY KEY(doc_id,name)";
inline const char* const kHolidays = "excluded_holidays VARCHAR(255),excluded_workdays VARCHAR(255)";
// Must stay at two columns, because version 17 inserts pairs without naming the columns.
inline const char* const kStatusRelationsV13 = "id_in INTEGER(2),id_out INTEGER(2),PRIMARY KEY (id_in, id_out)";
inline const char* const kDocTemplates = "id INTEGER(8) PRIMARY KEY NOT NULL,desc VARCHAR(255)";
inline const char* const kDocAttributes =
    "id INTEGER(8) PRIMARY KEY NOT NULL,name VARCHAR(255),desc VARCHAR(255),type INTEGER(8),"
    "params VARCHAR(255)";
inline const char* const kAttrValues =
    "id INTEGER(8) PRIMARY KEY NOT NULL,attr_id INTEGER(8),value VARCHAR(255),desc VARCHAR(255)";
// Without a key one document could hold several values for the same attribute. The V25 text below
// allows one value for each pair of document and attribute.
inline const char* const kDocAttrValuesV14 = "doc_id INTEGER(8),attr_id INTEGER(8),value VARCHAR(255)";
inline const char* const kDocAttrValuesV25 =
    "doc_id INTEGER(8),attr_id INTEGER(8),value VARCHAR(255),PRIMARY KEY(doc_id, attr_id)";
// The key is directional: (1,2) and (2,1) are two different rows.
inline const char* const kDocLinks = "link_id INTEGER,src_id INTEGER,PRIMARY KEY(link_id, src_id)";
inline const char* const kDocDelivery = "doc_id INTEGER PRIMARY KEY NOT NULL,emails VARCHAR(255)";
// The id of its own lets one user have several results on the same document.
inline const char* const kDocReconcilement =
    "id INTEGER PRIMARY KEY AUTOINCREMENT,doc_id INTEGER,user_id INTEGER(8),result INTEGER,"
    "comment VARCHAR(255),date VARCHAR(8)";
inline const char* const kUserActivityV27 =
    "id INTEGER(8),version_num INTEGER(8),folder_id INTEGER(8),status_id INTEGER(8),"
    "checker_id INTEGER(8),time_checking INTEGER(8),time_fun INTEGER(8),"
    "PRIMARY KEY(id, version_num, status_id, folder_id)";
inline const char* const kVidSmets =
    "id INTEGER PRIMARY KEY AUTOINCREMENT,name VARCHAR(255),duration INTEGER(8),"
    "is_deleted INTEGER(8),ord INTEGER(8)";
// No key, so the table itself does not stop a second row with the same values.
inline const char* const kDocDvkChecking =
    "doc_id INTEGER,id_from INTEGER,id_to INTEGER,checking_on INTEGER(1)";
// AUTOINCREMENT never gives out a deleted id again, so rows left in doc_message_files cannot
// become attached to a newer message.
inline const char* const kDocMessages =
    "id INTEGER PRIMARY KEY AUTOINCREMENT,doc_id INTEGER,date VARCHAR(255) NOT NULL,"
    "id_from INTEGER NOT NULL,id_to INTEGER NOT NULL,message TEXT";
inline const char* const kDocMessageFiles =
    "message_id INTEGER,file_id INTEGER,PRIMARY KEY(message_id, file_id)";

// Versions 33 to 61.
inline const char* const kRoles = "id  INTEGER PRIMARY KEY AUTOINCREMENT,name VARCHAR(255),mask VARCHAR(255)";
inline const char* const kUserRoles = "user_id INTEGER,role_id INTEGER,PRIMARY KEY(user_id, role_id)";
// Numbered without AUTOINCREMENT: an INSERT without an id gets the highest id plus one. If 2 is
// the highest and is deleted, the next schema is 2 again and would take over any statuses and
// relations still carrying id_schema 2.
inline const char* const kSchema =
    "id INTEGER PRIMARY KEY NOT NULL,id_company INTEGER,name VARCHAR(255),"
    "use_general INTEGER(1) DEFAULT 1,is_active INTEGER(1) DEFAULT 1";
inline const char* const kDomains =
    "id INTEGER PRIMARY KEY AUTOINCREMENT,name VARCHAR(255),dn VARCHAR(255),login VARCHAR(255),"
    "password VARCHAR(255)";
inline const char* const kUserSmets =
    "user_id INTEGER(8),loc_id INTEGER(8),parent_id INTEGER(8),number VARCHAR(255),"
    "name VARCHAR(255),date VARCHAR(255),summ REAL DEFAULT 0,type INTEGER,sort INTEGER";
inline const char* const kAgreements =
    "id INTEGER PRIMARY KEY AUTOINCREMENT,parent_id INTEGER,type INTEGER(8),res_agree INTEGER(8),"
    "name VARCHAR(255),date_result VARCHAR(255),comments VARCHAR(255),ecp VARCHAR(255),"
    "stage INTEGER(8),file_id VARCHAR(255),num_in_stage INTEGER(8),user_id INTEGER,"
    "version INTEGER(8)";
inline const char* const kDocAgreements =
    "id INTEGER PRIMARY KEY AUTOINCREMENT,parent_doc_id INTEGER,employee_id INTEGER,"
    "filename VARCHAR(255)";
inline const char* const kTemplatesTreeAgreement =
    "id INTEGER PRIMARY KEY AUTOINCREMENT,parent_folder_id INTEGER,cur_folder_id INTEGER,"
    "owner_id INTEGER,type INTEGER(8),name VARCHAR(255),type_owner INTEGER(8)";
inline const char* const kTemplatesAgreement =
    "id INTEGER PRIMARY KEY AUTOINCREMENT,parent_id INTEGER,type INTEGER(8),name VARCHAR(255),"
    "user_id INTEGER";
// Starts with two columns; stage and user_start_agree_id follow in version 54.
inline const char* const kDocAgreeCheck = "doc_id INTEGER,user_id INTEGER";
inline const char* const kBuildingsData =
    "doc_id INTEGER,region VARCHAR(255),adress VARCHAR(255),is_active INTEGER(1),"
    "cur_stage VARCHAR(255),year_start VARCHAR(255),year_finish VARCHAR(255),"
    "investor VARCHAR(255),customer VARCHAR(255),our_org VARCHAR(255),technadzor VARCHAR(255),"
    "contractors TEXT,designers TEXT";
inline const char* const kPlansData = "doc_id INTEGER,plan_id INTEGER DEFAULT 1,fact_id INTEGER DEFAULT 1";
// The id is an ordinary column here, neither a key nor numbered by SQLite, so the writer has to
// supply it and keep it unique.
inline const char* const kSavedFilters = "id INTEGER,name VARCHAR(255),items TEXT";
inline const char* const kDocActsInfo =
    "id INTEGER PRIMARY KEY AUTOINCREMENT,doc_id INTEGER,act_no INTEGER(8),"
    "date_create VARCHAR(255),period_begin VARCHAR(255),period_end VARCHAR(255),"
    "sum REAL DEFAULT 0";
inline const char* const kCumulativeStatements =
    "id INTEGER PRIMARY KEY AUTOINCREMENT,doc_id INTEGER,smet_id INTEGER,version INTEGER(8),"
    "type INTEGER(8),project_item_id INTEGER,project_item_vers INTEGER(8),"
    "type_version INTEGER(8),col_number_main INTEGER(8),col_number_secondary INTEGER(8),"
    "name_invest VARCHAR(255),name_works VARCHAR(255),num_task VARCHAR(255),"
    "date_assignment VARCHAR(255),obosn VARCHAR(255),prj_est_number VARCHAR(255),"
    "prj_est_cost VARCHAR(255),prj_num_points INTEGER(8),prj_date_issue VARCHAR(255),"
    "date_get_paper VARCHAR(255),date_get_electr VARCHAR(255),conclusion VARCHAR(255),"
    "state_num_date VARCHAR(255),state_date_get VARCHAR(255),norm_est_number VARCHAR(255),"
    "norm_number_points INTEGER(8),norm_est_cost VARCHAR(255),norm_mat_cost VARCHAR(255),"
    "norm_date_issue VARCHAR(255),contr_est_number VARCHAR(255),"
    "contr_contract_number INTEGER(8),contr_est_cost VARCHAR(255),"
    "contr_date_ref_agree VARCHAR(255),contr_date_agree VARCHAR(255),"
    "contr_date_issue VARCHAR(255),contr_tender_coeff VARCHAR(255),executor VARCHAR(255),"
    "manager VARCHAR(255),contractor VARCHAR(255),designer VARCHAR(255),"
    "design_organize VARCHAR(255),constructor VARCHAR(255),remarks VARCHAR(255),is_show INTEGER";

// Version 63: where each person logged in with his password lately (the
// login throttle's desks), so that a restart does not forget them; the
// stamp in UTC, ISO 8601.
inline const char* const kKnownDesks =
    "account VARCHAR(255) NOT NULL,peer VARCHAR(255) NOT NULL,last_login VARCHAR(255) NOT NULL,"
    "PRIMARY KEY(account,peer)";

// One table replaced by a wider definition: the statements in the order they
// run. The copy is checked before the old table goes, so a failed copy never
// loses rows; the packet's transaction undoes the rename with everything else.
struct TableRebuild
{
    // In SQLite the indexes stay with the renamed table and keep their names.
    const char* rename;
    const char* create;
    // Runs while both tables exist. A copy with SELECT * goes by position, so the old columns must
    // match the target in number and order.
    const char* copy;
    // Also removes the old table's indexes, which frees their names for the step that follows.
    const char* dropOld;
    const char* index; // null when the table has no index of its own
};

// Adds checker_id to the key, so two checkers can each have a row for the same id, version, status
// and folder. The columns are those of kUserActivityV27 in the same order, which the SELECT *
// depends on. folder_idx can be created only after the drop, as index names are unique within a
// database.
inline const TableRebuild kUserActivityRebuild = {
    "ALTER TABLE user_activity RENAME TO user_activity_old",
    "CREATE TABLE user_activity (id INTEGER(8),version_num INTEGER(8),folder_id INTEGER(8),"
    "status_id INTEGER(8),checker_id INTEGER(8),time_checking INTEGER(8),time_fun INTEGER(8),"
    "PRIMARY KEY(id, version_num, status_id, folder_id, checker_id))",
    "INSERT INTO user_activity SELECT * FROM user_activity_old",
    "DROP table user_activity_old",
    "CREATE INDEX folder_idx ON user_activity(folder_id)"};

// The old table has id_in and id_out from version 13, flags from 19 and id_schema from 37, which
// is the order used here. The first relation of version 17 is thus copied as (1, 2, 0, 0). With
// the wider key, the step from 1 to 2 can exist once in each schema.
inline const TableRebuild kStatusRelationsRebuild = {
    "ALTER TABLE status_relations RENAME TO status_relations_old",
    "CREATE TABLE status_relations (id_in INTEGER(2),id_out INTEGER(2),flags INTEGER DEFAULT 0,"
    "id_schema INTEGER DEFAULT 0,PRIMARY KEY (id_in, id_out, id_schema))",
    "INSERT INTO status_relations SELECT * FROM status_relations_old",
    "DROP table status_relations_old",
    "CREATE INDEX relations_idx ON status_relations(id_schema)"};

// The target has more columns than the source, so the INSERT names the five that receive the old
// row: user_id, action, date, client_type and params. SQLite numbers the id, and the rest take
// their defaults, so a copied entry has event_type -1.
inline const TableRebuild kAccessHistoryRebuild = {
    "ALTER TABLE access_history RENAME TO access_history_old",
    "CREATE TABLE access_history (id INTEGER PRIMARY KEY AUTOINCREMENT,user_id INTEGER(8) NOT NULL,"
    "action INTEGER(8) NOT NULL,date VARCHAR(255) NOT NULL,client_type INTEGER(1),"
    "params VARCHAR(255),event_type INTEGER DEFAULT -1,tag VARCHAR(255) DEFAULT '',"
    "full_name VARCHAR(255) DEFAULT '',ip VARCHAR(255) DEFAULT '',add_info VARCHAR(255) DEFAULT '')",
    "INSERT INTO access_history (user_id, action, date, client_type, params) "
    "SELECT * FROM access_history_old",
    "DROP table access_history_old",
    nullptr};

// Version 62: entries of one user on one document within the same second are
// all kept, so the key (doc_id, user_id, date) goes; the index keeps the
// look-up of a document's history.
inline const TableRebuild kDocHistoryRebuild = {
    "ALTER TABLE doc_history RENAME TO doc_history_old",
    "CREATE TABLE doc_history (doc_id INTEGER(8) NOT NULL,user_id INTEGER(8) NOT NULL,"
    "date VARCHAR(255) NOT NULL,type INTEGER(2) NOT NULL,params VARCHAR(255))",
    "INSERT INTO doc_history (doc_id, user_id, date, type, params) "
    "SELECT doc_id, user_id, date, type, params FROM doc_history_old ORDER BY rowid",
    "DROP table doc_history_old",
    "CREATE INDEX doc_history_doc_idx ON doc_history(doc_id)"};

// Runs one rebuild inside the caller's (the packet's) transaction; false at
// the first statement that fails, before anything after it runs.
bool rebuildTable(QSqlDatabase* db, const TableRebuild& rebuild);

// The general statement API of the connection, as every patch uses it.
QSharedPointer<ISmetaDb> smetaDb(QSqlDatabase* db);

} // namespace StorageSchema
