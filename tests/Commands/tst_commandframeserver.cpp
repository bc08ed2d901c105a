// The frame every request goes through, over the real server: for each root
// the server serves, a request with an unknown session or none gets the
// "session not found" answer and leaves no command-log line, and one with a
// live session runs between its start and done lines. The table must name
// every root of the server's parser, so a new command cannot miss a row.
#include "CmdParser/cmdparser.h"
#include "commandclient.h"
#include "fileclient.h"
#include "peerconnections.h"
#include "replyshape.h"
#include "serverports.h"
#include "serverprocess.h"
#include "storagedbfile.h"
#include "storageuserrows.h"
#include "testfiles.h"

#include <QtTest>

#include <memory>

namespace {

// The login request carries this text in plain form and writeData() stores its md5 in the user
// rows, so both sides come from the one constant. It is Cyrillic, so each login also takes
// non-ASCII text through the request. The change_user_password request in requestOf() repeats it
// as a literal.
const QString kPassword = QStringLiteral("Пароль-1");
// The number is also written out in the request attributes of requestOf(), in the approval rows of
// writeData() and in the userDone pattern of sessionRows(), which expects log lines ending in 110.
// Changing it here alone makes those disagree with the user row.
const qint64 kAdmin = 110; // right 0
// A second account, so that a session can be opened and logged out without ending the
// administrator's: a new login of a user ends that user's earlier session.
const qint64 kOther = 112;

// Builds the login request. The session attribute is a whole ready-made piece such as
// sessionAttribute() returns; left out, it leaves nothing but a blank before the closing slash.
QString login(const QString& user, const QString& sessionAttribute = QString())
{
    // The three values go in through one arg() call, which replaces all the places in a single
    // pass: a percent sign inside a value is not taken for another place. The ip attribute is
    // fixed text and has nothing to do with the local address the connection is made from.
    return QStringLiteral("<command::login client_type=\"2\" protocol_version=\"10\" version=\"202201\" "
                          "login=\"%1\" password=\"%2\" host=\"pc-7\" system_login=\"user\" ip=\"10.0.0.9\" %3/>")
        .arg(user, kPassword, sessionAttribute);
}

// Fills the database before the server starts, with the fixed ids that requestOf() names: folder
// 1, document 2, statement 3, spare document 5, approval rows 900 and 901. The steps are joined by
// &&, so the first one that fails ends the work and gives false, which stops initTestCase().
bool writeData(const StorageSchemaTestDb& db)
{
    using namespace StorageUserRows;
    // A role's rights are a string of 64 characters, one for each right, with '1' for a right that
    // is given. Here character 0 alone is set, so role 1 holds right 0 and no other.
    QString admin(64, '0');
    admin[0] = '1';
    // Shared by both users, so Admin and Other log in with the same password and differ in their
    // rights only by the role given to Admin at the end.
    const QVariantMap user{{"password", md5(kPassword)}, {"mask", 256}};
    // The user and role tables are emptied first so that the ids and names below are the only ones
    // there. Parents come before what refers to them: folder 1 before its documents, company 100
    // before its users, role 1 and the Admin row before the line that joins them.
    return db.execAll({"DELETE FROM users", "DELETE FROM user_roles", "DELETE FROM roles",
                       "INSERT INTO roles (id, name, mask) VALUES (1, 'admin', '" + admin + "')",
                       "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) "
                       "VALUES (1, -1, 0, 'Folder', 0, 1, 0)",
                       "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) "
                       "VALUES (2, 1, 1, 'Doc', 0, 1, 0)",
                       // An approval sheet of one stage with one approver.
                       "INSERT INTO agreements (id, parent_id, type, res_agree, name, stage, num_in_stage, user_id, "
                       "version) VALUES (900, 2, 25, -2, 'approver', 1, 1, 110, 1)",
                       "INSERT INTO agreements (id, parent_id, type, res_agree, name, stage, num_in_stage, user_id, "
                       "version) VALUES (901, 2, 26, -2, 'Этап 1', 1, 0, 110, 1)",
                       // Deleted by its row.
                       "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) "
                       "VALUES (5, 1, 1, 'Spare', 0, 1, 0)",
                       // A cumulative statement for the statement commands.
                       "INSERT INTO documents (id, parent_id, type, name, owner, parent_perm, status) "
                       "VALUES (3, 1, 35, 'Statement', 0, 1, 0)"})
           && addEntry(db, 100, -1, Company, "Trust") && addEntry(db, kAdmin, 100, User, "Admin", user)
           && addEntry(db, kOther, 100, User, "Other", user) && addUserRole(db, kAdmin, 1);
}

// A request of the root that its command carries out; %1 is where its
// session goes (a "session_id" attribute, or nothing).
QString requestOf(const QString& root, const QString& session)
{
    // The attributes of each root apart from its session, built once on the first call. Ids must
    // agree with writeData(): 1 is the folder, 2 the document, 3 the statement, 900 and 901 the
    // approval rows. Numbers such as 999999 are not among the rows written there, so those
    // commands run their course on an entry that was not set up. A changed id can change the
    // answer that sessionRows() expects.
    static const QHash<QString, QString> attributes{
        {"command::is_alive", ""},
        {"command::logout", ""},
        {"command::logMessageToServ", "logMessage=\"&lt;errorClientRequest typ=&quot;x&quot;/&gt;\""},
        {"command::get_doc_dvk_checking_info", "doc_id=\"2\""},
        {"command::create_doc_message", "doc_id=\"2\" to_id=\"112\" message=\"m\" status_on=\"1\""},
        {"command::delete_doc_message", "id=\"999999\""},
        {"command::get_folder_data", "id=\"1\""},
        {"command::folder_data_bread_crumbs", "dest_id=\"1\" curr_id=\"2\""},
        {"command::get_folder_structure", "id=\"1\""},
        {"command::get_specific_folder", "type=\"1\""},
        {"command::get_doc_info", "id=\"2\" type=\"3\""},
        {"command::get_attachments", "id=\"2\""},
        {"command::get_last_versions_for_diff", "doc_id=\"2\""},
        {"command::show_item", "id=\"2\""},
        {"command::show_src_item", "id=\"2\""},
        {"command::find_doc_by_path", "path=\"Folder/Doc\""},
        {"command::check_doc_path", "path=\"Folder\""},
        {"command::check_doc_name", "name=\"Doc\" parent_id=\"1\" doc_id=\"-1\" type=\"1\""},

        {"command::get_users_and_groups", "version=\"\""},
        {"command::getAccessJournalInfo", "dateStart=\"20000101000000\" dateEnd=\"29991231235959\" events=\"0\""},

        {"command::get_groups_with_users", ""},
        {"command::get_group_users", ""},
        {"command::create_user", "login=\"Framed\" parent_id=\"100\" password=\"d47674ac2c7e54972b55dccb0338e717\""},
        {"command::change_user_password", "user_id=\"112\" new_password=\"Пароль-1\""},
        {"command::remove_user", "user_id=\"999999\""},
        {"command::edit_user", ""},
        {"command::get_access_users_data", "users=\"110\" roles=\"1\""},
        {"command::get_bases_users_data", "users=\"110\" bases=\"3\""},
        {"command::add_user_to_cache", "user_id=\"999998\" parent_id=\"100\" login=\"Cached\" type=\"0\""},
        {"command::update_users_in_cache", ""},
        {"command::copy_users_in_cache", ""},
        {"command::change_user_password_in_cache", "user_id=\"112\" password=\"secret\""},
        {"command::delete_users_from_cache", "user_id=\"999998\""},
        {"command::move_users_in_cache", "user_ids=\"\" dest_id=\"100\""},
        {"command::set_root_perms", "all_mask=\"1\" owner_mask=\"3\""},
        {"command::update_backup_timer", ""},

        {"command::create_folder", "parent_id=\"1\" name=\"framed\""},
        {"command::create_doc_link", "parent_id=\"1\" src_id=\"2\" name=\"framed\""},
        {"command::create_building", "parent_id=\"1\" name=\"framed\""},
        {"command::create_contract", "parent_id=\"1\" name=\"framed\""},

        {"command::send_user_smets", "user_id=\"110\""},

        {"command::create_agreement", "parentId=\"2\" userId=\"110\" type=\"26\" name=\"framed\" numStage=\"9\""},
        {"command::delete_agreements", "parentDocId=\"2\" idWork=\"\" numStages=\"\""},
        {"command::update_doc_comment_agreement", "id=\"900\" parentId=\"2\" comments=\"c\""},
        {"command::remove_doc_agreement", "id=\"999999\" parentDocId=\"2\" parentId=\"900\""},
        {"command::change_version_stage_agreement", "id=\"901\" parentId=\"2\" version=\"1\""},
        {"command::change_result_agree_agreement", "id=\"900\" parentId=\"2\" stage=\"1\" resAgree=\"1\""},
        {"command::update_ecp_agreement", "id=\"900\" parentId=\"2\" userName=\"\" userId=\"110\""},
        {"command::get_template_list_agreement", "curFolderId=\"0\""},
        {"command::get_template_agreement", "tempId=\"1\""},
        {"command::save_template_agreement", "name=\"framed\""},
        {"command::create_folder_template_agreement", "name=\"framed\""},
        {"command::remove_template_agreement", "id=\"999999\""},
        {"command::update_template_permission_agreement", "templateId=\"999999\" type=\"1\""},
        {"command::add_template_agreement", "parentId=\"2\" curStage=\"20\" types=\"\" names=\"\" userIds=\"\""},
        {"command::send_notification_agreement", "docId=\"2\" userStartAgreeId=\"110\" stage=\"7\" date=\"x\""},
        {"command::stop_sending_notifications_agreement", "docId=\"2\" stage=\"7\" is_agree=\"1\" start_agree=\"0\""},

        {"command::edit_doc", "id=\"2\""},
        {"command::edit_doc_link", "id=\"2\""},
        {"command::edit_doc_version", "id=\"2\" version=\"1\" comment=\"c\""},
        {"command::replace_doc", "id=\"2\" parent_id=\"1\" name=\"Doc\""},
        {"command::delete_doc", "id=\"5\""},
        {"command::set_doc_permissions", "id=\"2\" parent_permissions=\"1\""},
        {"command::set_doc_subscribe", "id=\"2\""},
        {"command::show_notification_settings", ""},
        {"command::save_notification_settings", "email=\"admin@example.com\""},
        {"command::change_password", "id=\"2\" old_password=\"\" new_password=\"\""},
        {"command::send_tracking_key", ""},
        {"command::edit_building", "id=\"2\""},
        {"command::edit_plan", "id=\"2\""},
        {"command::edit_check", "id=\"2\""},
        {"command::get_checking_info", "id=\"2\""},
        {"command::get_included_docs", "id=\"2\" type=\"1\""},

        {"command::create_storage", "name=\"framed\""},
        {"command::get_storages_list", ""},
        {"command::change_storage", "id=\"999999\" name=\"framed\" timestamp=\"1\""},
        {"command::remove_storages", ""},
        {"command::create_wealth_list", "view_storage_id=\"1\""},
        {"command::get_wealth_list", "storage_id=\"1\""},
        {"command::remove_wealth", ""},
        {"command::change_wealth", ""},
        {"command::append_wealth", ""},
        {"command::import_wealth", "view_storage_id=\"1\""},
        {"command::get_fact", "plan_id=\"1\" selection=\"full\" begin_date=\"20240101\" end_date=\"20241231\""},
        {"command::create_material", ""},
        {"command::get_materials_list", ""},
        {"command::remove_materials", ""},
        {"command::change_material", "id=\"999999\" timestamp=\"1\""},
        {"command::update_depend_hash", ""},

        {"command::create_cumulative_statement", "parent_id=\"1\" name=\"framed\""},
        {"command::get_folder_cumul_statement", "folder_id=\"1\" type=\"2\""},
        {"command::get_estimates_cumul_statement", "ids=\"2\""},
        {"command::create_estimates_cumul_statement", "smet_id=\"3\""},
        {"command::update_cumul_statement", "smet_id=\"3\" is_new_version=\"0\""},
        {"command::show_changes_cumul_statement", "smet_id=\"3\""},
        {"command::remove_estimates_cumul_statement", "smet_id=\"3\" id=\"999\" remove_code=\"1\""},
        {"command::get_estimates_for_connect", "grounding=\"g\" cs_name=\"\" type_estimate=\"2\""},
        {"command::create_text_row", "smet_id=\"3\" num_project=\"0\""},
        {"command::cut_and_paste_row", "smet_id=\"3\" num_for_cut=\"1\" num_for_paste=\"1\""},
        {"command::create_connection", "smet_id=\"3\" id1=\"998\" id2=\"999\""},
        {"command::break_connection", "smet_id=\"3\" id=\"999\" type=\"2\""},

        {"command::edit_conclusion", "id=\"999999\""},
        {"command::delete_conclusion", "ids=\"999999\""},
        {"command::set_reconcilement", "id=\"999999\" result=\"1\""},
        {"command::send_conclusion", "id=\"999999\" addresses=\"a@example.org\""},
        {"command::get_checking_report_data", "type=\"0\""},
    };
    // Place 1 takes the root, place 2 the session attribute and place 3 the root's own attributes.
    // So show_item with sessionAttribute("1_110") becomes <command::show_item session_id="1_110"
    // id="2"/>. A root the table lacks, such as show_last_news or get_filials, gets an empty
    // string from value() and is sent with no attributes; a misspelt key would do the same without
    // any message.
    return QStringLiteral("<%1 %2 %3/>").arg(root, session, attributes.value(root));
}

// What a request of a live session of the administrator gives: its answer
// as ReplyShape shows its root (empty for the commands that answer nothing)
// and its command-log lines (each empty where there is none).
struct Row
{
    // Both the key that requestOf() looks its attributes up by and the name of the test row, so it
    // has to be spelled exactly as the parser has it.
    QString root;
    // Only the first word of the answer's first line is compared with this, so attributes and
    // nested elements of the answer are not checked here.
    QString answer;
    // Compared as exact text, not as a pattern. Commands that log the user have a tab and 110
    // after the word start, and that tab is part of the value.
    QString start;
    // A regular expression, because the line ends in a running time that differs from run to run.
    // Empty means that no such line may appear, not that it is ignored: compareLines() counts the
    // lines.
    QString done; // a pattern
    // The request format has no "session_id": one sent counts, else the
    // session logged in on the same connection.
    bool connectionSession = false;
};

// The rows run in this order against one server and one database, so what a command changes stays
// for the rows after it. That is why delete_doc is given document 5, which no other row uses,
// while document 2 has to last to the end. Each row logs in afresh, so the logout row takes no
// session away from the next one.
QList<Row> sessionRows()
{
    // For LogoutCommand this gives ^LogoutCommand done\t\d+$, which matches "LogoutCommand done",
    // a tab and a number such as 12. The anchors make any further text on the line a mismatch.
    const QString plainDone = QStringLiteral("^%1 done\\t\\d+$");
    // For the commands that also log who asked: after the time comes another tab and the
    // administrator's id, as in "RemoveDocMessageCommand done", tab, 12, tab, 110. With plainDone
    // such a line would fail at the second tab.
    const QString userDone = QStringLiteral("^%1 done\\t\\d+\\t110$");
    // The approval sheets' commands but the row creation end without a time.
    const QString finish = QStringLiteral("^%1 finish$");
    // A row with four values leaves connectionSession false; the fifth value true marks a root
    // that falls back on the connection's session. The names of log lines and answers are kept
    // letter for letter as the server writes them, odd spellings included, since tidying one here
    // would make its row fail.
    return {
        {"command::is_alive", "command::is_alive", "IsAliveCommand start", plainDone.arg("IsAliveCommand")},
        {"command::logout", "", "LogoutCommand start", plainDone.arg("LogoutCommand")},
        {"command::logMessageToServ", "", "LogMessageCommand from client start",
         plainDone.arg("LogMessageCommand from client")},
        {"command::get_doc_dvk_checking_info", "command::dvk_checking_info",
         "CreateDocDvkCkechingInfoCommand start\t110", userDone.arg("CreateDocDvkCkechingInfoCommand")},
        {"command::create_doc_message", "command::create_doc_message", "CreateDocMessageCommand start\t110",
         userDone.arg("CreateDocMessageCommand")},
        {"command::delete_doc_message", "command::delete_doc_message", "RemoveDocMessageCommand start\t110",
         userDone.arg("RemoveDocMessageCommand")},
        {"command::get_folder_data", "command::folder_data", "GetFolderDataCommand start",
         plainDone.arg("GetFolderDataCommand")},
        {"command::folder_data_bread_crumbs", "command::folder_data", "GetFolderDataBreadCrumbsCommand start",
         plainDone.arg("GetFolderDataBreadCrumbsCommand")},
        {"command::get_folder_structure", "command::folder_structure", "GetFolderStructureCommand start",
         plainDone.arg("GetFolderStructureCommand")},
        {"command::get_specific_folder", "command::get_specific_folder", "GetSpecificFolderCommand start",
         plainDone.arg("GetSpecificFolderCommand")},
        {"command::get_doc_info", "command::doc_info", "DocInfoCommand start", plainDone.arg("DocInfoCommand")},
        {"command::get_attachments", "command::attachments", "GetAttachmentsCommand start",
         plainDone.arg("GetAttachmentsCommand")},
        {"command::get_last_versions_for_diff", "command::last_versions_for_diff",
         "GetLastVersionsForDiffrCommand start", plainDone.arg("GetLastVersionsForDiffrCommand")},
        {"command::show_item", "command::folder_data", "ShowItemCommand start", plainDone.arg("ShowItemCommand")},
        {"command::show_src_item", "command::folder_data", "ShowSrcItemCommand start",
         plainDone.arg("ShowSrcItemCommand")},
        {"command::find_doc_by_path", "command::doc_by_path_found", "FindDocByPathCommand start",
         plainDone.arg("FindDocByPathCommand")},
        {"command::check_doc_path", "command::doc_path_checked", "CheckDocPathCommand start",
         plainDone.arg("CheckDocPathCommand")},
        {"command::check_doc_name", "command::doc_name_checked", "CheckDocNameCommand start",
         plainDone.arg("CheckDocNameCommand")},

        {"command::show_last_news", "command::show_last_news", "ShowLastNewsCommand start",
         plainDone.arg("ShowLastNewsCommand")},
        {"command::get_users_and_groups", "command::users", "GetUsersAndGroupsCommand start",
         plainDone.arg("GetUsersAndGroupsCommand")},
        {"command::get_filials", "command::create_filials", "GetFilialsCommand start",
         plainDone.arg("GetFilialsCommand"), true},
        {"command::getAccessJournalInfo", "command::access_journal_info", "GetAccessJournalInfoCommand start",
         plainDone.arg("GetAccessJournalInfoCommand")},

        {"command::get_groups_with_users", "command::groups_with_users", "GetGroupsWithUsersCommand start",
         plainDone.arg("GetGroupsWithUsersCommand")},
        {"command::get_group_users", "command::group_users", "GetGroupUsersCommand start",
         plainDone.arg("GetGroupUsersCommand")},
        {"command::create_user", "command::create_user", "CreateUserCommand start", plainDone.arg("CreateUserCommand")},
        {"command::change_user_password", "information::user_manage_error", "ChangeUserPasswordCommand start",
         plainDone.arg("ChangeUserPasswordCommand")},
        {"command::remove_user", "command::remove_user", "RemoveUsersCommand start",
         plainDone.arg("RemoveUsersCommand")},
        {"command::edit_user", "command::edit_user", "EditUserCommand start", plainDone.arg("EditUserCommand")},
        // The reports write their done line only.
        {"command::get_access_users_data", "command::access_users_data", "",
         plainDone.arg("GetAccessUsersReportCommand")},
        {"command::get_bases_users_data", "command::bases_users_data", "",
         plainDone.arg("GetBasesUsersReportCommand")},

        {"command::create_folder", "command::create_folder", "CreateFolderCommand start",
         plainDone.arg("CreateFolderCommand")},
        {"command::create_doc_link", "command::create_doc", "CreateDocLinkCommand start",
         plainDone.arg("CreateDocLinkCommand")},
        // The building's start line is spelled otherwise than its done line.
        {"command::create_building", "command::create_building", "CreateBuldingCommand start",
         plainDone.arg("CreateBuildingCommand")},
        {"command::create_contract", "command::create_contract", "CreateContractCommand start",
         plainDone.arg("CreateContractCommand")},

        {"command::send_user_smets", "command::send_user_smets_info", "SendUserSmetsInfoCommand start",
         plainDone.arg("SendUserSmetsInfoCommand"), true},

        {"command::create_agreement", "command::create_agreement", "CreateAgreementCommmand start",
         plainDone.arg("CreateAgreementCommmand")},
        {"command::delete_agreements", "command::remove_agreements", "DeleteAgreementsCommand start",
         finish.arg("DeleteAgreementsCommand")},
        {"command::update_doc_comment_agreement", "command::update_doc_comment_agreement",
         "UpdateCommentAgreementCommand start", finish.arg("UpdateCommentAgreementCommand")},
        {"command::remove_doc_agreement", "command::remove_doc_agreement", "RemoveDocAgreementCommand start",
         finish.arg("RemoveDocAgreementCommand")},
        {"command::change_version_stage_agreement", "command::change_version_stage_agreement",
         "ChangeVersionStageAgreementCommand start", finish.arg("ChangeVersionStageAgreementCommand")},
        {"command::change_result_agree_agreement", "command::change_result_agree_agreement",
         "ResulAgreeAgreementCommand start", finish.arg("ResulAgreeAgreementCommand")},
        {"command::update_ecp_agreement", "command::update_ecp_agreement", "UpdateECPAgreementCommand start",
         finish.arg("UpdateECPAgreementCommand")},
        {"command::get_template_list_agreement", "command::get_template_list_agreement",
         "GetTemplateListAgreementCommand start", finish.arg("GetTemplateListAgreementCommand"), true},
        {"command::get_template_agreement", "command::get_template_agreement", "GetTemplateAgreementCommand start",
         finish.arg("GetTemplateAgreementCommand"), true},
        {"command::save_template_agreement", "", "SaveTemplateAgreementCommand start",
         finish.arg("SaveTemplateAgreementCommand"), true},
        {"command::create_folder_template_agreement", "command::create_folder_template_agreement",
         "AddTemplateFolderAgreementCommand start", finish.arg("AddTemplateFolderAgreementCommand"), true},
        {"command::remove_template_agreement", "command::remove_template_agreement",
         "RemoveTemplateAgreementCommand start", finish.arg("RemoveTemplateAgreementCommand"), true},
        {"command::update_template_permission_agreement", "", "UpdateTemplatePermissionAgreementCommand start",
         finish.arg("UpdateTemplatePermissionAgreementCommand"), true},
        {"command::add_template_agreement", "command::add_template_agreement", "AddTemplateAgreementCommand start",
         finish.arg("AddTemplateAgreementCommand"), true},
        {"command::send_notification_agreement", "command::edit_doc", "SendNotificationAgreementCommand start",
         finish.arg("SendNotificationAgreementCommand")},
        {"command::stop_sending_notifications_agreement", "command::edit_doc",
         "StopSendingNotificationsAgreementCommand start", finish.arg("StopSendingNotificationsAgreementCommand")},

        {"command::edit_doc", "command::edit_doc", "EditDocCommand start", plainDone.arg("EditDocCommand")},
        {"command::edit_doc_link", "command::edit_doc_link", "EditDocLinkCommand start",
         plainDone.arg("EditDocLinkCommand")},
        // A comment stored is not answered.
        {"command::edit_doc_version", "", "EditDocVersionCommand start", plainDone.arg("EditDocVersionCommand")},
        {"command::replace_doc", "command::create_doc", "ReplaceDocCommand start", plainDone.arg("ReplaceDocCommand")},
        {"command::delete_doc", "command::delete_doc", "DeleteDocCommand start", plainDone.arg("DeleteDocCommand")},
        {"command::set_doc_permissions", "command::set_doc_permissions", "SetPermissionsCmd start",
         plainDone.arg("SetPermissionsCmd")},
        {"command::set_doc_subscribe", "", "SetSubscribeCmd start", plainDone.arg("SetSubscribeCmd")},
        {"command::show_notification_settings", "command::show_notification_settings",
         "ShowNotificationSettingsCommand start", plainDone.arg("ShowNotificationSettingsCommand")},
        {"command::save_notification_settings", "command::notification_status_off",
         "SaveNotificationSettingsCommand start", plainDone.arg("SaveNotificationSettingsCommand")},
        {"command::change_password", "command::change_password_result", "ChangePasswordCommand start",
         plainDone.arg("ChangePasswordCommand")},
        {"command::send_tracking_key", "command::tracking_doc_info", "SendTrackingKeyCmd start",
         plainDone.arg("SendTrackingKeyCmd")},
        {"command::edit_building", "command::edit_building", "EditBuildingCommand start",
         plainDone.arg("EditBuildingCommand")},
        {"command::edit_plan", "command::edit_plan", "EditPlanCommand start", plainDone.arg("EditPlanCommand")},
        {"command::edit_check", "command::edit_check", "EditCheckCommand start", plainDone.arg("EditCheckCommand")},
        {"command::get_checking_info", "command::checking_info", "GetCheckingInfoCommand start",
         plainDone.arg("GetCheckingInfoCommand")},
        // Its done line has a blank before the milliseconds.
        {"command::get_included_docs", "command::included_docs_info", "GetIncludedDocsInfoCommand start",
         "^GetIncludedDocsInfoCommand done \\d+$"},

        // The warehouse writes start lines only; a request that answers with
        // a list runs the list request inside itself.
        {"command::create_storage", "command::create_storage", "CreateStorageCommand start", ""},
        {"command::get_storages_list", "command::storages_list", "GetStoragesListCommand start", ""},
        {"command::change_storage", "information::storages_manage_error", "ChangeStorageCommand start", ""},
        {"command::remove_storages", "command::remove_storages", "RemoveStoragesCommand start", ""},
        {"command::create_wealth_list", "command::wealth_list", "CreateWealthListCommand start",
         "^GetWealthListCommand start$"},
        {"command::get_wealth_list", "command::wealth_list", "GetWealthListCommand start", ""},
        {"command::remove_wealth", "command::remove_wealth", "RemoveWealthCommand start", ""},
        {"command::change_wealth", "command::change_wealth", "ChangeWealthCommand start", ""},
        {"command::append_wealth", "information::storages_manage_error", "AppendWealthCommand start", ""},
        {"command::import_wealth", "command::wealth_list", "ImportWealthCommand start",
         "^GetWealthListCommand start$"},
        {"command::get_fact", "command::fact_results", "GetFactCommand start", ""},
        {"command::create_material", "command::create_material", "CreateMaterialCommand start", ""},
        {"command::get_materials_list", "command::materials_list", "GetMaterialsListCommand start", ""},
        {"command::remove_materials", "command::remove_materials", "RemoveMaterialsCommand start", ""},
        {"command::change_material", "information::storages_manage_error", "ChangeMaterialCommand start", ""},
        {"command::update_depend_hash", "", "UpdateDependHashCommand start", ""},

        {"command::create_cumulative_statement", "command::create_cumulative_statement",
         "CreateCumulativeStatement start", plainDone.arg("CreateCumulativeStatement")},
        {"command::get_folder_cumul_statement", "command::get_folder_cumul_statement",
         "GetFolderDataCumulativeStatementCommand start", plainDone.arg("GetFolderDataCumulativeStatementCommand")},
        {"command::get_estimates_cumul_statement", "command::get_estimates_cumul_statement",
         "GetEstimatesDataCumulativeStatementCommand start",
         plainDone.arg("GetEstimatesDataCumulativeStatementCommand")},
        {"command::create_estimates_cumul_statement", "", "CreateEstimatesCumulativeStatementCommand start",
         plainDone.arg("CreateEstimatesCumulativeStatementCommand")},
        {"command::update_cumul_statement", "command::update_cumul_statement", "UpdateCumulStateCommand start",
         plainDone.arg("UpdateCumulStateCommand")},
        {"command::show_changes_cumul_statement", "command::show_changes_cumul_statement",
         "ShowChangesCumulStateCommand start", plainDone.arg("ShowChangesCumulStateCommand")},
        {"command::remove_estimates_cumul_statement", "command::remove_estimates_cumul_statement",
         "RemoveEstimatesCumulativeStatementCommand start",
         plainDone.arg("RemoveEstimatesCumulativeStatementCommand")},
        {"command::get_estimates_for_connect", "command::get_estimates_for_connect",
         "GetEstimatesForConnectCommand start", plainDone.arg("GetEstimatesForConnectCommand")},
        {"command::create_text_row", "command::create_text_row", "CreateTextRowCommand start",
         plainDone.arg("CreateTextRowCommand")},
        {"command::cut_and_paste_row", "command::cut_and_paste_row", "CutAndPasteRowCommand start",
         plainDone.arg("CutAndPasteRowCommand")},
        {"command::create_connection", "command::create_connection", "CreateConnectionCommand start",
         plainDone.arg("CreateConnectionCommand")},
        {"command::break_connection", "command::break_connection", "BreakConnectionCommand start",
         plainDone.arg("BreakConnectionCommand")},

        // A conclusion the cache lacks is answered as deleted; answering or
        // sending one is refused.
        {"command::edit_conclusion", "command::delete_conclusion", "EditConclusionCommand start",
         plainDone.arg("EditConclusionCommand")},
        {"command::delete_conclusion", "command::delete_conclusion", "DeleteConclusionCommand start",
         plainDone.arg("DeleteConclusionCommand")},
        {"command::set_reconcilement", "information::error", "SetReconcilementCommand start", ""},
        {"command::send_conclusion", "information::error", "SendConclusionCommand start", ""},
        {"command::get_checking_report_data", "command::checking_report_data", "GetDataForCheckingReport start",
         plainDone.arg("GetDataForCheckingReport")},
    };
}

// The requests of the administration tools, which carry no session: from
// the local machine they are obeyed whatever session they name, answer
// nothing and write these lines.
QList<Row> sessionlessRows()
{
    // The same form as the done pattern of sessionRows(): the command's name, a tab and the
    // running time up to the end of the line.
    const QString plainDone = QStringLiteral("^%1 done\\t\\d+$");
    QList<Row> rows;
    // Pairs of a root and the name its log lines begin with. Both lines are made from the one
    // name, so a command whose start and done lines differ in spelling would need a row of its
    // own.
    const QList<QPair<QString, QString>> logged{
        {"command::add_user_to_cache", "AddUserToCacheCommand"},
        {"command::update_users_in_cache", "UpdateUsersInCacheCommand"},
        {"command::copy_users_in_cache", "CopyUsersInCacheCommand"},
        {"command::change_user_password_in_cache", "ChangeUserPasswordInCacheCommand"},
        {"command::delete_users_from_cache", "DeleteUsersFromCacheCommand"},
        {"command::move_users_in_cache", "MoveUsersInCacheCommand"},
    };
    // The answer stays empty for these. For move_users_in_cache the row holds
    // "MoveUsersInCacheCommand start" and ^MoveUsersInCacheCommand done\t\d+$.
    for (const auto& root : logged)
        rows << Row{root.first, "", root.second + " start", plainDone.arg(root.second)};
    // These two write no line at all. They are still listed, because everyRootIsInTheTable()
    // counts them and because the empty texts make compareLines() insist on zero lines.
    rows << Row{"command::set_root_perms", "", "", ""} << Row{"command::update_backup_timer", "", "", ""};
    return rows;
}

// The roots of the requests that end an upload (their frame is the upload
// tests' matter).
QStringList fileRootsServed()
{
    // Compared with the parser's separate list of file roots, not with its list of command roots.
    // That is how send_conclusion can stand both here and in sessionRows(): it is checked once
    // against each list.
    QStringList roots{
        // Documents and versions made of the uploaded file
        "command::create_doc",
        "command::create_doc_version",
        // Exported files and estimate attachments
        "command::create_file",
        "command::create_smet_attachment",
        // Conclusions
        "command::create_conclusion",
        "command::send_conclusion",
    };
    // The list above is grouped by subject for the reader; sorting makes its order agree with the
    // sorted list of the parser, as the two are compared element by element.
    std::sort(roots.begin(), roots.end());
    return roots;
}

// An empty QString passed in place of this result means that the request has no session_id at all,
// which is a different case from a session_id with an unknown value. The id is put in as it
// stands, without escaping.
QString sessionAttribute(const QString& sessionId)
{
    return QStringLiteral("session_id=\"%1\"").arg(sessionId);
}

// The path is relative, so the test has to run in the directory under which the server writes its
// log folder. The date in the name is eight digits, year first, worked out anew on each call.
QString todaysLog()
{
    return QStringLiteral("log/command_log_%1.txt").arg(QDate::currentDate().toString("yyyyMMdd"));
}

// The command log's lines, without their time stamps, from line from on.
QStringList logTexts(int from = 0)
{
    // Reads the whole log again on each call, so a caller can take the size first, send a request
    // and then ask for the lines from that size on to see just what was added.
    QStringList texts;
    for (const QByteArray& line : readFile(todaysLog()).split('\n')) {
        // The text after the last line break is empty and must not count as a line, or each size
        // taken as a starting point would be one too high. Of the others only the part up to the
        // first tab is cut off, so the tabs before a time or a user id remain for the patterns. A
        // line without a tab is kept whole, as indexOf() then gives -1 and the cut starts at 0.
        if (!line.isEmpty())
            texts << QString::fromLatin1(line.mid(line.indexOf('\t') + 1));
    }
    // When nothing was added, from equals the size and the result is an empty list, which is what
    // the tests of refused requests compare with.
    return texts.mid(from);
}

} // namespace

