/*
 * Keeps the history of the storage schema as numbered packets and brings a file up to the last of
 * them. The first instance() call registers the packets; createDatabase then starts from version 0
 * and updateDatabase from the version stored in _info. A new file passes through the same steps as
 * an old one, including tables that are later rebuilt or dropped, so a packet can count on just
 * the tables and columns that lower versions left. An edit to an existing packet does not reach
 * files that have already passed it, so a schema change belongs in a new packet with the next
 * number.
 */
#include "storagedbupdater.h"

#include "accesshistoryprimarykeychanger.h"
#include "dochistorykeyremover.h"
#include "databaseApi/api/ismetadb.h"
#include "lowernamescreator.h"
#include "smetkonctodocsumconverter.h"
#include "statusdatesfinishrestorer.h"
#include "statusrelationsprimarykeychanger.h"
#include "storageschema.h"
#include "supergroupcreator.h"
#include "updatesmetaindicators.h"
#include "updateuserattrsinhistory.h"
#include "updateusersdomainid.h"
#include "useractivityprimarykeychanger.h"
#include "userlowerloginscreator.h"
#include "userrolescreator.h"
#include "Utils/Sql/sqlmgr.h"

namespace S = StorageSchema;

namespace {

// SQLite treats VARCHAR as text and does not enforce the 255. The type carries no default, so a
// column added with it holds NULL in the rows already there until something writes a value.
const QString kVarchar = QStringLiteral("VARCHAR(255)");

} // namespace

StorageDbUpdater* StorageDbUpdater::instance()
{
    // Constructed on the first call and kept until the process ends, so the packets are registered
    // once however often the updater is asked for.
    static StorageDbUpdater updater;
    return &updater;
}

// Only registers steps and has no connection to work on; SQL runs later, through upgrade(). The
// groups are called in ascending version order, and a packet relies on what lower versions did.
StorageDbUpdater::StorageDbUpdater()
{
    addPackets1To10();
    addPackets11To20();
    addPackets21To30();
    addPackets31To40();
    addPackets41To50();
    addPackets51To62();
    addPackets63To70();
}

int StorageDbUpdater::createDatabase(QSqlDatabase* db)
{
    // Done before the upgrade because SQLite cannot switch a file to write-ahead logging inside a
    // transaction, and the packets run in transactions.
    SqlMgr::useWriteAheadLog(db);
    return upgrade(db, 0) ? 1 : 0;
}

int StorageDbUpdater::updateDatabase(QSqlDatabase* db)
{
    int version = 0;
    if (!S::smetaDb(db)->selectInt(QStringLiteral("SELECT version FROM _info"), &version))
        return version;
    // Every process that opens the file prepares it first, so a file of an
    // older program or restored from an older archive changes mode here. A
    // file this program cannot read, or of a newer one, is left as it is.
    if (version <= lastVersion())
        SqlMgr::useWriteAheadLog(db);
    // With the last version at 63, a file at 63 has its journal mode set but runs no packet, and
    // one at 64 gets neither.
    if (version < lastVersion())
        upgrade(db, version);
    // The number read before the upgrade, not the one reached: a file found at 40 returns 40 even
    // when the packets up to 63 have just been applied.
    return version;
}

void StorageDbUpdater::addColumns(PatchPacket& packet, const QString& table,
                                  const QList<QPair<QString, QString>>& columns)
{
    // SQLite appends an added column at the end of the table, so the order of the list becomes the
    // column order. That matters wherever a later step works by position, with SELECT * or an
    // INSERT that names no columns.
    for (const auto& column : columns)
        addColumnCreator(packet, table, column.first, column.second);
}

