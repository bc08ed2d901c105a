#pragma once

// The kind of a server error row, stored in decimal in its full_name column.
// AccessMonitoringMgr::takeErrorKind finds it from the prefix of an error line.
enum class ServerErrorKind : int {
    Database = 0,         // ":DB_Err: "
    FileSystem = 1,       // ":FS_Err: "
    PrintForms = 2,       // never found in a line
    Internal = 3,         // no prefix
    DomainController = 4, // ":DC_Err: "
    MailServer = 5,       // ":MS_Err: "
};