// Runs all tests against one server process, started in initTestCase() and stopped in
// cleanupTestCase(). The tests share its log, and follow one pattern: bring earlier requests to an
// end, note the number of log lines, send a request, wait with settled() and look at the lines
// added since. Anything that writes to the log between the count and the comparison would be taken
// for the request's own lines, so connections and logins come before the count unless they are
// what is tested.
class tst_CommandFrameServer : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this by its name once before the first test; if a check in it fails, no test
    // runs.
    void initTestCase();
    // Called once after the last test, and also after a failed initTestCase(), so it cannot take
    // for granted that a server was created.
    void cleanupTestCase();

    void everyRootIsInTheTable();
    // Qt Test finds this by the _data ending and calls frameOfEveryRoot() once for each row it
    // adds.
    void frameOfEveryRoot_data();
    void frameOfEveryRoot();
    void sessionlessRequests_data();
    void sessionlessRequests();
    void loginNeedsNoSession();
    void fileChannelTextRequests();

private:
    // A new connection with a fresh session of the user (which ends the
    // user's earlier one), from an address of its own: the lines of one
    // address's logins are paced, and the last of a burst would come later,
    // among another request's lines.
    bool logIn(CommandClient& client, QString* sessionId, const QString& user = QStringLiteral("Admin"))
    {
        // A failed connection returns before the id is written, so the caller's string keeps its
        // old value. The caller has to go by the result and not by the string.
        if (!connectFrom(client.socket(), unusedLoopbackPeer(), m_ports.cmd))
            return false;
        *sessionId = ReplyShape::loginSessionId(client.request(login(user)));
        // An empty id is how a refused login shows. initTestCase() relies on this to try again
        // until the server lets users in.
        return !sessionId->isEmpty();
    }
    // Requests run one at a time, so once a later request is answered the
    // earlier one has written its lines. A keep-alive of no session writes
    // none.
    // The lines of one request: its start line and a done line matching the
    // pattern, each only where it is not empty.
    static void compareLines(const QStringList& lines, const QString& start, const QString& done)
    {
        // Only the number of entries in this list is used; the texts themselves are compared
        // below. The checking macros return from this helper alone, so after a failure the calling
        // test goes on with its next statement, although it is already marked as failed.
        QStringList expected;
        if (!start.isEmpty())
            expected << start;
        if (!done.isEmpty())
            expected << done;
        // Comes before first() and last(), which need a list that is not empty. It also catches
        // surplus lines: with a start and a done expected there must be exactly two, so first()
        // and last() are then different lines.
        QCOMPARE(lines.size(), expected.size());
        if (!start.isEmpty())
            QCOMPARE(lines.first(), start);
        // The line found is passed as the message, so a failure shows the real text and not just
        // that the match was false.
        if (!done.isEmpty())
            QVERIFY2(QRegularExpression(done).match(lines.last()).hasMatch(), qPrintable(lines.last()));
    }
    // Sends a keep-alive without a session and waits for its refusal, which marks the point where
    // the requests before it on this connection have been dealt with. The refusal comes even on a
    // connection that is logged in, as this root needs the session in the request itself. It also
    // shows that no unexpected answer was waiting: such an answer would be read in place of the
    // refusal and give false.
    static bool settled(CommandClient& client)
    {
        return ReplyShape::of(client.request("<command::is_alive/>"))
               == QLatin1String("command::session_not_found replaced=0");
    }

    // The database the server works on. It has to be there for as long as the server runs, so it
    // is built before the start and removed after the stop.
    StorageDbFile m_file;
    // Held by pointer because the process object is created only once the data, the ports and the
    // settings are in place.
    std::unique_ptr<ServerProcess> m_server;
    // The command port is used by the CommandClient connections, the data port by the FileClient
    // ones.
    ServerPorts m_ports;
};