void StorageDbUpdater::addPackets1To10()
{
    {
        // The tables come first, because the indexes and inserts at the end of this packet need
        // them.
        PatchPacket p;
        addTableCreator(p, QStringLiteral("_info"), S::kInfo);
        addTableCreator(p, QStringLiteral("admins"), S::kAdmins);
        addTableCreator(p, QStringLiteral("users"), S::kUsers);
        addTableCreator(p, QStringLiteral("documents"), S::kDocuments);
        addTableCreator(p, QStringLiteral("doc_versions"), S::kDocVersions);
        addTableCreator(p, QStringLiteral("doc_permissions"), S::kDocPermissions);
        addTableCreator(p, QStringLiteral("doc_history"), S::kDocHistory);
        addTableCreator(p, QStringLiteral("subscribe"), S::kSubscribe);
        // The first form of the table. Versions 8 and 31 append client_type and params to it, and
        // kAccessHistoryRebuild copies the five columns by position, so this text and those two
        // additions have to keep their order.
        addTableCreator(p, QStringLiteral("access_history"), S::kAccessHistoryV1);
        // A plain index, not a unique one: it speeds up the look-up but does not stop two accounts
        // from having the same login.
        addSimpleUpdater(p, QStringLiteral("CREATE INDEX login_idx ON users(login)"));
        addSimpleUpdater(p, QStringLiteral("CREATE INDEX parent_idx ON documents(parent_id)"));
        addSimpleUpdater(p, QStringLiteral("CREATE INDEX checker_idx ON documents(checker_id)"));
        addSimpleUpdater(p, QStringLiteral("CREATE INDEX status_idx ON documents(status)"));
        // Puts in the row that updateDatabase reads. Creating _info alone would leave its SELECT
        // with nothing to return.
        addSimpleUpdater(p, QStringLiteral("INSERT INTO _info (version) VALUES (1)"));
        // This row and the next share doc_id -1 and differ in user_id, which keeps them apart
        // under the key (doc_id, user_id). The mask 7 sets the three low bits.
        addSimpleUpdater(p, QStringLiteral("INSERT INTO doc_permissions (doc_id, user_id, perm_mask) VALUES (-1,0,7)"));
        addSimpleUpdater(p, QStringLiteral("INSERT INTO doc_permissions (doc_id, user_id, perm_mask) VALUES (-1,-1,7)"));
        addPacket(1, p);
    }
    {
        PatchPacket p;
        addSimpleUpdater(p, QStringLiteral("ALTER TABLE users ADD COLUMN is_group_admin INTEGER(1) DEFAULT 0"));
        addTableCreator(p, QStringLiteral("statuses"), S::kStatuses);
        // The defaults also apply to documents stored before this version: they read an empty
        // deadline and comment and a responsible_id of 0 instead of NULL.
        addColumns(p, QStringLiteral("documents"),
                   {{QStringLiteral("status_date_finish"), QStringLiteral("VARCHAR(255) DEFAULT ''")},
                    {QStringLiteral("responsible_id"), QStringLiteral("INTEGER(8) DEFAULT 0")},
                    {QStringLiteral("status_comment"), QStringLiteral("VARCHAR(255) DEFAULT ''")}});
        addPacket(2, p);
    }
    {
        PatchPacket p;
        // The column goes in ahead of the patch, so that the patch finds it in place.
        addColumnCreator(p, QStringLiteral("documents"), QStringLiteral("name_lower"), kVarchar);
        addPatch(p, new LowerNamesCreator);
        addPacket(3, p);
    }
    {
        PatchPacket p;
        // Subscriptions made before this version read 1 through the default, so no UPDATE is
        // needed.
        addColumnCreator(p, QStringLiteral("subscribe"), QStringLiteral("mask_subscribe"),
                         QStringLiteral("INTEGER(2) DEFAULT 1"));
        addPacket(4, p);
    }
    // Version 5 changes nothing but the recorded version.
    addPacket(5, PatchPacket());
    {
        PatchPacket p;
        // Has to precede the index on it in the same packet. Documents already stored have NULL
        // here.
        addColumnCreator(p, QStringLiteral("documents"), QStringLiteral("code"), kVarchar);
        addSimpleUpdater(p, QStringLiteral("CREATE INDEX code_idx ON documents(code)"));
        addPacket(6, p);
    }
    {
        PatchPacket p;
        addTableCreator(p, QStringLiteral("doc_params"), S::kDocParams);
        addPacket(7, p);
    }
    {
        PatchPacket p;
        addColumnCreator(p, QStringLiteral("access_history"), QStringLiteral("client_type"), QStringLiteral("INTEGER(1)"));
        // The new column has no default, so older entries would stay NULL. With no WHERE, this
        // gives 1 to every entry that exists now; later entries have to bring their own value.
        addSimpleUpdater(p, QStringLiteral("UPDATE access_history SET client_type=%1").arg(1));
        // Both deletes run ahead of the patch below, so it no longer meets these history rows. An
        // entry of type 8 that has params is kept here, unless its user_id is 0.
        addSimpleUpdater(p, QStringLiteral("DELETE FROM doc_history WHERE type=%1 AND params IS NULL").arg(8));
        addSimpleUpdater(p, QStringLiteral("DELETE FROM doc_history WHERE user_id=0"));
        addPatch(p, new SmetKoncToDocSumConverter);
        addPacket(8, p);
    }
    {
        PatchPacket p;
        addColumnCreator(p, QStringLiteral("users"), QStringLiteral("always_perms"), QStringLiteral("INTEGER(8) DEFAULT 0"));
        addPacket(9, p);
    }
    {
        PatchPacket p;
        // Unlike always_perms of version 9 this has no default, so existing accounts hold NULL
        // rather than 0.
        addColumnCreator(p, QStringLiteral("users"), QStringLiteral("permission"), QStringLiteral("INTEGER(8)"));
        addPacket(10, p);
    }
}

