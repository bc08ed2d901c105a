/*
 * Holds the server's settings as one table built by the compiler, and finds a row's place in it by
 * key. A reader passes the key, and the group if the row has one, to indexOf; the number that
 * comes back picks the row of kSettings, which says where the value lies and what text to fall
 * back to. The table is inline and constexpr, so the files that include it share one read-only
 * copy and need no initialisation first. Rows are found by content, so a row may move, while a
 * renamed key must also change wherever it is asked for.
 */
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

// One setting the server reads: where it is stored, its key, the default a
// getter falls back to (as text), and what it governs. The getters of
// ServerSettings take their key and default from here, and the README's
// settings table is checked against this list by a test, so the three cannot
// drift apart.
struct SettingInfo
{
    // Tells a reader which storage to open; the group then picks the section inside an INI file.
    // The enumerators are unscoped but sit inside the struct, which is why the rows write
    // SettingInfo::Registry. indexOf does not look at the store: if rows of two stores had the
    // same group and key, it would return the earlier one whichever store was meant. A new INI
    // file therefore needs group names of its own, as "bases" and "notify" are now. A new
    // enumerator also needs code that reads from that place, since the list itself opens nothing.
    enum Store {
        // The server's key: registry/HKEY_LOCAL_MACHINE/Software/<service name>.ini
        Registry,
        // A group of "settings.ini" in the program directory.
        SettingsIni,
        // A group of "notify_settings.ini" in the program directory.
        NotifyIni,
    };

    // The rows of kSettings fill the fields by position, so this order is part of the table's
    // format: store, group, key, default, meaning. In the first row that gives Registry, no group,
    // "cmd_port", "21600" and the port's description. The four fields after this one have the same
    // type, so the compiler accepts a row with two of them swapped, and it would show up as a key
    // that is not found or a wrong default. A row cut short leaves its last pointers null; each
    // row needs all five.
    Store store;
    // The group of an INI file; none for the registry.
    const char* group;
    // Empty for a group whose keys are data (the bases: id = name).
    const char* key;
    // Text for every kind of value, so that numbers, flags, times of day and plain strings fit one
    // table; turning it into a number is the reader's work. The unit is not part of the text but
    // stands in the key or the meaning: "120000" of frame_timeout_ms is two minutes, "900000" of
    // domain_bind_window_ms fifteen, "128" of cmd_frame_budget_mib is MiB. Some meanings repeat
    // the default as the value for bad input, as dayCountForStoring (20), dayCountForAccessHistory
    // (14) and m_count (10) do, so a new default there means editing both texts.
    const char* defaultText;
    // Prose for people; nothing in this header reads it. Keys and values in it stand in
    // backquotes, and several rows name another row's key, as backupTime does with useBackupTime,
    // so renaming a key means searching these texts too. Some also carry numbers that have no row
    // of their own, such as the 256 file-channel and 512 SOAP connections in all. Others give a
    // rule to work out: ldap_check_threads at 4 lets 16 checks wait, while at 1 the floor of 8
    // applies instead of 4.
    const char* meaning;
};