// The order matters: data, ports and settings must be ready before the server starts, as it fills
// its caches from the database while starting. Each step is checked, so that a failure is reported
// where it happens and not as a later login that never succeeds.
void tst_CommandFrameServer::initTestCase()
{
    QVERIFY(m_file.build());
    QVERIFY(m_file.renew());
    QVERIFY(writeData(m_file.db()));
    // The ports are chosen per run, so that the clients have to take them from m_ports and never
    // from a fixed number.
    m_ports = useFreePorts();
    // Each request's lines are read as soon as it is answered, each from an
    // address of its own: the bound over all addresses is other tests'
    // matter.
    writeServerSetting(QStringLiteral("peer_entries_per_second"), 1000000);
    QVERIFY(ServerProcess::install());
    m_server = std::make_unique<ServerProcess>();
    QVERIFY2(m_server->start(m_ports.cmd), m_server->errors());
    // Logins are refused while the caches load.
    QString sessionId;
    // Each attempt opens a new connection, which is closed when the client goes out of scope. The
    // id is not used afterwards: the tests log in for themselves.
    const auto logsIn = [this, &sessionId] {
        CommandClient client;
        return logIn(client, &sessionId);
    };
    // Repeats the login until it succeeds or the time is up. A single attempt would depend on how
    // fast the caches load.
    QTRY_VERIFY_WITH_TIMEOUT(logsIn(), ServerProcess::kWaitMs);
}