void StorageDbUpdater::addPackets11To20()
{
    {
        PatchPacket p;
        addTableCreator(p, QStringLiteral("holidays"), S::kHolidays);
        // Gives the keyless table its first row, so a reader of the calendar finds one. The
        // calendar has to be there before version 21, whose patch counts working days with it.
        addSimpleUpdater(p, QStringLiteral("INSERT INTO holidays(excluded_holidays,excluded_workdays) VALUES (\"\",\"\")"));
        addPacket(11, p);
    }
    {
        PatchPacket p;
        // The seventh column of statuses. The inserts of version 17 go by position, so this one,
        // changer and ord must stay in the order abilities, changer, ord.
        addColumnCreator(p, QStringLiteral("statuses"), QStringLiteral("abilities"), QStringLiteral("INTEGER(8) DEFAULT 0"));
        addPacket(12, p);
    }
    {
        PatchPacket p;
        addTableCreator(p, QStringLiteral("status_relations"), S::kStatusRelationsV13);
        addPacket(13, p);
    }
    {
        PatchPacket p;
        addTableCreator(p, QStringLiteral("doc_templates"), S::kDocTemplates);
        addTableCreator(p, QStringLiteral("doc_attributes"), S::kDocAttributes);
        addTableCreator(p, QStringLiteral("attr_values"), S::kAttrValues);
        // Short-lived: version 25 drops this table and creates it again with a key.
        addTableCreator(p, QStringLiteral("doc_attr_values"), S::kDocAttrValuesV14);
        addPacket(14, p);
    }
    {
        PatchPacket p;
        addColumnCreator(p, QStringLiteral("statuses"), QStringLiteral("changer"), QStringLiteral("INTEGER(8) DEFAULT 0"));
        addPacket(15, p);
    }
    {
        PatchPacket p;
        addTableCreator(p, QStringLiteral("doc_links"), S::kDocLinks);
        addPacket(16, p);
    }
    {
        PatchPacket p;
        // Must come before the inserts below: they name no columns and give nine values, and ord
        // is the ninth column.
        addColumnCreator(p, QStringLiteral("statuses"), QStringLiteral("ord"), QStringLiteral("INTEGER"));
        // The values follow the column order id, name, period, receiver, remind_day_count,
        // is_active, abilities, changer, ord. This row is therefore status 1 with period 0,
        // is_active 1, abilities 8, changer 0 and ord 1. Columns added by later versions do not
        // exist yet and must not be given here.
        addSimpleUpdater(p, QStringLiteral("INSERT INTO statuses VALUES(1,' ',0,0,0,1,8,0,1)"));
        addSimpleUpdater(p, QStringLiteral("INSERT INTO statuses VALUES(2,'Необходима проверка',5,2,5,1,0,0,2)"));
        addSimpleUpdater(p, QStringLiteral("INSERT INTO statuses VALUES(3,'Взят на проверку',5,2,5,1,0,2,3)"));
        addSimpleUpdater(p, QStringLiteral("INSERT INTO statuses VALUES(4,'Проверка закончена',0,0,0,1,0,2,4)"));
        addSimpleUpdater(p, QStringLiteral("INSERT INTO statuses VALUES(5,'Переданы замечания',5,1,5,1,0,2,5)"));
        addSimpleUpdater(p, QStringLiteral(
            "INSERT INTO statuses VALUES(6,'Замечания исправлены. Необходима проверка',5,2,5,1,0,1,6)"));
        // Each pair is (id_in, id_out), a step from one status to the next. Together they give 1
        // to 2 to 3, then from 3 either to 4, which has no way out, or to 5, 6 and back to 3. Two
        // values are enough because flags and id_schema are added only in versions 19 and 37.
        addSimpleUpdater(p, QStringLiteral("INSERT INTO status_relations VALUES(1,2)"));
        addSimpleUpdater(p, QStringLiteral("INSERT INTO status_relations VALUES(2,3)"));
        addSimpleUpdater(p, QStringLiteral("INSERT INTO status_relations VALUES(3,5)"));
        addSimpleUpdater(p, QStringLiteral("INSERT INTO status_relations VALUES(3,4)"));
        addSimpleUpdater(p, QStringLiteral("INSERT INTO status_relations VALUES(5,6)"));
        addSimpleUpdater(p, QStringLiteral("INSERT INTO status_relations VALUES(6,3)"));
        addPacket(17, p);
    }
    {
        PatchPacket p;
        addColumnCreator(p, QStringLiteral("documents"), QStringLiteral("date_changed"), kVarchar);
        // Takes the greatest date among history entries of the listed types, so types 2 and 7 do
        // not count as a change. A document without such an entry makes max() return NULL, and
        // ifnull then falls back to the document's own date. The dates are text, so max() compares
        // them as text.
        addSimpleUpdater(p, QStringLiteral(
            "UPDATE documents SET date_changed=ifnull((SELECT max(date) FROM doc_history "
            "WHERE doc_history.doc_id=documents.id AND doc_history.type IN (1,3,4,5,6,8)), documents.date)"));
        addPacket(18, p);
    }
    {
        PatchPacket p;
        // The relations inserted by version 17 read 0 here through the default. Adding the column
        // before those inserts would break them, as they give two values.
        addColumnCreator(p, QStringLiteral("status_relations"), QStringLiteral("flags"), QStringLiteral("INTEGER DEFAULT 0"));
        addPacket(19, p);
    }
    {
        PatchPacket p;
        addColumns(p, QStringLiteral("doc_versions"),
                   {{QStringLiteral("type"), QStringLiteral("INTEGER")},
                    {QStringLiteral("extension"), kVarchar},
                    {QStringLiteral("sum"), kVarchar}});
        // Each version row takes the value of its document as it is now: if a document of type 2
        // has versions 1 to 3, all three get type 2. Where no document row matches, the subquery
        // gives NULL.
        addSimpleUpdater(p, QStringLiteral(
            "UPDATE doc_versions SET type = (SELECT type FROM documents WHERE id = doc_versions.doc_id)"));
        addSimpleUpdater(p, QStringLiteral(
            "UPDATE doc_versions SET extension = (SELECT extension FROM documents WHERE id = doc_versions.doc_id)"));
        addSimpleUpdater(p, QStringLiteral(
            "UPDATE doc_versions SET sum = (SELECT sum FROM documents WHERE id = doc_versions.doc_id)"));
        addPacket(20, p);
    }
}