namespace SettingsList {

// In the order the README lists them: by subject.
inline constexpr SettingInfo kSettings[] = {
    // Ports and the client product
    {SettingInfo::Registry, "", "cmd_port", "21600", "TCP port of the command channel (the clients' XML requests); read at start"},
    {SettingInfo::Registry, "", "data_port", "21601", "TCP port of the file channel (uploads, downloads, searches, client updates); read at start"},
    {SettingInfo::Registry, "", "soap_port", "21602", "TCP port of the SOAP/HTTP endpoint for outside systems; read at start"},
    {SettingInfo::Registry, "", "mySql_IP", "", "host handed to the client product's server program (`-host=`)"},
    {SettingInfo::Registry, "", "mySql_Port", "3306", "port handed to the client product's server program (`-port=`)"},
    {SettingInfo::Registry, "", "common_base_password", "80637", "password of the client product's common base, given to its server program on standard input and to every client that logs in, in its login answer"},
    {SettingInfo::Registry, "", "client_id", "0", "kind of client installation; 1 turns on the DVK checking fields"},
    {SettingInfo::Registry, "", "filials_company_name", "Орвин", "company whose groups the filials list of the reports carries"},
    // Connections and requests
    {SettingInfo::Registry, "", "cmd_max_connections", "512", "command-channel connections in all"},
    {SettingInfo::Registry, "", "cmd_max_connections_per_peer", "64", "command-channel connections from one address"},
    {SettingInfo::Registry, "", "cmd_max_connections_per_user", "32", "command-channel connections one user holds, logged in or carrying a request that names his session; past it his connection silent the longest closes, or the new one is refused when each of his is busy"},
    {SettingInfo::Registry, "", "file_max_connections_per_peer", "32", "file-channel connections from one address (of 256 in all)"},
    {SettingInfo::Registry, "", "file_max_connections_per_user", "32", "file-channel connections one user holds with a live session, busy ones included; past it his connection silent the longest closes, or the new one is refused when each of his is busy"},
    {SettingInfo::Registry, "", "soap_max_connections_per_peer", "8", "SOAP connections from one address (of 512 in all)"},
    {SettingInfo::Registry, "", "cmd_frame_budget_mib", "128", "MiB of command requests not yet whole or not yet handled, over all connections, one connection or address at most half of it; when full, the connection holding the most is closed (see Bounds)"},
    {SettingInfo::Registry, "", "file_frame_budget_mib", "128", "the same for file-channel opening frames and text requests"},
    {SettingInfo::Registry, "", "soap_request_budget_mib", "64", "MiB of SOAP requests being read, over all connections; one connection or address at most half of it; when full, the connection holding the most is closed (see Bounds)"},
    {SettingInfo::Registry, "", "soap_spool_budget_mib", "256", "MiB of disk the SOAP getDocuments answers larger than 256 KiB may hold in `storage/temp/`, made and not yet sent, all together; they take only room a user's upload would find there too (the free space beyond `upload_free_space_reserve_mb` and the uploads under way), and give it back to uploads, the databases and backups; a budget larger than that room lets them take no more than the room (see Bounds)"},
    {SettingInfo::Registry, "", "cmd_reply_budget_mib", "256", "MiB of replies waiting for clients that read slowly, and of the listings being built for them, on the command, file and SOAP channels together; past it the user (or the address without a session) with the most unread loses connections, its largest first"},
    {SettingInfo::Registry, "", "frame_timeout_ms", "120000", "time from a request's (or opening frame's) first bytes until it is whole"},
    {SettingInfo::Registry, "", "login_wait_ms", "30000", "time a new command connection has to log in; then it is closed"},
    {SettingInfo::Registry, "", "file_opening_wait_ms", "30000", "time a file-channel connection may stay silent before its opening frame"},
    {SettingInfo::Registry, "", "file_idle_timeout_ms", "600000", "silence allowed on a file-channel connection under way; also the longest a deletion waits for the copies reading what it deletes"},
    {SettingInfo::Registry, "", "soap_wait_ms", "30000", "each wait of a SOAP connection: for its first bytes; then for the rest of its request and its client's close; for a getDocuments answer's turn, rows and room together; for its client to take any more of its answer"},
    {SettingInfo::Registry, "", "request_max_attributes", "256", "attributes on one element of any request, or of a client's journal message within one; more are refused before any XML reader"},
    {SettingInfo::Registry, "", "request_max_nodes", "1000000", "nodes (elements, attributes, pieces of text) of one request, or of a SOAP body or a client's journal message; a request with more is refused before its tree is built, as one with a list past its bound (see Bounds); the widest a client sends (10 000 statement rows of 44 fields) has 450 000"},
    {SettingInfo::Registry, "", "request_parse_threads", "1", "threads that read requests of 64 KiB or more, the command channel's and the file channel's text requests together, off the threads that run them; each holds one request's text and tree at a time (up to about 0.9 GiB with the default `request_max_nodes`)"},
    {SettingInfo::Registry, "", "queued_write_reply_ms", "30000", "time a command's write may wait in the queue before it is dropped unrun and the command answers \"not stored\" (a write already running is waited for and answered as it ends)"},
    {SettingInfo::Registry, "", "find_page_size", "50", "items on one page of a document search"},
    {SettingInfo::Registry, "", "upload_free_space_reserve_mb", "512", "MiB an upload must leave free on the storage volume, counting the uploads under way; what the SOAP answers' spools hold there counts as free, as they give it back to the upload; 0: no reserve"},
    {SettingInfo::Registry, "", "uploads_per_session", "4", "uploads one session may have under way"},
    // Logins and the domain
    {SettingInfo::Registry, "", "first_admin_login", "mirobal", "login of the administrator made when the administrators table is empty"},
    {SettingInfo::Registry, "", "first_admin_password", "", "that administrator's password"},
    {SettingInfo::Registry, "", "login_text_max_length", "256", "characters of the login, system login, domain, host, ip and version of a login request; longer is refused"},
    {SettingInfo::Registry, "", "login_password_max_length", "1024", "characters of a login request's password"},
    {SettingInfo::Registry, "", "login_throttle_max_entries", "10000", "logins and places the throttle of refused logins remembers, as many accounts with their desks (3 each), and as many hosts with their wrong passwords"},
    {SettingInfo::Registry, "", "use_domain_auth", "0", "1: users log in with their domain account only, and a local account's login is refused (code 1); read when the users cache loads (at start, control code 4)"},
    {SettingInfo::Registry, "", "domain_name", "", "the one domain of an older installation; a schema upgrade moves it into the domains table, where the page \"Синхронизация\" keeps the domains"},
    {SettingInfo::Registry, "", "domain_login", "", "that domain's account as `dn/login`, moved likewise"},
    {SettingInfo::Registry, "", "domain_password", "", "that account's password, Base64, moved likewise"},
    {SettingInfo::Registry, "", "domain_login_trust_client", "0", "1: a domain login is let in without its password (the service warns at every start)"},
    {SettingInfo::Registry, "", "ldap_allow_plain_bind", "0", "1: a directory bind may go without TLS"},
    {SettingInfo::Registry, "", "domain_bind_max_failures", "5", "failed binds of one account within `domain_bind_window_ms`, its checks still waiting or under way counted with them, each of its person's desks counting its own and all other addresses one count together (so at most four times this in all); then its logins from there are refused unchecked (code 14); a login held back only by the checks of its account under way waits for one of them to end; binds the directory did not answer count too, but only while it stays silent"},
    {SettingInfo::Registry, "", "domain_bind_window_ms", "900000", "the window of that count"},
    {SettingInfo::Registry, "", "ldap_timeout_ms", "10000", "time of one directory call; a login whose check finds no answer within it is answered code 14, not checked"},
    {SettingInfo::Registry, "", "ldap_check_threads", "4", "directory password checks at once; four times as many (8 at least) wait, the host that has shown the fewest wrong passwords first, then the account tried least lately (among equals, a person's desk first), and past them the last in that order is refused unchecked (code 14), never one from a desk that has shown nothing while another waits; one whose connection has closed before its turn is dropped without asking the directory"},
    {SettingInfo::Registry, "", "auto_sync", "0", "1: synchronise the domains' users every day"},
    {SettingInfo::Registry, "", "sync_time", "", "time of day of that synchronisation (`hh:mm:ss`)"},
    {SettingInfo::Registry, "", "create_with_update", "0", "1: the synchronisation by hand of the page \"Синхронизация\" also creates the users it does not know (the daily one only updates)"},
    // Backups
    {SettingInfo::Registry, "", "useBackupTime", "0", "1: make a backup every day; read at start and when the backup page of the settings window is saved"},
    {SettingInfo::Registry, "", "backupTime", "", "time of day of the backup (`hh:mm`); none: no daily backup; read as `useBackupTime`"},
    {SettingInfo::Registry, "", "backupPath", "", "folder of the archives; empty: `./storageBackup/`"},
    {SettingInfo::Registry, "", "dayCountForStoring", "20", "days an archive is kept; older ones are removed once a new backup is whole; 0 keeps only today's (and the new one); below 0 reads as 20"},
    {SettingInfo::Registry, "", "backup_archive_password", "qemto", "password of the 7z archives; change it before the first backup"},
    {SettingInfo::Registry, "", "backup_stop_wait_ms", "60000", "time a service stop waits for a running backup before it stops 7z"},
    // Journal and logs
    {SettingInfo::Registry, "", "dayCountForAccessHistory", "14", "days the access journal keeps its rows, today being the first; 0 keeps none; below 0 reads as 14"},
    {SettingInfo::Registry, "", "journal_text_max_length", "4096", "characters of each text of a journal row (cut)"},
    {SettingInfo::Registry, "", "use_command_log", "1", "1: write the command log (`./log/command_log_yyyyMMdd.txt`)"},
    {SettingInfo::Registry, "", "peer_entries_per_second", "20", "log lines, journal rows and command-log lines that peers without a session make the server write in a second, over all addresses together; past it each kind is written once a second, counting those left out and their addresses (see Bounds); read at start"},
    // Mail
    {SettingInfo::Registry, "", "host", "", "SMTP server; mail goes out only when host, login, password and sender are set"},
    {SettingInfo::Registry, "", "port", "25", "SMTP port"},
    {SettingInfo::Registry, "", "login", "", "SMTP login, Base64"},
    {SettingInfo::Registry, "", "pass", "", "SMTP password, Base64"},
    {SettingInfo::Registry, "", "address", "", "sender address of the letters"},
    {SettingInfo::Registry, "", "smtp_auth_mode", "3", "SMTP authentication: 1 none, 2 plain, 3 protected, 4 NTLM"},
    {SettingInfo::Registry, "", "smtp_secure_mode", "1", "1: no encryption, 2: TLS (the server's certificate is checked)"},
    {SettingInfo::Registry, "", "test_mail", "", "address of the settings window's test letter, Base64"},
    {SettingInfo::Registry, "", "m_count", "10", "minutes between news digests; 0 or less reads as 10"},
    {SettingInfo::Registry, "", "mail_digest_period_ms", "0", "the news digest's period in milliseconds; 0: from `m_count`"},
    {SettingInfo::Registry, "", "mail_stop_drain_ms", "60000", "time a service stop lets the mail thread send what is queued; the rest is dropped with a log line"},
    {SettingInfo::Registry, "", "enable_check_notif", "1", "1: send the daily check-deadline letters"},
    {SettingInfo::Registry, "", "check_notif_time", "01:00", "time of day of those letters"},
    {SettingInfo::Registry, "", "winner_report_address", "", "addresses of the winners' daily letter, `;` between them"},
    {SettingInfo::Registry, "", "winner_checking_user_id", "0", "user id the winners' check is set to"},
    {SettingInfo::Registry, "", "winner_status_id", "0", "status id of a winning estimate"},
    {SettingInfo::Registry, "", "winner_important_value", "5000000", "sum from which a tender offer counts in the winners' letter"},
    // Documents and checking
    {SettingInfo::Registry, "", "show_folder_acts", "1", "1: folders carry the acts of their estimates too; read at start"},
    {SettingInfo::Registry, "", "check_settings", "3", "what is checked: 1 folders, 2 documents, 3 both, 0 no check letters"},
    {SettingInfo::Registry, "", "blockingMode", "0", "blocking of overdue checks: 1 by the responsible person, 2 by the checker, 3 both"},
    {SettingInfo::Registry, "", "spec_checking_str", "", "company checking: `status id;receiver id`, sent to clients at login"},
    {SettingInfo::Registry, "", "final_statuses", "", "status ids after which the conclusion tab is closed to users without check rights, `;` between them"},
    {SettingInfo::Registry, "", "enabledFiletypesMode", "0", "file types clients may upload (sent at login): 0 any, 1 only `enabledFiletypes`, 2 all but them"},
    {SettingInfo::Registry, "", "enabledFiletypes", "", "the file extensions of that rule, one list"},
    {SettingInfo::Registry, "", "document_code_mask", "", "the document code mask as the administrator entered it (`<n>` for the attribute of row n, `<ID>`, `<YYYY>`); only the settings window reads it"},
    {SettingInfo::Registry, "", "document_code_mask_mapped", "", "the same mask with each attribute as `<its id>`, written with it by the settings window: the server makes the codes of new and edited documents by it, and clients get the ids of its attributes at login"},
    // Estimates
    {SettingInfo::Registry, "", "smetSumWithoutNds", "1", "1: clients show estimate sums without VAT (sent at login)"},
    {SettingInfo::Registry, "", "smetSumWithoutRZ", "1", "1: clients show estimate sums without the reserve (sent at login)"},
    {SettingInfo::Registry, "", "smetWithoutActs", "1", "1: clients show estimates without their acts (sent at login)"},
    {SettingInfo::Registry, "", "pathExportDataCp", "", "folder that receives the clients' exported files; empty: no export"},
    // Other files of the program directory
    {SettingInfo::SettingsIni, "bases", "", "", "the clients' estimate bases: one line `id=name` each (`10=Основная`); the journal shows a base by its name"},
    {SettingInfo::NotifyIni, "notify", "email", "support@zimstorage.ru", "support address shown to users at login"},
    {SettingInfo::NotifyIni, "notify", "phone", "8-800-000-00-00", "support telephone shown to users at login"},
};

// The place of a key in the list; a key missing from it fails the build
// where it is asked for in a constant expression.
constexpr std::size_t indexOf(std::string_view key, std::string_view group = std::string_view())
{
    // Walks the list from the top and stops at the first match: "cmd_port" gives 0, "data_port" 1,
    // "soap_port" 2. A second row with the same group and key could never be reached, so the pair
    // has to be unique. The result is a place and not a lasting id: a row inserted above shifts
    // the ones below it, so keep the key in the code and let the number be worked out again at
    // each build. In a constant expression the compiler does the walk and it costs nothing at run
    // time; elsewhere it is a linear search.
    for (std::size_t i = 0; i < std::size(kSettings); ++i) {
        // The string_view operands make this compare characters; two bare char pointers would
        // compare addresses. Case counts, so "mysql_ip" does not find "mySql_IP". The group must
        // match too: indexOf("email") asks for a row without a group and passes over the one in
        // "notify", which needs indexOf("email", "notify"). The default group is a view of length
        // zero, equal to the "" of the registry rows although it points at nothing. The bases row
        // has no key of its own and is found by its group, with "" as the key.
        if (kSettings[i].key == key && kSettings[i].group == group)
            return i;
    }
    // Evaluating a throw is not allowed in a constant expression, and that is what turns a
    // misspelt key into a build error: a constexpr variable set from indexOf("cmd_prt") does not
    // compile. The same call with a key known only at run time does compile, and throws this text
    // as a const char*, which a handler for std::exception does not catch. Returning a number such
    // as the list's size instead would let the mistake through and make the caller read past the
    // end, so keep the throw and keep the calls in constant expressions.
    throw "setting missing from the list";
}

} // namespace SettingsList