void tst_CommandFrameServer::cleanupTestCase()
{
    // A server that ends with an exit code other than 0 fails the run here, even when every test
    // has passed.
    if (m_server)
        QCOMPARE(m_server->stop(), 0);
    // The process object goes before the database file is removed, so that nothing is still using
    // the file. After a failed start the pointer may be null, and reset() then does nothing.
    m_server.reset();
    m_file.remove();
}

// The login is the one root that takes no session (loginNeedsNoSession).
// Each root that ends an upload is named in fileRootsServed().
void tst_CommandFrameServer::everyRootIsInTheTable()
{
    // The parser is linked into the test, so its list is read directly and not asked from the
    // running server. The login is taken out because it has a test of its own and no row in either
    // table.
    QStringList roots = CmdParser::instance()->roots();
    roots.removeOne(QStringLiteral("command::login"));
    std::sort(roots.begin(), roots.end());
    QStringList table;
    // Both tables are joined, so a root has to stand in exactly one of them. The comparison is of
    // sorted lists, not of sets: a root listed twice fails as well as one left out or one that the
    // parser no longer knows.
    for (const Row& row : sessionRows() + sessionlessRows())
        table << row.root;
    std::sort(table.begin(), table.end());
    QCOMPARE(roots, table);
    // The roots that end an upload are kept by the parser in a list of their own, so a new one
    // shows up here and not in the comparison above.
    QStringList fileRoots = CmdParser::instance()->fileRoots();
    std::sort(fileRoots.begin(), fileRoots.end());
    QCOMPARE(fileRoots, fileRootsServed());
}