void StorageDbUpdater::addPackets21To30()
{
    {
        PatchPacket p;
        // Relies on documents.status_date_finish from version 2 and on the holidays table from
        // version 11.
        addPatch(p, new StatusDatesFinishRestorer);
        addPacket(21, p);
    }
    {
        PatchPacket p;
        // Repeats the fill of version 20 only for rows that still have no type, so filled rows
        // keep their values. In a chosen row all three columns are written again, and a row whose
        // document is gone stays NULL.
        addSimpleUpdater(p, QStringLiteral(
            "UPDATE doc_versions SET type = (SELECT type FROM documents WHERE id = doc_versions.doc_id),"
            "extension = (SELECT extension FROM documents WHERE id = doc_versions.doc_id),"
            "sum = (SELECT sum FROM documents WHERE id = doc_versions.doc_id) WHERE type IS NULL"));
        addPacket(22, p);
    }
    {
        PatchPacket p;
        // Existing accounts hold NULL here, not 0. In SQL the test is_disabled = 0 does not match
        // NULL, so a query for enabled accounts has to allow for both.
        addColumnCreator(p, QStringLiteral("users"), QStringLiteral("is_disabled"), QStringLiteral("INTEGER(1)"));
        addPacket(23, p);
    }
    {
        PatchPacket p;
        addTableCreator(p, QStringLiteral("doc_delivery"), S::kDocDelivery);
        addTableCreator(p, QStringLiteral("doc_reconcilement"), S::kDocReconcilement);
        addPacket(24, p);
    }
    {
        // The old attribute values had no key and are not carried over.
        PatchPacket p;
        // The drop has to come first: the creation text runs as CREATE TABLE IF NOT EXISTS, so
        // with the old table still there it would do nothing and the key would be missing.
        addSimpleUpdater(p, QStringLiteral("DROP TABLE doc_attr_values"));
        addTableCreator(p, QStringLiteral("doc_attr_values"), S::kDocAttrValuesV25);
        addPacket(25, p);
    }
    {
        PatchPacket p;
        addColumnCreator(p, QStringLiteral("documents"), QStringLiteral("rows"), QStringLiteral("INTEGER"));
        addColumnCreator(p, QStringLiteral("doc_versions"), QStringLiteral("rows"), QStringLiteral("INTEGER"));
        addPacket(26, p);
    }
    {
        PatchPacket p;
        addTableCreator(p, QStringLiteral("user_activity"), S::kUserActivityV27);
        // Version 30 replaces this table, and the index goes with it. The rebuild therefore
        // creates folder_idx once more under the same name.
        addSimpleUpdater(p, QStringLiteral("CREATE INDEX folder_idx ON user_activity(folder_id)"));
        addPacket(27, p);
    }
    {
        PatchPacket p;
        addTableCreator(p, QStringLiteral("vid_smets"), S::kVidSmets);
        addPacket(28, p);
    }
    {
        PatchPacket p;
        addColumnCreator(p, QStringLiteral("documents"), QStringLiteral("id_vid"), QStringLiteral("INTEGER(8) DEFAULT 0"));
        addColumnCreator(p, QStringLiteral("statuses"), QStringLiteral("group_id"), QStringLiteral("INTEGER"));
        addColumnCreator(p, QStringLiteral("statuses"), QStringLiteral("type"), QStringLiteral("INTEGER(1)"));
        // Neither column has a default, so this gives all statuses present now a group and a type.
        // A status inserted later gets NULL in both unless its INSERT sets them.
        addSimpleUpdater(p, QStringLiteral("UPDATE statuses SET group_id = -1, type = 1"));
        addPacket(29, p);
    }
    {
        PatchPacket p;
        addPatch(p, new UserActivityPrimaryKeyChanger);
        addPacket(30, p);
    }
}

void StorageDbUpdater::addPackets31To40()
{
    {
        PatchPacket p;
        // Becomes the fifth column of access_history, after client_type; the rebuild for version
        // 45 copies by that position.
        addColumnCreator(p, QStringLiteral("access_history"), QStringLiteral("params"), kVarchar);
        addPacket(31, p);
    }
    {
        PatchPacket p;
        addTableCreator(p, QStringLiteral("doc_dvk_checking"), S::kDocDvkChecking);
        addTableCreator(p, QStringLiteral("doc_messages"), S::kDocMessages);
        addTableCreator(p, QStringLiteral("doc_message_files"), S::kDocMessageFiles);
        addSimpleUpdater(p, QStringLiteral("CREATE INDEX docId_idx ON doc_messages(doc_id)"));
        addPacket(32, p);
    }
    {
        PatchPacket p;
        addTableCreator(p, QStringLiteral("roles"), S::kRoles);
        addTableCreator(p, QStringLiteral("user_roles"), S::kUserRoles);
        addPatch(p, new UserRolesCreator);
        addPacket(33, p);
    }
    {
        PatchPacket p;
        // Existing subscriptions read 0, so none of them counts as automatic.
        addColumnCreator(p, QStringLiteral("subscribe"), QStringLiteral("auto_subscribe"), QStringLiteral("INTEGER(1) DEFAULT 0"));
        addPacket(34, p);
    }
    {
        PatchPacket p;
        // Places the existing statuses in schema 0 through the default; version 36 adds the row
        // with that id.
        addColumnCreator(p, QStringLiteral("statuses"), QStringLiteral("id_schema"), QStringLiteral("INTEGER DEFAULT 0"));
        addPacket(35, p);
    }
    {
        PatchPacket p;
        addTableCreator(p, QStringLiteral("schema"), S::kSchema);
        // Gives the id explicitly, since SQLite would start numbering at 1 while statuses already
        // point to 0. use_general and is_active are left out and take their default of 1.
        addSimpleUpdater(p, QStringLiteral("INSERT INTO schema (id, id_company, name) VALUES(0, 0,'Общая схема')"));
        addPacket(36, p);
    }
    {
        PatchPacket p;
        // Added before the rebuild, because its copy uses SELECT * and needs four columns in the
        // old table. Existing relations fall into schema 0 through the default.
        addColumnCreator(p, QStringLiteral("status_relations"), QStringLiteral("id_schema"), QStringLiteral("INTEGER DEFAULT 0"));
        // SQLite cannot change the primary key of an existing table, so the table is built anew to
        // take id_schema into the key.
        addPatch(p, new StatusRelationsPrimaryKeyChanger);
        addPacket(37, p);
    }
    {
        PatchPacket p;
        addColumnCreator(p, QStringLiteral("users"), QStringLiteral("root"), kVarchar);
        addPatch(p, new SuperGroupCreator);
        addPacket(38, p);
    }
    {
        PatchPacket p;
        addTableCreator(p, QStringLiteral("domains"), S::kDomains);
        // Ids in domains come from AUTOINCREMENT and start at 1, so the default of -1 matches no
        // domain.
        addColumnCreator(p, QStringLiteral("users"), QStringLiteral("domain_id"), QStringLiteral("INTEGER(8) DEFAULT -1"));
        addPacket(39, p);
    }
    {
        PatchPacket p;
        addPatch(p, new UpdateUsersDomainId);
        addPacket(40, p);
    }
}