// The column names and types have to match the QFETCH lines of frameOfEveryRoot(); a difference
// shows only at run time.
void tst_CommandFrameServer::frameOfEveryRoot_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("done");
    QTest::addColumn<bool>("connectionSession");
    for (const Row& row : sessionRows()) {
        // The root serves as the row's name, so a failure names the command and a single one can
        // be run by giving that name on the command line.
        QTest::newRow(qPrintable(row.root))
            << row.root << row.answer << row.start << row.done << row.connectionSession;
    }
}

// Takes one root through both sides of the frame. First it is sent with three sessions that must
// not work, and the log must not grow; then with a live session, and the log must grow by exactly
// the lines of its row.
void tst_CommandFrameServer::frameOfEveryRoot()
{
    QFETCH(QString, root);
    QFETCH(QString, answer);
    QFETCH(QString, start);
    QFETCH(QString, done);
    QFETCH(bool, connectionSession);
    CommandClient client;
    QString sessionId;
    // This login ends the administrator's session of the row before, so nothing of that session is
    // carried over.
    QVERIFY(logIn(client, &sessionId));
    // Without a session of its own such a request acts under the
    // connection's: it is refused only where no live session is bound.
    CommandClient unbound;
    // Connected but not logged in, so no session is bound to this connection. It is opened for
    // each row, even where the other client takes the refused requests.
    QVERIFY(unbound.connectTo(m_ports.cmd));
    // For is_alive the logged-in connection itself is used, which shows that its bound session
    // does not stand in for a missing one. For get_filials that session would count and the
    // request would be carried out, so the unbound connection has to take it.
    CommandClient& refused = connectionSession ? unbound : client;
    // Unknown and missing sessions, and one logged out: answered, and not
    // one line.
    CommandClient logoutClient;
    // The third case is an id that was valid a moment ago. It belongs to Other, since another
    // login as Admin would end the session that the live request below needs.
    QString goneId;
    QVERIFY(logIn(logoutClient, &goneId, QStringLiteral("Other")));
    // Sent without waiting for a reply, because a logout is not answered. The settled() after it
    // makes sure that the session is really gone before its id is tried.
    QVERIFY(logoutClient.send(QStringLiteral("<command::logout session_id=\"%1\"/>").arg(goneId)));
    QVERIFY(settled(logoutClient));
    // Counted after both logins and the logout, so that their lines lie before this point and only
    // those of the tested root come after it.
    const int before = logTexts().size();
    for (const QString& session : {sessionAttribute("1_110"), QString(), sessionAttribute(goneId)}) {
        // The whole shape is compared, not just its first word. All three cases get the same
        // answer, so a client cannot tell from it whether an id ever existed.
        QCOMPARE(ReplyShape::of(refused.request(requestOf(root, session))),
                 QStringLiteral("command::session_not_found replaced=0"));
    }
    // Without this wait an empty log could simply mean that it was read too soon.
    QVERIFY(settled(refused));
    QCOMPARE(logTexts(before), QStringList());

    // The session is named in the request even for the roots that could use the connection's, so
    // all rows are sent the same way.
    QVERIFY(client.send(requestOf(root, sessionAttribute(sessionId))));
    // From an answer such as "command::folder_data" followed by attributes, section() keeps the
    // part before the first white space. value(0) gives an empty string when there are no lines,
    // so an empty answer fails the comparison and does not read past the end. A root with no
    // expected answer is covered by the next check, which would meet the surplus reply.
    if (!answer.isEmpty())
        QCOMPARE(ReplyShape::lines(client.nextReply()).value(0).section(QRegularExpression("\\s"), 0, 0), answer);
    QVERIFY(settled(client));
    // A command that answers nothing may still wait for its write when the
    // keep-alive is answered; its done line follows the write.
    const int lineCount = int(!start.isEmpty()) + int(!done.isEmpty());
    // Waits for at least that many lines; the exact number is left to compareLines(), which fails
    // at once if there are more. The old starting point still holds, as the refused requests added
    // nothing.
    QTRY_VERIFY_WITH_TIMEOUT(logTexts(before).size() >= lineCount, ServerProcess::kWaitMs);
    compareLines(logTexts(before), start, done);
}