void StorageDbUpdater::addPackets41To50()
{
    {
        PatchPacket p;
        // Brings 0 to the column's default, so that accounts matching no domain share one value
        // instead of two.
        addSimpleUpdater(p, QStringLiteral("UPDATE users SET domain_id = -1 WHERE domain_id = 0"));
        addPacket(41, p);
    }
    {
        PatchPacket p;
        // A new file creates this table in version 14 and loses it here, so kDocTemplates is still
        // needed.
        addSimpleUpdater(p, QStringLiteral("DROP TABLE doc_templates"));
        addPacket(42, p);
    }
    {
        PatchPacket p;
        addColumns(p, QStringLiteral("doc_attributes"),
                   {{QStringLiteral("use_in_search"), QStringLiteral("INTEGER(8)")},
                    {QStringLiteral("show_in_columns"), QStringLiteral("INTEGER(8)")}});
        addPacket(43, p);
    }
    {
        PatchPacket p;
        // No defaults here: attributes defined before this version have NULL in is_active, which
        // is neither 0 nor 1 to a comparison.
        addColumns(p, QStringLiteral("doc_attributes"),
                   {{QStringLiteral("is_active"), QStringLiteral("INTEGER(1)")},
                    {QStringLiteral("def_val"), kVarchar},
                    {QStringLiteral("save_last_val"), QStringLiteral("INTEGER(8)")},
                    {QStringLiteral("doc_types"), kVarchar}});
        addPacket(44, p);
    }
    {
        // The mask step keeps the nine low bits, as 511 is 2^9 - 1: a mask of 1027 (1024 + 2 + 1)
        // becomes 3, and a NULL mask stays NULL.
        PatchPacket p;
        addPatch(p, new AccessHistoryPrimaryKeyChanger);
        // Only the nine module bits of the mask are still in use.
        addSimpleUpdater(p, QStringLiteral("UPDATE users SET mask = mask & 511"));
        addPacket(45, p);
    }
    {
        PatchPacket p;
        addColumns(p, QStringLiteral("users"),
                   {{QStringLiteral("date_create"), kVarchar},
                    {QStringLiteral("date_disabled"), kVarchar},
                    {QStringLiteral("disabled_message"), kVarchar}});
        addPacket(46, p);
    }
    {
        PatchPacket p;
        // Added first so that the patch finds the column. Version 63 puts the index on it.
        addColumnCreator(p, QStringLiteral("users"), QStringLiteral("login_lower"), kVarchar);
        addPatch(p, new UserLowerLoginsCreator);
        addPacket(47, p);
    }
    {
        PatchPacket p;
        addColumnCreator(p, QStringLiteral("users"), QStringLiteral("save_with_exit"), QStringLiteral("INTEGER(1)"));
        addPacket(48, p);
    }
    {
        PatchPacket p;
        addTableCreator(p, QStringLiteral("user_smets"), S::kUserSmets);
        addPacket(49, p);
    }
    {
        PatchPacket p;
        addTableCreator(p, QStringLiteral("agreements"), S::kAgreements);
        addPacket(50, p);
    }
}