// There is no column for an answer, as these requests have none; the test checks that through
// settled().
void tst_CommandFrameServer::sessionlessRequests_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("done");
    for (const Row& row : sessionlessRows())
        QTest::newRow(qPrintable(row.root)) << row.root << row.start << row.done;
}

// Obeyed without a session, or with any session named; never answered. The
// lines of requests without a session are paced per address: each comes
// from a local address of its own.
void tst_CommandFrameServer::sessionlessRequests()
{
    QFETCH(QString, root);
    QFETCH(QString, start);
    QFETCH(QString, done);
    // Each request is thus carried out twice on the same running server and has to write the same
    // lines both times, also when the user it adds is already there or the one it deletes is
    // already gone.
    for (const QString& session : {QString(), sessionAttribute("1_110")}) {
        CommandClient client;
        // Connects without logging in: a login would bind a session to the connection and write
        // lines of its own.
        QVERIFY(connectFrom(client.socket(), unusedLoopbackPeer(), m_ports.cmd));
        const int before = logTexts().size();
        // Only sent, not awaited, since no reply comes. If the command did answer, settled() on
        // the next step would read that answer first and fail.
        QVERIFY(client.send(requestOf(root, session)));
        // The keep-alive's answer is the first one that comes.
        QVERIFY(settled(client));
        // Compared at once, without polling: these commands have written their lines by the time
        // the keep-alive is answered. After a failure the loop still goes on to the second
        // session.
        compareLines(logTexts(before), start, done);
    }
}

// The login takes no session: whatever session its request names, it is
// carried out between its start and done lines. Each comes from an address
// of its own, as the lines of requests without a session are paced per
// address.
void tst_CommandFrameServer::loginNeedsNoSession()
{
    // The session attribute goes in at the end of the login request. The first value is one the
    // server does not know, which gets any request of sessionRows() refused.
    for (const QString& session : {sessionAttribute("1_110"), QString()}) {
        CommandClient client;
        QVERIFY(connectFrom(client.socket(), unusedLoopbackPeer(), m_ports.cmd));
        const int before = logTexts().size();
        // A session id in the reply shows that the login was really carried out; the log lines
        // alone would not tell whether it succeeded.
        QVERIFY(!ReplyShape::loginSessionId(client.request(login("Admin", session))).isEmpty());
        QVERIFY(settled(client));
        // Read once and kept, so that the number and both texts are checked on the same state of
        // the log.
        const QStringList lines = logTexts(before);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.first(), QStringLiteral("LoginCommand start"));
        QVERIFY2(QRegularExpression("^LoginCommand done\\t\\d+$").match(lines.last()).hasMatch(),
                 qPrintable(lines.last()));
    }
}

// The file channel's text requests go through the same frame.
void tst_CommandFrameServer::fileChannelTextRequests()
{
    // This connection supplies the live session and later serves to wait for the log. The requests
    // under test go over the file channel.
    CommandClient commands;
    QString sessionId;
    QVERIFY(logIn(commands, &sessionId));
    // Makes sure that the login's own lines are in the log before they are counted, as otherwise
    // its done line could be taken for one of the two expected below.
    QVERIFY(settled(commands));
    const int before = logTexts().size();
    FileClient refused;
    QVERIFY(refused.connectTo(m_ports.data));
    // The request text is the same as on the command channel; textFrame() puts it into the form
    // that the file channel takes.
    QVERIFY(refused.sendRaw(FileClient::textFrame(requestOf("command::is_alive", sessionAttribute("1_110")))));
    QCOMPARE(ReplyShape::of(refused.nextAnswer().text()), QStringLiteral("command::session_not_found replaced=0"));

    FileClient live;
    QVERIFY(live.connectTo(m_ports.data));
    // The session was opened on the command connection and is named here on another one to the
    // data port: a session is not tied to the channel it was opened on.
    QVERIFY(live.sendRaw(FileClient::textFrame(requestOf("command::is_alive", sessionAttribute(sessionId)))));
    QCOMPARE(ReplyShape::of(live.nextAnswer().text()), QStringLiteral("command::is_alive"));
    QVERIFY(settled(commands));
    // Two lines are the start and the done of the live request alone. The refused one lies after
    // the same starting point, so a line from it would be counted too and spoil the number.
    QTRY_COMPARE(logTexts(before).size(), 2);
    QCOMPARE(logTexts(before).first(), QStringLiteral("IsAliveCommand start"));
}

// Gives the test an application object without a window system, which is enough for the sockets
// and the process. The moc file is included below because the class with Q_OBJECT is declared in
// this source file and not in a header.
QTEST_GUILESS_MAIN(tst_CommandFrameServer)
#include "tst_commandframeserver.moc"