void StorageDbUpdater::addPackets51To62()
{
    {
        PatchPacket p;
        addTableCreator(p, QStringLiteral("doc_agreements"), S::kDocAgreements);
        addPacket(51, p);
    }
    {
        PatchPacket p;
        addTableCreator(p, QStringLiteral("templates_tree_agreement"), S::kTemplatesTreeAgreement);
        addTableCreator(p, QStringLiteral("templates_agreement"), S::kTemplatesAgreement);
        addPacket(52, p);
    }
    {
        PatchPacket p;
        addTableCreator(p, QStringLiteral("doc_agree_check"), S::kDocAgreeCheck);
        addPacket(53, p);
    }
    {
        PatchPacket p;
        // Completes a table that version 53 created with only doc_id and user_id; rows written in
        // between have NULL in both added columns.
        addColumnCreator(p, QStringLiteral("doc_agree_check"), QStringLiteral("stage"), QStringLiteral("INTEGER(8)"));
        addColumnCreator(p, QStringLiteral("agreements"), QStringLiteral("user_id_set_ecp"), QStringLiteral("INTEGER"));
        addColumnCreator(p, QStringLiteral("doc_agree_check"), QStringLiteral("user_start_agree_id"), QStringLiteral("INTEGER"));
        addPacket(54, p);
    }
    {
        PatchPacket p;
        // Stands beside parent_doc_id, which the table has from the start; the two are separate
        // columns.
        addColumnCreator(p, QStringLiteral("doc_agreements"), QStringLiteral("doc_id"), QStringLiteral("INTEGER"));
        addPacket(55, p);
    }
    {
        PatchPacket p;
        addTableCreator(p, QStringLiteral("buildings_data"), S::kBuildingsData);
        addTableCreator(p, QStringLiteral("plans_data"), S::kPlansData);
        // With doc_id, plan_id and fact_id from the creation text these twenty names give
        // plans_data 23 columns. The spelling "adress" is the real column name, here and in
        // buildings_data, so queries have to use it as it is.
        const char* const planColumns[] = {
            "header", "object", "region", "adress", "cur_stage", "start_date_plan", "start_date_fact",
            "finish_date_plan", "finish_date_fact", "end_date", "prognos_date", "cost_dog", "cost_plan",
            "completed", "rent_dog_fact", "rent_plan_fact", "percent_plan", "percent_fact", "contractors",
            "plan_state"};
        // All of them are text, including costs, percentages and dates. Unless a query casts them,
        // SQLite compares them as text, where '9' is greater than '10'.
        for (const char* column : planColumns)
            addColumnCreator(p, QStringLiteral("plans_data"), QString::fromLatin1(column), kVarchar);
        addColumnCreator(p, QStringLiteral("buildings_data"), QStringLiteral("build_state"), kVarchar);
        addTableCreator(p, QStringLiteral("saved_filters"), S::kSavedFilters);
        addColumnCreator(p, QStringLiteral("documents"), QStringLiteral("smeta_indicators"), kVarchar);
        addTableCreator(p, QStringLiteral("doc_acts_info"), S::kDocActsInfo);
        addColumnCreator(p, QStringLiteral("documents"), QStringLiteral("info_widgets_state"), kVarchar);
        addPacket(56, p);
    }
    {
        PatchPacket p;
        addColumnCreator(p, QStringLiteral("doc_acts_info"), QStringLiteral("smet_name"), kVarchar);
        addColumnCreator(p, QStringLiteral("doc_acts_info"), QStringLiteral("smet_id"), QStringLiteral("INTEGER"));
        addPacket(57, p);
    }
    {
        // Subscribers hear of every kind of change: the fifteen low bits.
        PatchPacket p;
        // The default also reaches subscriptions that already exist, so they start with the full
        // mask without an UPDATE.
        addColumnCreator(p, QStringLiteral("subscribe"), QStringLiteral("mask_types_changes"),
                         QStringLiteral("INTEGER DEFAULT %1").arg(32767));
        addPacket(58, p);
    }
    {
        PatchPacket p;
        // Comes after version 56, which adds documents.smeta_indicators.
        addPatch(p, new UpdateSmetaIndicators);
        addPacket(59, p);
    }
    {
        PatchPacket p;
        addPatch(p, new UpdateUserAttrsInHistory);
        addPacket(60, p);
    }
    {
        PatchPacket p;
        addTableCreator(p, QStringLiteral("cumulative_statements"), S::kCumulativeStatements);
        // All three are NULL for documents stored before this version, so a reader has to take
        // NULL as no connection.
        addColumns(p, QStringLiteral("documents"),
                   {{QStringLiteral("cumul_statement_id"), QStringLiteral("INTEGER")},
                    {QStringLiteral("cumul_statement_connect_doc_id"), QStringLiteral("INTEGER")},
                    {QStringLiteral("cumul_statement_connect_vers"), QStringLiteral("INTEGER(8)")}});
        addColumns(p, QStringLiteral("doc_versions"),
                   {{QStringLiteral("num_invest"), kVarchar},
                    {QStringLiteral("grounding"), kVarchar},
                    {QStringLiteral("name_estimate"), kVarchar},
                    {QStringLiteral("num_estimate"), kVarchar},
                    {QStringLiteral("parent_vers"), kVarchar}});
        addPacket(61, p);
    }
    {
        PatchPacket p;
        // From here on doc_id, user_id and date no longer single out one history row, so code that
        // changes or deletes by these three may hit several.
        addPatch(p, new DocHistoryKeyRemover);
        addPacket(62, p);
    }
}

void StorageDbUpdater::addPackets63To70()
{
    {
        PatchPacket p;
        // One row for each pair of account and peer: a repeated login from the same peer has to
        // replace or update its row, as a second plain INSERT would break the key.
        addTableCreator(p, QStringLiteral("known_desks"), S::kKnownDesks);
        // A login finds its account by its lower-case login: without the
        // index each login reads every account.
        addSimpleUpdater(p, QStringLiteral("CREATE INDEX login_lower_idx ON users(login_lower)"));
        addPacket(63, p);
    }
}
